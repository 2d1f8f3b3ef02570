/*
 * Builds the barcode printing panel and drives its state. User actions change three values:
 * _preview (one location value), _batch (the numbered values) and _savedPath. Each change ends in
 * refresh(), which sets the visible widgets, the texts and the enabled states from those values
 * and _busy. Generate and Create both check the location field, and each clears the other's
 * result. Downloads go through the static coroutine save, which holds the panel only through a
 * QPointer. It marks the panel busy, writes the PDF in the background, then records the saved path
 * or shows an error.
 */
#include "features/barcode/barcode_print_panel.h"

#include "core/api_error.h"
#include "core/async.h"
#include "core/location_barcode.h"
#include "features/barcode/barcode_preview.h"
#include "platform/system_launcher.h"
#include "providers/app_providers.h"
#include "services/barcode_pdf_service.h"
#include "theme/flow_layout.h"
#include "theme/form_scroll_area.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_icons.h"
#include "theme/ws_popup.h"
#include "theme/ws_snack_bar.h"
#include "theme/ws_spinner.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace {

QLabel *boldLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(wsFont(14, QFont::DemiBold));
    return label;
}

// Buttons are created with empty text, and refresh fills in the localized labels.
WsActionButton *button(const QString &name, WsActionTone tone, QWidget *parent, const QString &icon = {})
{
    auto *b = new WsActionButton(QString(), tone, parent);
    b->setObjectName(name);
    if (!icon.isEmpty()) b->setIconName(icon);
    return b;
}

// White at 20 % over the panel while a PDF is saved; it takes the clicks meant for the panel.
class BusyVeil : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Alpha 51 is 20 % of 255.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(255, 255, 255, 51)); }
    // Presses and releases are accepted so they do not propagate to the panel behind the veil.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
};

} // namespace

BarcodePrintPanel::BarcodePrintPanel(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("BarcodePrintPanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new FormScrollArea(this);
    scroll->setObjectName(QStringLiteral("barcodeScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The horizontal scroll bar is off and the content widget is resizable, so the column follows
    // the viewport width and the flow rows wrap.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(4, 4, 12, 12);
    layout->setSpacing(12);

    auto *hint = new QLabel(column);
    hint->setObjectName(QStringLiteral("barcodeHint"));
    hint->setWordWrap(true);
    hint->setFont(wsFont(13));
    hint->setStyleSheet(QStringLiteral("color:#6C757D;"));
    hint->setText(t(QStringLiteral("barcode.hint")));
    layout->addWidget(hint);

    // Saved banner.
    _banner = new QFrame(column);
    _banner->setObjectName(QStringLiteral("barcodeSavedBanner"));
    // The selector is limited to the banner's object name so its children do not pick up the green
    // background and border, and the labels also set transparent styles explicitly.
    _banner->setStyleSheet(QStringLiteral("#barcodeSavedBanner{background:#E8F5E9;border:1px solid #A5D6A7;border-radius:10px;}"));
    auto *bannerRow = new QHBoxLayout(_banner);
    bannerRow->setContentsMargins(14, 12, 8, 12);
    bannerRow->setSpacing(12);
    auto *check = new QLabel(_banner);
    check->setPixmap(wsIconPixmap(QStringLiteral("check_circle_filled"), 26, QColor(ws::success), devicePixelRatioF()));
    check->setAlignment(Qt::AlignTop);
    auto *bannerText = new QVBoxLayout;
    bannerText->setSpacing(6);
    auto *savedTo = boldLabel(_banner);
    savedTo->setText(t(QStringLiteral("barcode.saved_to")));
    savedTo->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    _bannerPath = new QLabel(_banner);
    _bannerPath->setObjectName(QStringLiteral("barcodeSavedPath"));
    _bannerPath->setWordWrap(true);
    _bannerPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    _bannerPath->setFont(mono);
    _bannerPath->setStyleSheet(QStringLiteral("background:transparent;border:none;color:#2C3E50;"));
    auto *bannerButtons = new QHBoxLayout;
    bannerButtons->setSpacing(8);
    _copyPath = button(QStringLiteral("barcodeCopyPath"), WsActionTone::tonal, _banner, QStringLiteral("content_copy_outlined"));
    _reveal = button(QStringLiteral("barcodeReveal"), WsActionTone::tonal, _banner, QStringLiteral("folder_open_outlined"));
    _copyPath->setCompact(true);
    _reveal->setCompact(true);
    _copyPath->setAction([this] { copyPath(); });
    _reveal->setAction([this] { revealPath(); });
    bannerButtons->addWidget(_copyPath);
    bannerButtons->addWidget(_reveal);
    bannerButtons->addStretch(1);
    bannerText->addWidget(savedTo);
    bannerText->addWidget(_bannerPath);
    bannerText->addLayout(bannerButtons);
    auto *close = new QToolButton(_banner);
    close->setObjectName(QStringLiteral("barcodeBannerClose"));
    close->setAutoRaise(true);
    close->setIcon(wsIcon(QStringLiteral("close_outlined"), QColor(ws::textSecondary)));
    close->setIconSize(QSize(18, 18));
    close->setToolTip(QStringLiteral("Close"));
    close->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    // Closing the banner clears the saved path, and refresh then hides the banner.
    connect(close, &QToolButton::clicked, this, [this] { closeBanner(); });
    bannerRow->addWidget(check, 0, Qt::AlignTop);
    bannerRow->addLayout(bannerText, 1);
    bannerRow->addWidget(close, 0, Qt::AlignTop);
    layout->addWidget(_banner);

    // One location label.
    auto *locationLabel = boldLabel(column);
    locationLabel->setText(t(QStringLiteral("barcode.location_label")));
    layout->addWidget(locationLabel);
    auto *locationRow = new QWidget(column);
    auto *locationFlow = new FlowLayout(locationRow, 10);
    locationFlow->setContentsMargins(0, 0, 0, 0);
    _location = new QLineEdit(locationRow);
    _location->setObjectName(QStringLiteral("barcodeLocation"));
    _location->setFixedWidth(140);
    _location->setMinimumHeight(40);
    _location->setFont(wsFont(15));
    _location->setPlaceholderText(t(QStringLiteral("barcode.location_ph")));
    locationLabel->setBuddy(_location);
    // Capitals as they are typed; the caret stays where it was.
    connect(_location, &QLineEdit::textEdited, this, [this](const QString &text) {
        // textEdited fires only for user edits, not for setText, so rewriting the text here does
        // not trigger the handler again. setText moves the caret to the end, which is why it is
        // put back.
        const QString upper = text.toUpper();
        if (upper == text) return;
        const int caret = _location->cursorPosition();
        _location->setText(upper);
        _location->setCursorPosition(caret);
    });
    connect(_location, &QLineEdit::returnPressed, this, [this] {
        // Enter bypasses the disabled Generate button, so the busy check is repeated here.
        if (!_busy) generate();
    });
    _generate = button(QStringLiteral("barcodeGenerate"), WsActionTone::tonal, locationRow, QStringLiteral("qr_code_2_outlined"));
    _downloadLocation =
        button(QStringLiteral("barcodeDownloadLocation"), WsActionTone::blue, locationRow, QStringLiteral("download_outlined"));
    _generate->setAction([this] { generate(); });
    _downloadLocation->setAction([this] { runDetached(downloadLocation(), QStringLiteral("location label")); });
    locationFlow->addWidget(_location);
    locationFlow->addWidget(_generate);
    locationFlow->addWidget(_downloadLocation);
    layout->addWidget(locationRow);
    // This slot holds the large preview card, which refresh adds and removes.
    _previewSlot = new QVBoxLayout;
    _previewSlot->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(_previewSlot);

    auto *divider = new QFrame(column);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color:#E0E0E0;"));
    layout->addWidget(divider);

    // A numbered batch.
    auto *countLabel = boldLabel(column);
    countLabel->setText(t(QStringLiteral("barcode.count_label")));
    layout->addWidget(countLabel);
    auto *countRow = new QWidget(column);
    auto *countFlow = new FlowLayout(countRow, 10);
    countFlow->setContentsMargins(0, 0, 0, 0);
    // The default count is 100. The digits-only flag is only an input hint, so create still parses
    // the text and rejects bad values.
    _count = new QLineEdit(QStringLiteral("100"), countRow);
    _count->setObjectName(QStringLiteral("barcodeCount"));
    _count->setFixedWidth(100);
    _count->setMinimumHeight(40);
    _count->setFont(wsFont(15));
    _count->setInputMethodHints(Qt::ImhDigitsOnly);
    _count->setPlaceholderText(t(QStringLiteral("barcode.count_ph")));
    countLabel->setBuddy(_count);
    _create = button(QStringLiteral("barcodeCreate"), WsActionTone::blue, countRow, QStringLiteral("add_outlined"));
    _downloadAll = button(QStringLiteral("barcodeDownloadAll"), WsActionTone::tonal, countRow, QStringLiteral("download_outlined"));
    _create->setAction([this] { create(); });
    _downloadAll->setAction([this] { runDetached(downloadAll(), QStringLiteral("batch labels")); });
    countFlow->addWidget(_count);
    countFlow->addWidget(_create);
    countFlow->addWidget(_downloadAll);
    layout->addWidget(countRow);
    _batchCount = new QLabel(column);
    _batchCount->setObjectName(QStringLiteral("barcodeBatchCount"));
    _batchCount->setFont(wsFont(13));
    _batchCount->setStyleSheet(QStringLiteral("color:#6C757D;"));
    layout->addWidget(_batchCount);
    _batchList = new BarcodeBatchList(column);
    connect(_batchList, &BarcodeBatchList::downloadRequested, this,
            [this](const QString &value) { runDetached(downloadOne(value), QStringLiteral("one label")); });
    layout->addWidget(_batchList);
    layout->addStretch(1);
    scroll->setWidget(column);
    outer->addWidget(scroll);

    // The veil is a direct child of the panel, not of the scroll column, so it covers everything.
    // resizeEvent sizes it, and it stays hidden until busy.
    _veil = new BusyVeil(this);
    _veil->setObjectName(QStringLiteral("barcodeBusy"));
    _spinner = new WsSpinner(36, _veil);
    _veil->hide();
    // The first refresh sets every label and hides the banner and the batch widgets, since there
    // is no state yet.
    refresh();
}

QString BarcodePrintPanel::t(const QString &key) const
{
    // The localization provider is read on each call, so texts follow whatever language is current
    // when refresh runs.
    return _registry.read(l10nProvider).t(key);
}

void BarcodePrintPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The veil is kept over the whole panel and the spinner is centred on it.
    _veil->setGeometry(rect());
    _spinner->move((width() - _spinner->sizeHint().width()) / 2, (height() - _spinner->sizeHint().height()) / 2);
}

void BarcodePrintPanel::refresh()
{
    _banner->setVisible(_savedPath.has_value());
    _bannerPath->setText(_savedPath.value_or(QString()));
    _copyPath->setText(t(QStringLiteral("barcode.copy_path")));
    _reveal->setText(t(QStringLiteral("barcode.reveal")));
    _generate->setText(t(QStringLiteral("barcode.generate_location")));
    _downloadLocation->setText(t(QStringLiteral("barcode.download_location")));
    _create->setText(t(QStringLiteral("barcode.create")));
    _downloadAll->setText(t(QStringLiteral("barcode.download_all")));
    _downloadAll->setVisible(!_batch.isEmpty());

    // The card is rebuilt when the preview is cleared or its value changed. Deleting the widget
    // also takes it out of the layout.
    if (_previewCard && (!_preview || _previewCard->value() != *_preview)) {
        delete _previewCard;
        _previewCard = nullptr;
    }
    if (_preview && !_previewCard) {
        // The card is created without a parent, and adding it to the slot gives it the column as
        // parent.
        _previewCard = new BarcodePreviewCard(*_preview, BarcodeLook::large());
        _previewCard->setObjectName(QStringLiteral("barcodePreviewLarge"));
        _previewSlot->addWidget(_previewCard);
        _previewCard->show();
    }

    _batchCount->setVisible(!_batch.isEmpty());
    // The {n} placeholder in the localized text is replaced with the batch size, for example 250.
    _batchCount->setText(t(QStringLiteral("barcode.batch_count")).replace(QStringLiteral("{n}"), QString::number(_batch.size())));
    // The list is compared first because setValues also resets hover and asks for new geometry,
    // which should not happen on every refresh.
    if (_batchList->values() != _batch) _batchList->setValues(_batch);
    _batchList->setVisible(!_batch.isEmpty());
    _batchList->setButtonText(t(QStringLiteral("barcode.download")));

    // Every action that starts work or uses the saved path is disabled while a save runs.
    for (WsActionButton *action : {_generate, _downloadLocation, _create, _downloadAll, _copyPath, _reveal}) {
        action->setEnabled(!_busy);
    }
    _batchList->setActionsEnabled(!_busy);
    _veil->setVisible(_busy);
    // Raising keeps the veil above its sibling, the scroll area, so it receives the clicks.
    if (_busy) _veil->raise();
}

void BarcodePrintPanel::setBusy(bool busy)
{
    _busy = busy;
    refresh();
}

std::optional<QString> BarcodePrintPanel::checkedLocation()
{
    const QString location = _location->text().trimmed();
    // An empty field and a malformed code get separate error messages.
    if (location.isEmpty()) {
        showErrorSnackBar(this, t(QStringLiteral("barcode.err_location_required")));
        return std::nullopt;
    }
    if (!LocationBarcode::isValidCode(location)) {
        showErrorSnackBar(this, t(QStringLiteral("barcode.err_location_format")));
        return std::nullopt;
    }
    return location;
}

void BarcodePrintPanel::generate()
{
    const std::optional<QString> location = checkedLocation();
    if (!location) return;
    // The batch is cleared so only the single preview shows.
    _preview = LocationBarcode::locationValue(*location);
    _batch.clear();
    refresh();
}

void BarcodePrintPanel::create()
{
    const std::optional<QString> location = checkedLocation();
    if (!location) return;
    bool ok = false;
    const qlonglong parsed = _count->text().trimmed().toLongLong(&ok);
    // Text that does not parse becomes 0 and fails the next check. For example, "abc" gives the
    // count error, "600" gives the maximum error and "250" makes a batch.
    const qlonglong count = ok ? parsed : 0;
    if (count <= 0) {
        showErrorSnackBar(this, t(QStringLiteral("barcode.err_count")));
        return;
    }
    if (count > kMaxBatch) {
        showErrorSnackBar(this, t(QStringLiteral("barcode.err_count_max")));
        return;
    }
    // At this point the count is between 1 and kMaxBatch, so the int conversion keeps the value.
    _batch = LocationBarcode::batchValues(*location, int(count));
    _preview.reset();
    refresh();
}

QCoro::Task<> BarcodePrintPanel::downloadLocation()
{
    const std::optional<QString> location = checkedLocation();
    // On a failed check, the function still returns a Task. With a null self it ends at once,
    // without touching the panel.
    if (!location) return save(QPointer<BarcodePrintPanel>(), {}, {}, std::nullopt);
    const QString value = LocationBarcode::locationValue(*location);
    // The value is passed as the preview, so a successful download also shows that label's large
    // card.
    return save(QPointer<BarcodePrintPanel>(this), QStringLiteral("location_barcode_") + value, {value}, value);
}

QCoro::Task<> BarcodePrintPanel::downloadAll()
{
    // An empty batch takes the same immediate no-op path as a failed location check.
    if (_batch.isEmpty()) return save(QPointer<BarcodePrintPanel>(), {}, {}, std::nullopt);
    // Named after the field as it is now, even when it changed after Create.
    const QString name = QStringLiteral("barcodes_") + _location->text().trimmed().toUpper();
    return save(QPointer<BarcodePrintPanel>(this), name, _batch, std::nullopt);
}

QCoro::Task<> BarcodePrintPanel::downloadOne(QString value)
{
    // A single batch label does not change the preview.
    return save(QPointer<BarcodePrintPanel>(this), QStringLiteral("barcode_") + value, {value}, std::nullopt);
}

QCoro::Task<> BarcodePrintPanel::save(QPointer<BarcodePrintPanel> self, QString fileName, QStringList values,
                                      std::optional<QString> preview)
{
    // The panel may close while the coroutine waits, so it is reached only through the QPointer.
    // The busy check drops a second save started during the first.
    if (!self || self->_busy) co_return;
    // L10n is copied before the await so error texts can still be built.
    const L10n l10n = self->_registry.read(l10nProvider);
    self->setBusy(true);
    std::optional<QString> path;
    QString failure;
    try {
        const QString written = co_await BarcodePdfService::savePdfInBackground(fileName, values);
        path = written;
    } catch (const std::exception &error) {
        // Standard exceptions supply their own message, and anything else is formatted as an API
        // error.
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = formatApiError(std::current_exception(), l10n);
    }
    // A save that ends after the panel closed changes nothing on screen.
    if (!self) co_return;
    if (path) {
        // The preview is only replaced after a location save succeeds, and the batch is left as it
        // is.
        if (preview) self->_preview = preview;
        self->_savedPath = path;
    } else {
        showErrorSnackBar(self, l10n.t(QStringLiteral("barcode.save_fail")) + QStringLiteral(": ") + failure);
    }
    // Clearing busy runs refresh, which shows the banner with the new path or just re-enables the
    // actions.
    self->setBusy(false);
}

void BarcodePrintPanel::copyPath()
{
    if (!_savedPath) return;
    QGuiApplication::clipboard()->setText(*_savedPath);
    showSnackBar(this, t(QStringLiteral("barcode.path_copied")));
}

void BarcodePrintPanel::revealPath()
{
    if (!_savedPath) return;
    // reveal reports failure by returning false, and that is turned into an error snack bar.
    if (!_registry.read(systemLauncherProvider)->reveal(*_savedPath)) {
        showErrorSnackBar(this, t(QStringLiteral("barcode.reveal_fail")));
    }
}

void BarcodePrintPanel::closeBanner()
{
    _savedPath.reset();
    refresh();
}

QCoro::Task<> showBarcodePrintPopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    // The panel is shown in a popup with the barcode title and icon, at most 720 px wide.
    co_await showWsPopup(anchor, new BarcodePrintPanel(registry), l10n.t(QStringLiteral("barcode.title")),
                         {.iconName = QStringLiteral("qr_code_2_outlined"), .maxWidth = 720});
}

} // namespace qm
