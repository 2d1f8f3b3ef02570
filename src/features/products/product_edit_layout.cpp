// The product page's layout: its fields, photo strip, store choice, scale row and actions.
#include "features/products/product_edit_screen.h"

#include "features/common/store_choice.h"
#include "theme/form_scroll_area.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_panel.h"
#include "theme/ws_spinner.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qm {

namespace {

// The label starts empty; its key is kept in `_lineKeys` next to it in `addLine`.
QLabel *fieldLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(wsFont(13, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color:#2C3E50;"));
    return label;
}

// The button starts with no text, only its object name, icon and tone.
WsActionButton *actionButton(const QString &name, const QString &icon, WsActionTone tone, QWidget *parent)
{
    auto *button = new WsActionButton(QString(), tone, parent);
    button->setObjectName(name);
    button->setIconName(icon);
    return button;
}

} // namespace

// Puts a label above a one-line edit in its own box and records the edit, label and label key
// under `field`. With `row` the box joins that row at stretch 1, side by side with the others;
// otherwise it goes into `parent`'s layout, which must already exist.
QLineEdit *ProductEditScreen::addLine(QWidget *parent, Field field, const char *name, const QString &labelKey,
                                      QHBoxLayout *row)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QLabel *label = fieldLabel(box);
    auto *edit = new QLineEdit(box);
    edit->setObjectName(QLatin1String(name));
    edit->setFont(wsFont(14));
    edit->setMinimumHeight(36);
    label->setBuddy(edit);
    layout->addWidget(label);
    layout->addWidget(edit);
    // `textEdited` fires only on the operator's edits, not on `setText`, so filling the fields
    // from code does not call `editField`.
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString &text) { editField(field, text); });
    _lines.insert(field, edit);
    _lineLabels.insert(field, label);
    _lineKeys.insert(field, labelKey);
    if (row) {
        row->addWidget(box, 1);
    } else {
        parent->layout()->addWidget(box);
    }
    return edit;
}

void ProductEditScreen::build()
{
    WsPanel *panel = mainPanel();
    // Hidden until work runs; it sits in the panel's action area.
    _spinner = new WsSpinner(20, panel);
    _spinner->setObjectName(QStringLiteral("editBusy"));
    _spinner->hide();
    panel->addAction(_spinner);

    // Created without a parent; `setBody` takes it at the end.
    auto *scroll = new FormScrollArea;
    scroll->setObjectName(QStringLiteral("editScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _content = new QWidget;
    _content->setObjectName(QStringLiteral("editContent"));
    auto *layout = new QVBoxLayout(_content);
    layout->setContentsMargins(4, 4, 12, 12);
    layout->setSpacing(12);

    _busyLabel = new QLabel(_content);
    _busyLabel->setObjectName(QStringLiteral("editBusyText"));
    _busyLabel->setFont(wsFont(14, QFont::DemiBold));
    _busyLabel->setStyleSheet(QStringLiteral("color:%1;").arg(QColor(ws::secondary).name()));
    _busyLabel->hide();
    layout->addWidget(_busyLabel);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    _photoButton = actionButton(QStringLiteral("editPhoto"), QStringLiteral("photo_camera_outlined"), WsActionTone::blue, _content);
    _aiButton = actionButton(QStringLiteral("editAi"), QStringLiteral("auto_awesome_outlined"), WsActionTone::orange, _content);
    _tryOnButton = actionButton(QStringLiteral("editTryOn"), QStringLiteral("checkroom_outlined"), WsActionTone::ghost, _content);
    // Each action hands its coroutine to `run` with a label.
    _photoButton->setAction([this] { run(pickPhoto(), QStringLiteral("pick photo")); });
    _aiButton->setAction([this] { run(runAiRecognize(), QStringLiteral("AI recognition")); });
    _tryOnButton->setAction([this] { run(runTryOn(), QStringLiteral("AI try-on")); });
    buttons->addWidget(_photoButton);
    buttons->addWidget(_aiButton);
    buttons->addWidget(_tryOnButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto *stripScroll = new QScrollArea(_content);
    stripScroll->setObjectName(QStringLiteral("editMediaStrip"));
    stripScroll->setFixedHeight(100 + 14);
    stripScroll->setFrameShape(QFrame::NoFrame);
    stripScroll->setWidgetResizable(true);
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    _strip = new QWidget;
    _strip->setObjectName(QStringLiteral("editMediaTiles"));
    _stripLayout = new QHBoxLayout(_strip);
    _stripLayout->setContentsMargins(0, 2, 0, 2);
    _stripLayout->setSpacing(8);
    // A trailing stretch, so the widgets before it pack to the left.
    _stripLayout->addStretch(1);
    stripScroll->setWidget(_strip);
    layout->addWidget(stripScroll);

    _storeLabel = fieldLabel(_content);
    _store = new StoreChoice(_content);
    _store->setObjectName(QStringLiteral("editStore"));
    // Every change of the ticked stores goes to `chooseStores`.
    connect(_store, &StoreChoice::chosenChanged, this, [this](const QStringList &ids) { chooseStores(ids); });
    layout->addWidget(_storeLabel);
    layout->addWidget(_store);
    _listings = new QLabel(_content);
    _listings->setObjectName(QStringLiteral("editListings"));
    _listings->setWordWrap(true);
    _listings->setFont(wsFont(13));
    _listings->setStyleSheet(QStringLiteral("color:#6C757D;"));
    layout->addWidget(_listings);

    addLine(_content, Field::sku, "editSku", QStringLiteral("ws.sku"));
    addLine(_content, Field::location, "editLocation", QStringLiteral("ws.location"));
    addLine(_content, Field::title, "editTitle", QStringLiteral("ws.title"));

    // The description uses a multi-line edit instead of `addLine`, but its label and key are still
    // registered under Field::description; it is not added to `_lines`.
    auto *descriptionLabel = fieldLabel(_content);
    _lineLabels.insert(Field::description, descriptionLabel);
    _lineKeys.insert(Field::description, QStringLiteral("ws.desc"));
    _description = new QPlainTextEdit(_content);
    _description->setObjectName(QStringLiteral("editDescription"));
    _description->setFont(wsFont(14));
    // Tab moves the focus instead of typing a tab.
    _description->setTabChangesFocus(true);
    // Four text lines plus 18 px tall.
    _description->setFixedHeight(_description->fontMetrics().lineSpacing() * 4 + 18);
    descriptionLabel->setBuddy(_description);
    // `textChanged` also fires when the text is set from code, so the form is written only when
    // the text really differs.
    connect(_description, &QPlainTextEdit::textChanged, this, [this] {
        if (_description->toPlainText() != _form.description) _form.description = _description->toPlainText();
    });
    layout->addWidget(descriptionLabel);
    layout->addWidget(_description);

    auto *prices = new QHBoxLayout;
    prices->setSpacing(12);
    // `addLine` returns the edit so the input hint can be set on it directly.
    addLine(_content, Field::price, "editPrice", QStringLiteral("ws.price"), prices)->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    addLine(_content, Field::msrp, "editMsrp", QStringLiteral("ws.msrp"), prices)->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    layout->addLayout(prices);
    auto *kinds = new QHBoxLayout;
    kinds->setSpacing(12);
    addLine(_content, Field::category, "editCategory", QStringLiteral("ws.category"), kinds);
    addLine(_content, Field::brand, "editBrand", QStringLiteral("ws.brand"), kinds);
    layout->addLayout(kinds);
    auto *looks = new QHBoxLayout;
    looks->setSpacing(12);
    addLine(_content, Field::size, "editSize", QStringLiteral("ws.size"), looks);
    addLine(_content, Field::color, "editColor", QStringLiteral("ws.color"), looks);
    layout->addLayout(looks);
    addLine(_content, Field::stock, "editStock", QStringLiteral("ws.stock"))->setInputMethodHints(Qt::ImhDigitsOnly);

    // The weight is shown as text in a label, not as an edit.
    _weightLine = new QLabel(_content);
    _weightLine->setObjectName(QStringLiteral("editWeight"));
    _weightLine->setFont(wsFont(15, QFont::DemiBold));
    layout->addWidget(_weightLine);

    // Two pages: the scale controls, or the no-ports message.
    _scaleArea = new QStackedWidget(_content);
    auto *scaleBox = new QWidget(_scaleArea);
    auto *scaleLayout = new QVBoxLayout(scaleBox);
    scaleLayout->setContentsMargins(0, 0, 0, 0);
    scaleLayout->setSpacing(6);
    _portLabel = fieldLabel(scaleBox);
    _port = new QComboBox(scaleBox);
    _port->setObjectName(QStringLiteral("editPort"));
    _port->setFont(wsFont(14));
    _port->setMinimumHeight(36);
    // The port list is taken as it stands when `build` runs.
    _port->addItems(_ports);
    _portLabel->setBuddy(_port);
    // `activated` fires only on the operator's choice, not on index changes made from code.
    connect(_port, &QComboBox::activated, this, [this](int index) { choosePort(_port->itemText(index)); });
    auto *scaleRow = new QHBoxLayout;
    scaleRow->setSpacing(10);
    _connect = actionButton(QStringLiteral("editConnect"), QStringLiteral("link_outlined"), WsActionTone::green, scaleBox);
    _disconnect = actionButton(QStringLiteral("editDisconnect"), QStringLiteral("link_off_outlined"), WsActionTone::ghost, scaleBox);
    _connect->setAction([this] { connectScale(); });
    _disconnect->setAction([this] { disconnectScale(); });
    _unit = new QComboBox(scaleBox);
    _unit->setObjectName(QStringLiteral("editUnit"));
    _unit->setFont(wsFont(14));
    _unit->setMinimumHeight(36);
    _unit->addItems({QStringLiteral("lb"), QStringLiteral("kg")});
    // Same for the unit: only a choice by the operator calls `chooseUnit`.
    connect(_unit, &QComboBox::activated, this, [this](int index) { chooseUnit(_unit->itemText(index)); });
    scaleRow->addWidget(_connect);
    scaleRow->addWidget(_disconnect);
    scaleRow->addWidget(_unit);
    scaleRow->addStretch(1);
    scaleLayout->addWidget(_portLabel);
    scaleLayout->addWidget(_port);
    scaleLayout->addLayout(scaleRow);
    _noPorts = new QLabel(_scaleArea);
    _noPorts->setObjectName(QStringLiteral("editNoPorts"));
    _noPorts->setFont(wsFont(13));
    _noPorts->setWordWrap(true);
    _noPorts->setStyleSheet(QStringLiteral("color:#6C757D;"));
    _scaleArea->addWidget(scaleBox);
    _scaleArea->addWidget(_noPorts);
    // No listed ports shows the message page.
    _scaleArea->setCurrentWidget(_ports.isEmpty() ? static_cast<QWidget *>(_noPorts) : scaleBox);
    // Fixed height: 28 px for the message, or the scale box's size hint.
    _scaleArea->setFixedHeight(_ports.isEmpty() ? 28 : scaleBox->sizeHint().height());
    layout->addWidget(_scaleArea);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    _save = actionButton(QStringLiteral("editSave"), QStringLiteral("save_outlined"), WsActionTone::green, _content);
    _publish = actionButton(QStringLiteral("editPublish"), QStringLiteral("cloud_upload_outlined"), WsActionTone::blue, _content);
    _save->setAction([this] { run(saveLocal(), QStringLiteral("save product")); });
    _publish->setAction([this] { run(publish(), QStringLiteral("publish product")); });
    actions->addWidget(_save, 1);
    actions->addWidget(_publish, 1);
    layout->addSpacing(4);
    layout->addLayout(actions);
    layout->addStretch(1);

    // A readable column on wide screens.
    _content->setMaximumWidth(980);
    // Stretches of 1, 100 and 1 give the content nearly all the width until it reaches 980 px;
    // beyond that the side stretches share the rest, which centres it.
    auto *centre = new QWidget;
    auto *centreLayout = new QHBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->addStretch(1);
    centreLayout->addWidget(_content, 100);
    centreLayout->addStretch(1);
    scroll->setWidget(centre);
    // The panel takes the scroll area as its body.
    panel->setBody(scroll);
}


} // namespace qm
