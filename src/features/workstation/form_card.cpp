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

constexpr int kLabelWidth = 132;

QCoro::Task<> refreshCatalogue(QPointer<AttributeOptions> options, std::optional<QString> storeId,
                               QList<StoreConnection> stores)
{
    co_await refreshMarketplaceCatalogueFor(options, std::move(storeId), std::move(stores));
}

void setTextKeepingCursor(QLineEdit *edit, const QString &text)
{
    if (edit->text() != text) edit->setText(text);
}

// The SKU field hands the focus on with Enter, like a scanner's suffix expects.
class SkuLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            focusNextChild();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// The description grows from three to four visible lines.
class DescriptionEdit : public QPlainTextEdit {
public:
    explicit DescriptionEdit(QWidget *parent) : QPlainTextEdit(parent)
    {
        setTabChangesFocus(true);
        connect(this, &QPlainTextEdit::textChanged, this, [this] { fitHeight(); });
        fitHeight();
    }

private:
    void fitHeight()
    {
        const int line = fontMetrics().lineSpacing();
        const int lines = std::clamp(int(document()->size().height()), 3, 4);
        const int frame = 2 * frameWidth() + int(document()->documentMargin() * 2) + 4;
        setFixedHeight(lines * line + frame);
    }
};

// One line of the attached files: kind icon, name (click to preview) and a close mark.
class FileLine : public QWidget {
public:
    FileLine(const LocalMedia &media, const FormCardActions &actions, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("wsFileLine"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 2, 2, 2);
        layout->setSpacing(6);
        auto *icon = new QLabel(this);
        const bool video = media.type == QLatin1String("video");
        icon->setPixmap(wsIconPixmap(video ? QStringLiteral("videocam_outlined") : QStringLiteral("image_outlined"), 16,
                                     QColor(ws::textSecondary), devicePixelRatioF()));
        layout->addWidget(icon);
        const QString shown = media.remoteUrl.isEmpty() ? QFileInfo(media.localPath).fileName() : media.remoteUrl;
        auto *name = new ElidedLabel(shown, this);
        name->setObjectName(QStringLiteral("wsFileName"));
        QFont font = wsFont(13);
        font.setUnderline(true);
        name->setFont(font);
        name->setTextColor(QColor(ws::primaryDark));
        name->setCursor(Qt::PointingHandCursor);
        name->installEventFilter(this);
        layout->addWidget(name, 1);
        auto *close = new QToolButton(this);
        close->setObjectName(QStringLiteral("wsFileRemove"));
        close->setAutoRaise(true);
        close->setIcon(wsIcon(QStringLiteral("close_outlined"), QColor(ws::textSecondary)));
        close->setIconSize(QSize(14, 14));
        close->setCursor(Qt::PointingHandCursor);
        layout->addWidget(close);
        const QString id = media.id;
        const auto remove = actions.removeMedia;
        // The line goes away with the redraw the removal causes; let this click finish first.
        connect(close, &QToolButton::clicked, this, [remove, id] {
            if (remove) QTimer::singleShot(0, [remove, id] { remove(id); });
        });
        _preview = actions.preview;
        _media = media;
        _name = name;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _name && event->type() == QEvent::MouseButtonRelease && _preview) {
            const auto preview = _preview;
            const LocalMedia media = _media;
            QTimer::singleShot(0, [preview, media] { preview(media); });
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    std::function<void(LocalMedia)> _preview;
    LocalMedia _media;
    QWidget *_name = nullptr;
};

// The 18-pixel tick box: filled with a white tick when on, an empty outline when off.
QPixmap tickBox(bool checked, bool changeable, qreal dpr)
{
    QPixmap pixmap(QSize(18, 18) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = changeable ? QColor(ws::primary) : QColor(0xFF78909C);
    const QRectF box(1, 1, 16, 16);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawRoundedRect(box, 3, 3);
        QPen tick(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(tick);
        painter.drawPolyline(QPolygonF({QPointF(4.5, 9.2), QPointF(7.6, 12.2), QPointF(13.5, 5.8)}));
    } else {
        painter.setPen(QPen(QColor(0xFF9E9E9E), 1.6));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    return pixmap;
}

bool sameFiles(const QList<LocalMedia> &a, const QList<LocalMedia> &b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].localPath != b[i].localPath || a[i].remoteUrl != b[i].remoteUrl ||
            a[i].type != b[i].type) {
            return false;
        }
    }
    return true;
}

int photoCount(const QList<LocalMedia> &media)
{
    return int(std::count_if(media.cbegin(), media.cend(), [](const LocalMedia &m) {
        return m.type == QLatin1String("photo") || m.type == QLatin1String("tryon");
    }));
}

int videoCount(const QList<LocalMedia> &media)
{
    return int(std::count_if(media.cbegin(), media.cend(),
                             [](const LocalMedia &m) { return m.type == QLatin1String("video"); }));
}

} // namespace

// ---- AttrDropdown -------------------------------------------------------------------------------

AttrDropdown::AttrDropdown(QWidget *parent) : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    view()->setTextElideMode(Qt::ElideRight);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < _choices.size()) Q_EMIT chosen(_choices.at(index));
    });
}

void AttrDropdown::showChoices(const QStringList &options, const QString &current, const QString &placeholder)
{
    const QStringList next = AttributeOptions::choicesFor(options, current);
    if (next != _choices || placeholder != _placeholder) {
        const QSignalBlocker block(this);
        clear();
        for (const QString &choice : next) addItem(choice.isEmpty() ? placeholder : choice);
        _choices = next;
        _placeholder = placeholder;
    }
    const int index = int(_choices.indexOf(current));
    if (index != currentIndex()) {
        const QSignalBlocker block(this);
        setCurrentIndex(std::max(index, 0));
    }
}

QString AttrDropdown::currentChoice() const
{
    return _choices.value(currentIndex());
}

// ---- MediaCheck -----------------------------------------------------------------------------------

MediaCheck::MediaCheck(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    _box = new QLabel(this);
    _box->setFixedSize(18, 18);
    _label = new QLabel(this);
    _label->setFont(wsFont(13));
    _label->setTextFormat(Qt::RichText);
    layout->addWidget(_box);
    layout->addWidget(_label);
    setCursor(Qt::PointingHandCursor);
}

void MediaCheck::present(const QString &label, bool checked, bool required, std::function<void(bool)> onChange)
{
    _checked = checked;
    _onChange = std::move(onChange);
    QString html = label.toHtmlEscaped();
    if (required) html += QStringLiteral("<span style=\"color:#F44336\"> *</span>");
    _label->setText(html);
    _label->setProperty("plainText", label);
    _box->setPixmap(tickBox(checked, bool(_onChange), devicePixelRatioF()));
    setCursor(_onChange ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QString MediaCheck::label() const
{
    return _label->property("plainText").toString();
}

void MediaCheck::toggle()
{
    if (_onChange) _onChange(!_checked);
}

void MediaCheck::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle();
    QWidget::mouseReleaseEvent(event);
}

// ---- ProductFormCard ----------------------------------------------------------------------------

ProductFormCard::ProductFormCard(FormCardActions actions, LocalPrefs &prefs, QWidget *parent)
    : WsCard(parent), _actions(std::move(actions)), _prefs(prefs), _options(new AttributeOptions(this))
{
    setObjectName(QStringLiteral("wsFormCard"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(QMargins(16, 14, 16, 16) + shadowRoom());
    layout->setSpacing(10);
    layout->addWidget(buildHeaderRow());
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("wsFormDivider"));
    divider->setStyleSheet(QStringLiteral("color:#E0E0E0;"));
    layout->addWidget(divider);
    layout->addWidget(buildBanner());
    layout->addWidget(buildButtons());
    layout->addWidget(buildFields());
    layout->addStretch(1);

    connect(_options, &AttributeOptions::changed, this, [this] { redraw(); });
    // Stored brands arrive after the card is drawn; the card does not wait for them.
    QPointer<ProductFormCard> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->_options->loadCustomBrands(self->_prefs);
    });
}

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
    _imageCheck = new MediaCheck(row);
    _imageCheck->setObjectName(QStringLiteral("wsIncludeImage"));
    _videoCheck = new MediaCheck(row);
    _videoCheck->setObjectName(QStringLiteral("wsIncludeVideo"));
    _audioCheck = new MediaCheck(row);
    _audioCheck->setObjectName(QStringLiteral("wsRecordAudio"));
    layout->addWidget(_imageCheck);
    layout->addWidget(_videoCheck);
    layout->addWidget(_audioCheck);
    return row;
}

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

QWidget *ProductFormCard::buildButtons()
{
    auto *area = new QWidget(this);
    area->setObjectName(QStringLiteral("wsFlowButtons"));
    auto *flow = new FlowLayout(area, 8);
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

    _description = new DescriptionEdit(area);
    _description->setObjectName(QStringLiteral("wsDescriptionField"));
    _description->setFont(wsFont(14));
    connect(_description, &QPlainTextEdit::textChanged, this, [this] {
        if (_writing) return;
        if (_actions.edited) _actions.edited(FormField::description, _description->toPlainText());
    });
    layout->addWidget(row(QStringLiteral("ws.desc"), _description, false));

    _weight = new QLabel(area);
    _weight->setObjectName(QStringLiteral("wsWeightText"));
    _weight->setFont(wsFont(15, QFont::DemiBold));
    layout->addWidget(row(QStringLiteral("ws.weight"), _weight, false));
    _secondaryWeight = new QLabel(area);
    _secondaryWeight->setObjectName(QStringLiteral("wsSecondaryWeight"));
    _secondaryWeight->setFont(wsFont(14));
    _secondaryRow = row(QString(), _secondaryWeight, false);
    _secondaryLabel = _rowLabels.value(_secondaryRow);
    _secondaryLabel->setObjectName(QStringLiteral("wsSecondaryWeightLabel"));
    layout->addWidget(_secondaryRow);

    _price = textField(QStringLiteral("wsPriceField"), FormField::price);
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
    _stock->setValidator(new QIntValidator(0, 1000000000, this));
    layout->addWidget(row(QStringLiteral("ws.stock"), _stock, false));

    _category = dropdown(QStringLiteral("wsCategoryBox"), FormField::category);
    layout->addWidget(row(QStringLiteral("ws.category"), _category, true));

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

    _store = new QComboBox(area);
    _store->setObjectName(QStringLiteral("wsStoreBox"));
    _store->setFont(wsFont(14));
    _store->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _store->setMinimumContentsLength(8);
    connect(_store, &QComboBox::activated, this, [this](int index) {
        const QString id = _store->itemData(index).toString();
        if (_actions.storeChosen) _actions.storeChosen(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });
    layout->addWidget(row(QStringLiteral("ws.store"), _store, false));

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

void ProductFormCard::showForm(const WorkstationForm &form, const FormCardState &state)
{
    _form = form;
    _state = state;
    redraw();
}

QString ProductFormCard::weightText(double weight, const QString &unit)
{
    return QString::number(weight, 'f', 2) + QLatin1Char(' ') +
           (unit == QLatin1String("kg") ? QStringLiteral("kg") : QStringLiteral("lbs"));
}

std::pair<QString, QString> ProductFormCard::secondaryWeight(double weight, const QString &unit)
{
    if (unit == QLatin1String("kg")) {
        return {QStringLiteral("ws.weight_g"), QString::number(weight * 1000, 'f', 1) + QStringLiteral(" g")};
    }
    return {QStringLiteral("ws.weight_oz"), QString::number(weight * 16, 'f', 2) + QStringLiteral(" oz")};
}

void ProductFormCard::retranslate()
{
    const L10n &l = _state.l10n;
    _titleLabel->setText(l.t(QStringLiteral("ws.submit")));
    for (auto it = _rowKeys.cbegin(); it != _rowKeys.cend(); ++it) {
        QLabel *label = _rowLabels.value(it.key());
        QString text;
        if (it.key() == _secondaryRow) {
            text = l.t(secondaryWeight(_form.weight, _form.weightUnit).first);
        } else {
            text = l.t(it.value());
            if (it.key() == _priceRow || it.key() == _msrpRow) text += QStringLiteral(" (") + _state.currency + QLatin1Char(')');
        }
        QString html = text.toHtmlEscaped();
        if (label->property("required").toBool()) html += QStringLiteral("<span style=\"color:#F44336\">*</span>");
        html += QLatin1Char(':');
        label->setText(html);
        label->setProperty("plainText", text);
    }
    _sku->setPlaceholderText(l.t(QStringLiteral("ws.sku_ph")));
    _location->setPlaceholderText(l.t(QStringLiteral("ws.location_ph")));
    _title->setPlaceholderText(l.t(QStringLiteral("ws.title_ph")));
    _description->setPlaceholderText(l.t(QStringLiteral("ws.desc_ph")));
    _skuChecking->setText(l.t(QStringLiteral("ws.sku_checking")));
    _skuPrompt->setText(l.t(QStringLiteral("ws.sku_exist_prompt")));
    _updateChoice->setText(l.t(QStringLiteral("ws.sku_action_update")));
    _copyChoice->setText(l.t(QStringLiteral("ws.sku_action_copy")));
    _brandAdd->setText(l.t(QStringLiteral("ws.brand_add")));
    _newBrand->setPlaceholderText(l.t(QStringLiteral("ws.brand_new_ph")));
    _brandConfirm->setText(l.t(QStringLiteral("ws.brand_confirm")));
    _brandCancel->setText(l.t(QStringLiteral("ws.brand_cancel")));
    const QHash<QString, QString> labels{
        {QStringLiteral("wsPhotoButton"), QStringLiteral("ws.flow_photo")},
        {QStringLiteral("wsImportPhotoButton"), QStringLiteral("ws.import_photo")},
        {QStringLiteral("wsImportVideoButton"), QStringLiteral("ws.import_video")},
        {QStringLiteral("wsAiButton"), QStringLiteral("ws.ai")},
        {QStringLiteral("wsWeighButton"), QStringLiteral("ws.weigh")},
        {QStringLiteral("wsClearFormButton"), QStringLiteral("ws.clear_form")},
        {QStringLiteral("wsClearImagesButton"), QStringLiteral("ws.clear_images")},
    };
    for (auto it = labels.cbegin(); it != labels.cend(); ++it) _buttons.value(it.key())->setText(l.t(it.value()));
    if (_state.weighing) _buttons.value(QStringLiteral("wsWeighButton"))->setText(l.t(QStringLiteral("ws.settling")));
}

void ProductFormCard::redraw()
{
    const L10n &l = _state.l10n;
    const WorkstationForm &f = _form;
    _writing = true;
    retranslate();

    _imageCheck->present(l.t(QStringLiteral("ws.include_image")), true, true, {});
    _videoCheck->present(l.t(QStringLiteral("ws.include_video")), _state.includeVideo, false,
                         _actions.includeVideoChanged);
    _audioCheck->present(l.t(QStringLiteral("ws.record_audio")), _state.recordAudio, false,
                         _actions.recordAudioChanged);

    // Result banner.
    _banner->setVisible(_state.submitAlert.has_value());
    if (_state.submitAlert) {
        const bool error = _state.submitAlertIsError;
        _banner->setStyleSheet(error ? QStringLiteral("#wsSubmitBanner{background:#FFEBEE;border-left:4px solid "
                                                      "#F44336;border-radius:6px;}")
                                     : QStringLiteral("#wsSubmitBanner{background:#E8F5E9;border-left:4px solid "
                                                      "#4CAF50;border-radius:6px;}"));
        _banner->setProperty("error", error);
        _bannerIcon->setPixmap(wsIconPixmap(error ? QStringLiteral("error_filled") : QStringLiteral("check_circle_filled"),
                                            20, QColor(error ? ws::error : ws::success), devicePixelRatioF()));
        _bannerText->setText(*_state.submitAlert);
        _bannerText->setStyleSheet(error ? QStringLiteral("color:#C62828;") : QStringLiteral("color:#2E7D32;"));
    }

    // Workflow buttons.
    const int photos = photoCount(f.media);
    const int videos = videoCount(f.media);
    _buttons.value(QStringLiteral("wsPhotoButton"))->setEnabled(photos < _state.photoLimit);
    _buttons.value(QStringLiteral("wsImportPhotoButton"))->setEnabled(photos < _state.photoLimit);
    _photoCount->present(photos, _state.photoLimit, l);
    _record->setText(l.t(_state.recording ? QStringLiteral("ws.stop_record") : QStringLiteral("ws.flow_record")));
    _record->setTone(_state.recording ? WsActionTone::red : WsActionTone::orange);
    _record->setIconName(_state.recording ? QStringLiteral("stop_filled") : QStringLiteral("videocam_outlined"));
    _record->setEnabled(!_state.videoProcessing && (_state.recording || videos < 1));
    _buttons.value(QStringLiteral("wsImportVideoButton"))
        ->setEnabled(!_state.recording && !_state.videoProcessing && videos == 0);
    const bool shown = f.conflictShown();
    QString submitKey = QStringLiteral("ws.publish");
    if (shown) {
        submitKey = f.skuAction == SkuExistAction::update ? QStringLiteral("ws.publish_update")
                                                          : QStringLiteral("ws.publish_copy");
    }
    _submit->setText(l.t(submitKey));
    _submit->setEnabled(!_state.submitting);

    // Texts: only what differs, so the caret stays where the operator left it.
    setTextKeepingCursor(_sku, f.sku);
    setTextKeepingCursor(_location, f.location);
    setTextKeepingCursor(_title, f.title);
    if (_description->toPlainText() != f.description) _description->setPlainText(f.description);
    setTextKeepingCursor(_price, f.price);
    setTextKeepingCursor(_msrp, f.msrp);
    setTextKeepingCursor(_stock, f.stock);
    _skuSpinner->setVisible(_state.skuChecking);
    _skuChecking->setVisible(_state.skuChecking);
    _skuBox->setVisible(shown);
    _updateChoice->setChecked(f.skuAction == SkuExistAction::update);
    _copyChoice->setChecked(f.skuAction == SkuExistAction::copy);

    _weight->setText(weightText(f.weight, f.weightUnit));
    _secondaryWeight->setText(secondaryWeight(f.weight, f.weightUnit).second);

    _category->showChoices(_options->categories(), f.category, l.t(QStringLiteral("ws.category_ph")));
    _brand->showChoices(_options->brands(), f.brand, l.t(QStringLiteral("ws.none")));
    _size->showChoices(_options->sizes(), f.size, l.t(QStringLiteral("ws.none")));
    _color->showChoices(_options->colours(), f.color, l.t(QStringLiteral("ws.none")));

    redrawStores();
    redrawFiles();
    _writing = false;
    maybeRefreshCatalogue();
}

void ProductFormCard::redrawStores()
{
    QString key;
    for (const StoreConnection &store : _state.stores) key += store.id + QLatin1Char('\n') + StoreSetupPanel::choiceLabel(store) + QLatin1Char('\n');
    if (key != _storesKey || _store->count() == 0) {
        const QSignalBlocker block(_store);
        _store->clear();
        _store->addItem(QStringLiteral("-"), QString());
        for (const StoreConnection &store : _state.stores) _store->addItem(StoreSetupPanel::choiceLabel(store), store.id);
        _storesKey = key;
    }
    // A store that is no longer listed shows as "-" until the operator picks another.
    const int index = _form.storeId ? _store->findData(*_form.storeId) : 0;
    const QSignalBlocker block(_store);
    _store->setCurrentIndex(std::max(index, 0));
}

void ProductFormCard::redrawFiles()
{
    if (_filesDrawn && sameFiles(_filesShown, _form.media) &&
        _files->property("lang").toString() == _state.l10n.language()) {
        return;
    }
    _filesDrawn = true;
    _filesShown = _form.media;
    _files->setProperty("lang", _state.l10n.language());
    while (QLayoutItem *item = _filesLayout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (_form.media.isEmpty()) {
        auto *empty = new QLabel(_state.l10n.t(QStringLiteral("ws.no_files")), _files);
        empty->setObjectName(QStringLiteral("wsNoFiles"));
        QFont font = wsFont(13);
        font.setItalic(true);
        empty->setFont(font);
        empty->setStyleSheet(QStringLiteral("color:#9E9E9E;"));
        _filesLayout->addWidget(empty);
        return;
    }
    for (const LocalMedia &media : _form.media) _filesLayout->addWidget(new FileLine(media, _actions, _files));
}

void ProductFormCard::showEvent(QShowEvent *event)
{
    WsCard::showEvent(event);
    if (_shownOnce) return;
    _shownOnce = true;
    // The first refresh runs after the first frame, with the stores known by then.
    QPointer<ProductFormCard> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->_catalogueAsked = true;
        self->_lastStoreId = self->_form.storeId;
        runDetached(refreshCatalogue(self->_options, self->_form.storeId, self->_state.stores),
                    QStringLiteral("marketplace catalogue"));
    });
}

void ProductFormCard::maybeRefreshCatalogue()
{
    if (!_catalogueAsked) return;
    if (_lastStoreId && *_lastStoreId == _form.storeId) return;
    _lastStoreId = _form.storeId;
    runDetached(refreshCatalogue(_options, _form.storeId, _state.stores),
                QStringLiteral("marketplace catalogue"));
}

void ProductFormCard::toggleNewBrand()
{
    _newBrandRow->setVisible(_newBrandRow->isHidden());
    if (!_newBrandRow->isHidden()) _newBrand->setFocus();
}

void ProductFormCard::cancelNewBrand()
{
    _newBrand->clear();
    _newBrandRow->hide();
}

void ProductFormCard::confirmNewBrand()
{
    const QString name = _newBrand->text().trimmed();
    if (name.isEmpty()) return;
    _newBrand->clear();
    _newBrandRow->hide();
    if (_actions.edited) _actions.edited(FormField::brand, name);
    try {
        _options->confirmNewBrand(name, _prefs);
    } catch (const std::exception &) {
        // The brand stays a choice for this session even when it cannot be stored.
        _options->addBrand(name);
    }
    if (_actions.addBrand) _actions.addBrand(name);
}

} // namespace qm
