/*
 * Implements the product form card: the constructor builds the header, divider, banner, buttons
 * and fields once, and `showForm` replaces the form and state and then calls `redraw`, which
 * pushes every value into the widgets. Any growth of the attribute options also triggers a full
 * redraw. The marketplace catalogue is first requested on a zero-delay timer after the first show.
 * After that, `maybeRefreshCatalogue` asks again at the end of each redraw, but only when the
 * form's primary store has changed. A confirmed new brand is reported through the card's actions,
 * added to the options and stored in the preferences.
 */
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

// Awaits the store-aware refresh and drops its bool result, leaving a task with no value for
// `runDetached`.
QCoro::Task<> refreshCatalogue(QPointer<AttributeOptions> options, std::optional<QString> storeId,
                               QList<StoreConnection> stores)
{
    co_await refreshMarketplaceCatalogueFor(options, std::move(storeId), std::move(stores));
}

// `QLineEdit::setText` moves the caret to the end, so the text is only replaced when it actually
// differs.
void setTextKeepingCursor(QLineEdit *edit, const QString &text)
{
    if (edit->text() != text) edit->setText(text);
}

// Equal only when both lists hold the same entries in the same order, judged by id, local path,
// remote URL and type; the same files in a different order count as different.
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

// Try-on images count toward the photo limit: a list of photo, tryon and video gives 2 here and 1
// from `videoCount`.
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

// ---- ProductFormCard ----------------------------------------------------------------------------

ProductFormCard::ProductFormCard(FormCardActions actions, LocalPrefs &prefs, QWidget *parent)
    : WsCard(parent), _actions(std::move(actions)), _prefs(prefs), _options(new AttributeOptions(this))
{
    setObjectName(QStringLiteral("wsFormCard"));
    auto *layout = new QVBoxLayout(this);
    // The shadow room is added on top of the base padding, so the content stays clear of the
    // card's drawn shadow.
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

    // The option sets only grow, so each `changed` leads to a redraw that shows the longer
    // drop-down lists.
    connect(_options, &AttributeOptions::changed, this, [this] { redraw(); });
    // Stored brands arrive after the card is drawn; the card does not wait for them.
    QPointer<ProductFormCard> self(this);
    // A zero-delay timer loads the stored brands once the event loop runs; the pointer check skips
    // the load if the card is already gone.
    QTimer::singleShot(0, this, [self] {
        if (self) self->_options->loadCustomBrands(self->_prefs);
    });
}

void ProductFormCard::showForm(const WorkstationForm &form, const FormCardState &state)
{
    _form = form;
    _state = state;
    redraw();
}

// Two decimals, and any unit other than "kg" is labelled pounds: 1.5 with "kg" gives "1.50 kg",
// 1.5 with "lb" gives "1.50 lbs".
QString ProductFormCard::weightText(double weight, const QString &unit)
{
    return QString::number(weight, 'f', 2) + QLatin1Char(' ') +
           (unit == QLatin1String("kg") ? QStringLiteral("kg") : QStringLiteral("lbs"));
}

// Returns the row's translation key and its text. Kilograms become grams with one decimal (0.25 kg
// gives "250.0 g"); any other unit is treated as pounds times 16 (2 gives "32.00 oz").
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
    // The secondary-weight row takes its label key from the unit. Price and MSRP rows get the
    // currency appended, for example "Price (EUR)".
    for (auto it = _rowKeys.cbegin(); it != _rowKeys.cend(); ++it) {
        QLabel *label = _rowLabels.value(it.key());
        QString text;
        if (it.key() == _secondaryRow) {
            text = l.t(secondaryWeight(_form.weight, _form.weightUnit).first);
        } else {
            text = l.t(it.value());
            if (it.key() == _priceRow || it.key() == _msrpRow) text += QStringLiteral(" (") + _state.currency + QLatin1Char(')');
        }
        // Only the translated text is escaped, so the red asterisk markup added next stays HTML.
        // The unescaped text is kept in the `plainText` property.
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
    // This runs after the button loop so that the settling label overrides the normal weigh label
    // while weighing is in progress.
    if (_state.weighing) _buttons.value(QStringLiteral("wsWeighButton"))->setText(l.t(QStringLiteral("ws.settling")));
}

void ProductFormCard::redraw()
{
    const L10n &l = _state.l10n;
    const WorkstationForm &f = _form;
    // `_writing` stays true for all the programmatic widget updates below and is cleared just
    // before the catalogue check.
    _writing = true;
    retranslate();

    _imageCheck->present(l.t(QStringLiteral("ws.include_image")), true, true, {});
    _videoCheck->present(l.t(QStringLiteral("ws.include_video")), _state.includeVideo, false,
                         _actions.includeVideoChanged);
    _audioCheck->present(l.t(QStringLiteral("ws.record_audio")), _state.recordAudio, false,
                         _actions.recordAudioChanged);

    // Result banner.
    _banner->setVisible(_state.submitAlert.has_value());
    // The banner's colours, icon and text are only restyled when an alert exists; otherwise it is
    // just hidden.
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
    // Both photo buttons turn off once the limit is reached: with a limit of 5, five photos
    // disable them.
    _buttons.value(QStringLiteral("wsPhotoButton"))->setEnabled(photos < _state.photoLimit);
    _buttons.value(QStringLiteral("wsImportPhotoButton"))->setEnabled(photos < _state.photoLimit);
    _photoCount->present(photos, _state.photoLimit, l);
    _record->setText(l.t(_state.recording ? QStringLiteral("ws.stop_record") : QStringLiteral("ws.flow_record")));
    _record->setTone(_state.recording ? WsActionTone::red : WsActionTone::orange);
    _record->setIconName(_state.recording ? QStringLiteral("stop_filled") : QStringLiteral("videocam_outlined"));
    // Recording stays enabled while it runs so it can be stopped. Otherwise it is only enabled
    // with no video yet, and never while a video is processing.
    _record->setEnabled(!_state.videoProcessing && (_state.recording || videos < 1));
    _buttons.value(QStringLiteral("wsImportVideoButton"))
        ->setEnabled(!_state.recording && !_state.videoProcessing && videos == 0);
    // With a SKU conflict shown, the submit label names the chosen action, update or copy, instead
    // of plain publish.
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
    // The description is a plain-text editor, so it is compared and set through its plain text
    // instead of the line-edit helper.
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

    // The category drop-down shows its own placeholder, while brand, size and colour offer a
    // shared "none" text.
    _category->showChoices(_options->categories(), f.category, l.t(QStringLiteral("ws.category_ph")));
    _brand->showChoices(_options->brands(), f.brand, l.t(QStringLiteral("ws.none")));
    _size->showChoices(_options->sizes(), f.size, l.t(QStringLiteral("ws.none")));
    _color->showChoices(_options->colours(), f.color, l.t(QStringLiteral("ws.none")));

    redrawStores();
    redrawFiles();
    _writing = false;
    // The refresh check runs last, after `_writing` is cleared, so it sees the form's store as
    // just drawn.
    maybeRefreshCatalogue();
}

void ProductFormCard::redrawStores()
{
    // A store that is no longer listed is simply not ticked.
    _stores->present(_state.stores, _form.storeIds, _state.l10n.t(QStringLiteral("ws.store_none")));
}

void ProductFormCard::redrawFiles()
{
    // The list is rebuilt only when the media list or the language has changed, or on the first
    // draw. Redraws caused by other fields leave the file rows untouched.
    if (_filesDrawn && sameFiles(_filesShown, _form.media) &&
        _files->property("lang").toString() == _state.l10n.language()) {
        return;
    }
    _filesDrawn = true;
    _filesShown = _form.media;
    _files->setProperty("lang", _state.l10n.language());
    // Every row is taken out; widgets are deleted later because one may be the sender of the
    // current event.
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
    // Each media entry gets its own row, wired to the remove and preview actions.
    for (const LocalMedia &media : _form.media) _filesLayout->addWidget(new FileLine(media, _actions.removeMedia, _actions.preview, _files));
}

void ProductFormCard::showEvent(QShowEvent *event)
{
    WsCard::showEvent(event);
    // Only the first show schedules the initial catalogue request; later shows change nothing.
    if (_shownOnce) return;
    _shownOnce = true;
    // The first refresh runs after the first frame, with the stores known by then.
    QPointer<ProductFormCard> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // Setting `_catalogueAsked` lets later redraws refresh. Recording the store first means a
        // redraw with that same store does not ask a second time.
        self->_catalogueAsked = true;
        self->_lastStoreId = self->_form.primaryStore();
        runDetached(refreshCatalogue(self->_options, self->_form.primaryStore(), self->_state.stores),
                    QStringLiteral("marketplace catalogue"));
    });
}

void ProductFormCard::maybeRefreshCatalogue()
{
    if (!_catalogueAsked) return;
    // The refresh runs only when the primary store differs from the last one asked for. Switching
    // from store A to B triggers one refresh, and further redraws while B is chosen trigger none.
    if (_lastStoreId && *_lastStoreId == _form.primaryStore()) return;
    _lastStoreId = _form.primaryStore();
    runDetached(refreshCatalogue(_options, _form.primaryStore(), _state.stores),
                QStringLiteral("marketplace catalogue"));
}

void ProductFormCard::toggleNewBrand()
{
    // The row toggles between shown and hidden, and the input takes focus only when the row has
    // just been shown.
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
    // Blank or whitespace-only input leaves the row open and changes nothing.
    if (name.isEmpty()) return;
    _newBrand->clear();
    _newBrandRow->hide();
    // The form's brand is set to the new name before the option lists change.
    if (_actions.edited) _actions.edited(FormField::brand, name);
    try {
        // If storing the brand throws, the brand is still added to the options for this session
        // only.
        _options->confirmNewBrand(name, _prefs);
    } catch (const std::exception &) {
        // The brand stays a choice for this session even when it cannot be stored.
        _options->addBrand(name);
    }
    // The remote half of adding a brand is left to the caller's action, which receives the trimmed
    // name.
    if (_actions.addBrand) _actions.addBrand(name);
}

} // namespace qm
