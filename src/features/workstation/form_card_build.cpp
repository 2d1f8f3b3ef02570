// How the card is built: its header row, banner, workflow buttons and product fields.
#include "features/workstation/form_card.h"

#include "core/async.h"
#include "features/stores/store_setup_panel.h"
#include "features/workstation/attribute_options.h"
#include "features/workstation/photo_count_control.h"
#include "theme/elided_label.h"
#include "theme/flow_layout.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_icons.h"
#include "theme/ws_spinner.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QDoubleValidator>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace {

// Width of every row's label column. The SKU-checking note below is indented by this width plus
// the row's 8-pixel spacing, so its text starts under the controls rather than under the labels.
constexpr int kLabelWidth = 132;

} // namespace

// Builds the title on the left and the three tick boxes, pushed to the right by the stretch. The
// boxes get only object names here: no text and no connection.
QWidget *ProductFormCard::buildHeaderRow()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    _titleLabel = new QLabel(row);
    _titleLabel->setObjectName(QStringLiteral("wsFormTitle"));
    _titleLabel->setFont(wsFont(18, QFont::DemiBold));
    layout->addWidget(_titleLabel);
    layout->addStretch(1);
    _imageCheck = new TickBox(row);
    _imageCheck->setObjectName(QStringLiteral("wsIncludeImage"));
    _videoCheck = new TickBox(row);
    _videoCheck->setObjectName(QStringLiteral("wsIncludeVideo"));
    _audioCheck = new TickBox(row);
    _audioCheck->setObjectName(QStringLiteral("wsRecordAudio"));
    layout->addWidget(_imageCheck);
    layout->addWidget(_videoCheck);
    layout->addWidget(_audioCheck);
    return row;
}

// The banner is built hidden and holds an icon, word-wrapped text and a close button. The close
// button does not hide the banner itself; it only reports dismissAlert, so whether the banner goes
// away depends on how that action is answered and the card redrawn.
QWidget *ProductFormCard::buildBanner()
{
    _banner = new QFrame(this);
    _banner->setObjectName(QStringLiteral("wsSubmitBanner"));
    auto *layout = new QHBoxLayout(_banner);
    layout->setContentsMargins(12, 8, 6, 8);
    layout->setSpacing(8);
    _bannerIcon = new QLabel(_banner);
    _bannerIcon->setFixedSize(20, 20);
    _bannerText = new QLabel(_banner);
    _bannerText->setObjectName(QStringLiteral("wsSubmitBannerText"));
    _bannerText->setWordWrap(true);
    _bannerText->setFont(wsFont(14, QFont::DemiBold));
    // Selectable by mouse so the operator can copy a submit message, for example an error text.
    _bannerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *close = new QToolButton(_banner);
    close->setObjectName(QStringLiteral("wsSubmitBannerClose"));
    close->setAutoRaise(true);
    close->setIcon(wsIcon(QStringLiteral("close_outlined"), QColor(ws::textSecondary)));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, [this] {
        if (_actions.dismissAlert) _actions.dismissAlert();
    });
    layout->addWidget(_bannerIcon, 0, Qt::AlignTop);
    layout->addWidget(_bannerText, 1);
    layout->addWidget(close, 0, Qt::AlignTop);
    _banner->hide();
    return _banner;
}

// Builds the workflow buttons in a FlowLayout, which wraps them onto further lines when the column
// is narrow; the order of the add calls is the reading order. Every button is also kept in
// _buttons under its object name, and the record and submit buttons in their own members as well.
QWidget *ProductFormCard::buildButtons()
{
    auto *area = new QWidget(this);
    area->setObjectName(QStringLiteral("wsFlowButtons"));
    auto *flow = new FlowLayout(area, 8);
    // Captures by reference, so it is only usable while buildButtons runs. Each button gets a copy
    // of the action as it stands in _actions at this moment; the wrapper checks it, so an action
    // left empty makes a button whose click does nothing rather than a call to an empty
    // std::function.
    const auto add = [&](const QString &name, WsActionTone tone, const QString &icon, std::function<void()> action) {
        auto *button = new WsActionButton(QString(), tone, area);
        button->setObjectName(name);
        button->setCompact(true);
        if (!icon.isEmpty()) button->setIconName(icon);
        button->setAction([action] {
            if (action) action();
        });
        flow->addWidget(button);
        _buttons.insert(name, button);
        return button;
    };
    add(QStringLiteral("wsPhotoButton"), WsActionTone::blue, QStringLiteral("camera_alt_outlined"), _actions.photo);
    // The photo-count control sits right after the photo button in the flow and reports a new
    // limit through photoLimitChanged.
    _photoCount = new PhotoCountControl(area);
    connect(_photoCount, &PhotoCountControl::limitChosen, this, [this](int limit) {
        if (_actions.photoLimitChanged) _actions.photoLimitChanged(limit);
    });
    // Back to the scan field, so the next scan is not typed into the limit.
    connect(_photoCount, &PhotoCountControl::confirmed, this,
            [this] { _location->setFocus(Qt::OtherFocusReason); });
    flow->addWidget(_photoCount);
    add(QStringLiteral("wsImportPhotoButton"), WsActionTone::ghost, QStringLiteral("image_outlined"),
        _actions.importPhoto);
    _record = add(QStringLiteral("wsRecordButton"), WsActionTone::orange, QStringLiteral("videocam_outlined"),
                  _actions.record);
    add(QStringLiteral("wsImportVideoButton"), WsActionTone::ghost, QStringLiteral("video_file_outlined"),
        _actions.importVideo);
    add(QStringLiteral("wsAiButton"), WsActionTone::blue, QStringLiteral("auto_awesome_outlined"), _actions.ai);
    add(QStringLiteral("wsWeighButton"), WsActionTone::ghost, QStringLiteral("monitor_weight_outlined"),
        _actions.weigh);
    _submit = add(QStringLiteral("wsSubmitButton"), WsActionTone::green, QStringLiteral("publish_outlined"),
                  _actions.publish);
    add(QStringLiteral("wsClearFormButton"), WsActionTone::blue, QStringLiteral("clear_all_outlined"),
        _actions.clearForm);
    add(QStringLiteral("wsClearImagesButton"), WsActionTone::red, QStringLiteral("delete_sweep_outlined"),
        _actions.clearImages);
    return area;
}

// Every plain text field goes through here. The SKU field gets SkuLineEdit so Enter moves the
// focus on. textChanged also fires for setText calls made by the card itself; while _writing is
// set those are swallowed, so only the operator's typing reaches edited.
QLineEdit *ProductFormCard::textField(const QString &name, FormField field)
{
    auto *edit = field == FormField::sku ? new SkuLineEdit(this) : new QLineEdit(this);
    edit->setObjectName(name);
    edit->setFont(wsFont(14));
    connect(edit, &QLineEdit::textChanged, this, [this, field](const QString &text) {
        if (_writing) return;
        if (_actions.edited) _actions.edited(field, text);
    });
    return edit;
}

// Unlike the text fields this needs no _writing guard: AttrDropdown emits chosen only from
// QComboBox::activated, which user choices raise and programmatic changes do not.
AttrDropdown *ProductFormCard::dropdown(const QString &name, FormField field)
{
    auto *box = new AttrDropdown(this);
    box->setObjectName(name);
    box->setFont(wsFont(14));
    connect(box, &AttrDropdown::chosen, this, [this, field](const QString &text) {
        if (_actions.edited) _actions.edited(field, text);
    });
    return box;
}

// Wraps a control in a row with a fixed-width, word-wrapping rich-text label on its left. The
// label is left empty; the row's text key goes into _rowKeys and its label into _rowLabels, so the
// label text can be set by key later. The required flag is only stored as a dynamic property on
// the label.
QWidget *ProductFormCard::row(const QString &key, QWidget *control, bool required)
{
    auto *line = new QWidget(this);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *label = new QLabel(line);
    label->setFixedWidth(kLabelWidth);
    label->setWordWrap(true);
    label->setFont(wsFont(13, QFont::DemiBold));
    label->setTextFormat(Qt::RichText);
    label->setProperty("required", required);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addWidget(control, 1);
    _rowKeys.insert(line, key);
    _rowLabels.insert(line, label);
    return line;
}

// Builds the product fields top to bottom in the order they are added to the layout. Several parts
// start hidden: the SKU spinner, the checking note, the SKU-exists box and the new-brand row.
QWidget *ProductFormCard::buildFields()
{
    auto *area = new QWidget(this);
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);

    // SKU with its progress mark inside the row.
    auto *skuBox = new QWidget(area);
    auto *skuLayout = new QHBoxLayout(skuBox);
    skuLayout->setContentsMargins(0, 0, 0, 0);
    skuLayout->setSpacing(6);
    _sku = textField(QStringLiteral("wsSkuField"), FormField::sku);
    _skuSpinner = new WsSpinner(16, skuBox);
    _skuSpinner->setObjectName(QStringLiteral("wsSkuSpinner"));
    _skuSpinner->hide();
    skuLayout->addWidget(_sku, 1);
    skuLayout->addWidget(_skuSpinner);
    layout->addWidget(row(QStringLiteral("ws.sku"), skuBox, false));

    _skuChecking = new QLabel(area);
    _skuChecking->setObjectName(QStringLiteral("wsSkuChecking"));
    _skuChecking->setFont(wsFont(12));
    _skuChecking->setStyleSheet(QStringLiteral("color:#6C757D;"));
    _skuChecking->setContentsMargins(kLabelWidth + 8, 0, 0, 0);
    _skuChecking->hide();
    layout->addWidget(_skuChecking);

    // Amber notice box with the two choices. Both radio buttons share one QButtonGroup, which
    // makes them exclusive. They report on clicked, which setChecked does not raise, so checking a
    // button from code reports no skuAction.
    _skuBox = new QFrame(area);
    _skuBox->setObjectName(QStringLiteral("wsSkuExistBox"));
    _skuBox->setStyleSheet(QStringLiteral(
        "#wsSkuExistBox{background:#FFF8E1;border:1px solid #FFE082;border-radius:8px;}"));
    auto *boxLayout = new QVBoxLayout(_skuBox);
    boxLayout->setContentsMargins(12, 8, 12, 8);
    boxLayout->setSpacing(6);
    _skuPrompt = new QLabel(_skuBox);
    _skuPrompt->setFont(wsFont(13, QFont::Bold));
    _skuPrompt->setWordWrap(true);
    boxLayout->addWidget(_skuPrompt);
    auto *choices = new QHBoxLayout;
    choices->setSpacing(16);
    _updateChoice = new QRadioButton(_skuBox);
    _updateChoice->setObjectName(QStringLiteral("wsSkuUpdate"));
    _copyChoice = new QRadioButton(_skuBox);
    _copyChoice->setObjectName(QStringLiteral("wsSkuCopy"));
    for (QRadioButton *choice : {_updateChoice, _copyChoice}) {
        choice->setFont(wsFont(13));
        choices->addWidget(choice);
    }
    choices->addStretch(1);
    boxLayout->addLayout(choices);
    auto *group = new QButtonGroup(_skuBox);
    group->addButton(_updateChoice);
    group->addButton(_copyChoice);
    connect(_updateChoice, &QRadioButton::clicked, this, [this] {
        if (_actions.skuAction) _actions.skuAction(SkuExistAction::update);
    });
    connect(_copyChoice, &QRadioButton::clicked, this, [this] {
        if (_actions.skuAction) _actions.skuAction(SkuExistAction::copy);
    });
    _skuBox->hide();
    layout->addWidget(_skuBox);

    _location = textField(QStringLiteral("wsLocationField"), FormField::location);
    layout->addWidget(row(QStringLiteral("ws.location"), _location, false));
    _title = textField(QStringLiteral("wsTitleField"), FormField::title);
    layout->addWidget(row(QStringLiteral("ws.title"), _title, true));

    // The description has its own textChanged handler because QPlainTextEdit's signal carries no
    // text; the text is read back with toPlainText and filtered by the same _writing guard as the
    // line edits.
    _description = new DescriptionEdit(area);
    _description->setObjectName(QStringLiteral("wsDescriptionField"));
    _description->setFont(wsFont(14));
    connect(_description, &QPlainTextEdit::textChanged, this, [this] {
        if (_writing) return;
        if (_actions.edited) _actions.edited(FormField::description, _description->toPlainText());
    });
    layout->addWidget(row(QStringLiteral("ws.desc"), _description, false));

    // Weight is a read-only label, not an input, so no edited report ever comes from it.
    _weight = new QLabel(area);
    _weight->setObjectName(QStringLiteral("wsWeightText"));
    _weight->setFont(wsFont(15, QFont::DemiBold));
    layout->addWidget(row(QStringLiteral("ws.weight"), _weight, false));
    _secondaryWeight = new QLabel(area);
    _secondaryWeight->setObjectName(QStringLiteral("wsSecondaryWeight"));
    _secondaryWeight->setFont(wsFont(14));
    // The second weight line is built with an empty key, so its label has no text key in _rowKeys;
    // the label is fetched back from _rowLabels and named so it can be given its own text, the
    // label key that secondaryWeight returns.
    _secondaryRow = row(QString(), _secondaryWeight, false);
    _secondaryLabel = _rowLabels.value(_secondaryRow);
    _secondaryLabel->setObjectName(QStringLiteral("wsSecondaryWeightLabel"));
    layout->addWidget(_secondaryRow);

    _price = textField(QStringLiteral("wsPriceField"), FormField::price);
    // One validator serves both price and MSRP: 0 to 1e9 with at most two decimals. Standard
    // notation rejects exponent forms such as "1e3", and the C locale fixes the decimal mark to
    // "." whatever the system locale, so "12.50" is accepted and "12,50" is not.
    auto *money = new QDoubleValidator(0, 1e9, 2, this);
    money->setNotation(QDoubleValidator::StandardNotation);
    money->setLocale(QLocale::c());
    _price->setValidator(money);
    _priceRow = row(QStringLiteral("ws.price"), _price, true);
    layout->addWidget(_priceRow);
    _msrp = textField(QStringLiteral("wsMsrpField"), FormField::msrp);
    _msrp->setValidator(money);
    _msrpRow = row(QStringLiteral("ws.msrp"), _msrp, true);
    layout->addWidget(_msrpRow);
    _stock = textField(QStringLiteral("wsStockField"), FormField::stock);
    // Stock takes whole numbers from 0 to 1,000,000,000; a minus sign or a decimal point is not
    // accepted.
    _stock->setValidator(new QIntValidator(0, 1000000000, this));
    layout->addWidget(row(QStringLiteral("ws.stock"), _stock, false));

    _category = dropdown(QStringLiteral("wsCategoryBox"), FormField::category);
    layout->addWidget(row(QStringLiteral("ws.category"), _category, true));

    // The brand row stacks the drop-down and its add button above the hidden new-brand line.
    // Pressing Return in the new-brand field and clicking the confirm button both end in
    // confirmNewBrand; the add button goes through toggleNewBrand.
    auto *brandArea = new QWidget(area);
    auto *brandLayout = new QVBoxLayout(brandArea);
    brandLayout->setContentsMargins(0, 0, 0, 0);
    brandLayout->setSpacing(6);
    auto *brandLine = new QHBoxLayout;
    brandLine->setSpacing(8);
    _brand = dropdown(QStringLiteral("wsBrandBox"), FormField::brand);
    _brandAdd = new WsActionButton(QString(), WsActionTone::blue, brandArea);
    _brandAdd->setObjectName(QStringLiteral("wsBrandAdd"));
    _brandAdd->setCompact(true);
    _brandAdd->setIconName(QStringLiteral("add_outlined"));
    _brandAdd->setAction([this] { toggleNewBrand(); });
    brandLine->addWidget(_brand, 1);
    brandLine->addWidget(_brandAdd);
    brandLayout->addLayout(brandLine);
    _newBrandRow = new QWidget(brandArea);
    auto *newLine = new QHBoxLayout(_newBrandRow);
    newLine->setContentsMargins(0, 0, 0, 0);
    newLine->setSpacing(8);
    _newBrand = new QLineEdit(_newBrandRow);
    _newBrand->setObjectName(QStringLiteral("wsNewBrandField"));
    _newBrand->setFont(wsFont(14));
    connect(_newBrand, &QLineEdit::returnPressed, this, [this] { confirmNewBrand(); });
    _brandConfirm = new WsActionButton(QString(), WsActionTone::green, _newBrandRow);
    _brandConfirm->setObjectName(QStringLiteral("wsBrandConfirm"));
    _brandConfirm->setCompact(true);
    _brandConfirm->setAction([this] { confirmNewBrand(); });
    _brandCancel = new WsActionButton(QString(), WsActionTone::ghost, _newBrandRow);
    _brandCancel->setObjectName(QStringLiteral("wsBrandCancel"));
    _brandCancel->setCompact(true);
    _brandCancel->setAction([this] { cancelNewBrand(); });
    newLine->addWidget(_newBrand, 1);
    newLine->addWidget(_brandConfirm);
    newLine->addWidget(_brandCancel);
    _newBrandRow->hide();
    brandLayout->addWidget(_newBrandRow);
    layout->addWidget(row(QStringLiteral("ws.brand"), brandArea, false));

    _size = dropdown(QStringLiteral("wsSizeBox"), FormField::size);
    layout->addWidget(row(QStringLiteral("ws.size"), _size, false));
    _color = dropdown(QStringLiteral("wsColorBox"), FormField::color);
    layout->addWidget(row(QStringLiteral("ws.color"), _color, false));

    // The store choice forwards its chosen ids unchanged to storesChosen.
    _stores = new StoreChoice(area);
    _stores->setObjectName(QStringLiteral("wsStoreChoice"));
    connect(_stores, &StoreChoice::chosenChanged, this, [this](const QStringList &ids) {
        if (_actions.storesChosen) _actions.storesChosen(ids);
    });
    layout->addWidget(row(QStringLiteral("ws.store"), _stores, false));

    // Framed box for the attached files. It starts with an empty layout, kept in _filesLayout, and
    // the 40-pixel minimum keeps the frame visible when it lists nothing.
    _files = new QFrame(area);
    _files->setObjectName(QStringLiteral("wsFilesList"));
    _files->setStyleSheet(QStringLiteral("#wsFilesList{border:1px solid #E0E0E0;border-radius:6px;background:white;}"));
    _files->setMinimumHeight(40);
    _filesLayout = new QVBoxLayout(_files);
    _filesLayout->setContentsMargins(6, 4, 6, 4);
    _filesLayout->setSpacing(2);
    layout->addWidget(row(QStringLiteral("ws.uploaded"), _files, false));
    return area;
}

} // namespace qm
