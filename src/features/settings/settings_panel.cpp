/*
 * Shows the station settings as a three-page stack: a loading spinner, a load error or the form,
 * chosen by showState() whenever the settings provider changes. The form is filled from the loaded
 * settings once, on the event-loop turn after it is first shown. _loaded is never reset here, so
 * later provider updates do not overwrite what the operator is typing. Each combo box writes its
 * chosen value into a string field that save() reads, and that string keeps a value even when it
 * is missing from the list. save() snapshots the fields into a SettingsDraft, turns it into
 * settings with per-field fallbacks, stores them through the settings service, updates the scale
 * service and invalidates the provider, which brings showState() round again. The catalogue form
 * inside has its own buttons and takes no part in Save.
 */
#include "features/settings/settings_panel.h"

#include "core/async.h"
#include "core/local_prefs.h"
#include "core/media_presets.h"
#include "features/settings/catalogue_server_form.h"
#include "features/settings/settings_switch.h"
#include "providers/app_providers.h"
#include "theme/form_scroll_area.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_icons.h"
#include "theme/ws_popup.h"
#include "theme/ws_snack_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qm {
namespace {

// What the operator has entered, taken when Save is pressed.
struct SettingsDraft {
    // Text fields are held raw as typed; applyDraft does all validation.
    QString threshold;
    QString photoLimit;
    QString recording;
    QString stableReadings;
    QString stableTolerance;
    bool autoApplyStableWeight = false;
    QString photoResolution;
    QString videoResolution;
    QString aiRecognizeLang;
    QString language;
    QString weightUnit;
    QString currency;
    bool recordAudio = false;
    QString uploadsPerStore;
    // True here matches the auto-download switch being checked before any settings load.
    bool autoDownloadUpdates = true;
};

// What was typed when it is a whole number in the setting's range, else the default: the same
// rule the stored value is read by.
int numberOr(const QString &text, int fallback, SettingRange range)
{
    // "  12 " trims to 12, while "1.5" or "abc" fail and give the fallback; parsing as 64-bit
    // keeps a huge entry from wrapping into range before the check.
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok && range.contains(value) ? int(value) : fallback;
}

// A tolerance in pounds from 0 to the setting's most, a decimal comma allowed; else the default.
double toleranceOr(const QString &text, double fallback)
{
    bool ok = false;
    // The copy is needed because replace() changes the string in place; "0,5" becomes 0.5, and a
    // negative value or one above the maximum gives the fallback.
    const double value = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
    return ok && value >= 0 && value <= AppSettings::stableToleranceMaxLb ? value : fallback;
}

// An empty combo value means nothing was ever chosen, so the default is used.
QString orFallback(const QString &value, const QString &fallback)
{
    return value.isEmpty() ? fallback : value;
}

AppSettings applyDraft(const AppSettings &current, const SettingsDraft &d)
{
    // Only the listed fields are replaced and the rest come from current. Resolutions fall back to
    // the current setting rather than a fixed preset. The uploads default comes from a
    // default-constructed AppSettings.
    return current.copyWith({
        .changeThresholdG = numberOr(d.threshold, 5, AppSettings::changeThresholdRange),
        .stableReadings = numberOr(d.stableReadings, StabilityRule::kDefaultReadings, AppSettings::stableReadingsRange),
        .stableToleranceLb = toleranceOr(d.stableTolerance, StabilityRule::kDefaultToleranceLb),
        .autoApplyStableWeight = d.autoApplyStableWeight,
        .photoLimit = numberOr(d.photoLimit, 1, AppSettings::photoLimitRange),
        .recordingDurationSec = numberOr(d.recording, 10, AppSettings::recordingDurationRange),
        .weightUnit = orFallback(d.weightUnit, QStringLiteral("lb")),
        .currency = orFallback(d.currency, QStringLiteral("USD")),
        .language = orFallback(d.language, SettingsService::defaultLanguageFromSystem()),
        .aiRecognizeLang = orFallback(d.aiRecognizeLang, QStringLiteral("zh")),
        .photoResolution = orFallback(d.photoResolution, current.photoResolution),
        .videoResolution = orFallback(d.videoResolution, current.videoResolution),
        .recordAudio = d.recordAudio,
        .uploadsPerStore = numberOr(d.uploadsPerStore, AppSettings{}.uploadsPerStore, AppSettings::uploadsPerStoreRange),
        .autoDownloadUpdates = d.autoDownloadUpdates,
    });
}

// findData gives -1 when the value is missing, and that clears the shown selection; addChoice's
// handler ignores -1, so the held string survives.
void selectValue(QComboBox *combo, const QString &value)
{
    // An unknown value shows an empty box but is kept for saving.
    combo->setCurrentIndex(combo->findData(value));
}

// The gap between the two fields of a paired row.
constexpr int kRowSpacing = 14;
// The right margin of the form, also used by the Save row so the two line up.
constexpr int kScrollGutter = 10;

} // namespace

SettingsPanel::SettingsPanel(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("SettingsPanel"));
    // Initial values for the combo strings, needed because addChoice selects from them while
    // building; fillOnce replaces them once settings load.
    _photoResValue = QStringLiteral("640x480");
    _videoResValue = QStringLiteral("640x480");
    _aiLangValue = QStringLiteral("zh");
    _languageValue = SettingsService::defaultLanguageFromSystem();
    _weightUnitValue = QStringLiteral("lb");
    _currencyValue = QStringLiteral("USD");

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Pages are added in the order loading (0), failed (1), form (2); showState() switches by
    // these indices.
    _pages = new QStackedWidget(this);
    layout->addWidget(_pages);

    auto *loading = new QWidget(_pages);
    auto *loadingLayout = new QVBoxLayout(loading);
    _spinner = new QLabel(loading);
    _spinner->setObjectName(QStringLiteral("settingsLoading"));
    _spinner->setFixedSize(32, 32);
    loadingLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    _pages->addWidget(loading);
    // Each 40 ms tick turns the spinner 18 degrees, so one full turn takes 20 ticks, or 800 ms.
    _spin.setInterval(40);
    connect(&_spin, &QTimer::timeout, this, [this] {
        _spinAngle = std::fmod(_spinAngle + 18, 360);
        _spinner->setPixmap(wsSpinnerPixmap(32, _spinAngle, QColor(ws::primary), devicePixelRatioF()));
    });
    // Paints the first frame so the label is not blank before the first tick.
    _spinner->setPixmap(wsSpinnerPixmap(32, _spinAngle, QColor(ws::primary), devicePixelRatioF()));

    auto *failed = new QWidget(_pages);
    auto *failedLayout = new QVBoxLayout(failed);
    failedLayout->setContentsMargins(24, 24, 24, 24);
    _error = new QLabel(failed);
    _error->setObjectName(QStringLiteral("settingsError"));
    _error->setWordWrap(true);
    _error->setAlignment(Qt::AlignCenter);
    _error->setFont(wsFont(14, QFont::DemiBold));
    _error->setStyleSheet(QStringLiteral("color: #F44336;"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failedLayout->addWidget(_error, 0, Qt::AlignCenter);
    _pages->addWidget(failed);

    _pages->addWidget(buildForm());

    // Texts are set before the listeners are added; showState() then picks the first page from the
    // provider's current state.
    retranslate();
    _registry.listen(l10nProvider, this, [this] { retranslate(); });
    _registry.listen(settingsProvider, this, [this] { showState(); });
    showState();
}

QWidget *SettingsPanel::buildForm()
{
    auto *page = new QWidget(_pages);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(14);

    auto *scroll = new FormScrollArea(page);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pageLayout->addWidget(scroll, 1);

    auto *form = new QWidget;
    auto *layout = new QVBoxLayout(form);
    // The right margin keeps the fields clear of the scroll bar.
    layout->setContentsMargins(2, 2, kScrollGutter, 4);
    layout->setSpacing(0);

    // Equal stretch, together with captioned()'s ignored width, splits each row in two halves.
    auto pair = [](QWidget *left, QWidget *right) {
        auto *row = new QHBoxLayout;
        row->setSpacing(kRowSpacing);
        row->addWidget(left, 1);
        row->addWidget(right, 1);
        return row;
    };
    auto number = [form](const char *name) {
        auto *edit = new QLineEdit(form);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setFont(wsFont(14));
        // A numeric keypad where there is one; typing stays free, Save falls back on bad text.
        edit->setInputMethodHints(Qt::ImhDigitsOnly);
        return edit;
    };
    // Every section but the first gets 24 px above its title.
    auto section = [this, form, layout](const char *key, bool first) {
        if (!first) layout->addSpacing(24);
        layout->addWidget(sectionTitle(form, key));
        layout->addSpacing(10);
    };

    // Each preset shows its label and stores its id as the value saved.
    QList<Choice> presets;
    for (const MediaPreset &preset : MediaPreset::all()) presets.append({preset.label(), preset.id});

    section("settings.section.capture", true);
    _threshold = number("settingsThreshold");
    _photoLimit = number("settingsPhotoLimit");
    layout->addLayout(pair(captioned(form, _threshold, "settings.threshold"),
                           captioned(form, _photoLimit, "settings.photo_limit")));
    layout->addSpacing(12);
    _recording = number("settingsRecording");
    layout->addWidget(captioned(form, _recording, "settings.recording"));
    layout->addSpacing(12);
    _stableReadings = number("settingsStableReadings");
    _stableTolerance = number("settingsStableTolerance");
    // Replaces the digits-only hint, because the tolerance is a decimal.
    _stableTolerance->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    layout->addLayout(pair(captioned(form, _stableReadings, "settings.stable_readings"),
                           captioned(form, _stableTolerance, "settings.stable_tolerance")));
    layout->addSpacing(12);
    _autoApplyWeight = new SettingsSwitchRow("settingsAutoApplyWeight", true, form);
    layout->addWidget(_autoApplyWeight);

    section("settings.section.media", false);
    _photoRes = addChoice(form, "settingsPhotoRes", presets, &_photoResValue);
    _videoRes = addChoice(form, "settingsVideoRes", presets, &_videoResValue);
    layout->addLayout(pair(captioned(form, _photoRes, "settings.photo_res"),
                           captioned(form, _videoRes, "settings.video_res")));
    layout->addSpacing(12);
    _recordAudio = new SettingsSwitchRow("settingsRecordAudio", false, form);
    layout->addWidget(_recordAudio);

    section("settings.section.locale", false);
    _aiLang = addChoice(form, "settingsAiLang",
                        {{QStringLiteral("中文"), QStringLiteral("zh")}, {QStringLiteral("English"), QStringLiteral("en")}},
                        &_aiLangValue);
    _language = addChoice(form, "settingsLanguage",
                          {{QStringLiteral("中文"), QStringLiteral("cn")},
                           {QStringLiteral("English"), QStringLiteral("en")},
                           {QStringLiteral("Español (MX)"), QStringLiteral("es-MX")}},
                          &_languageValue);
    layout->addLayout(pair(captioned(form, _aiLang, "settings.ai_lang"),
                           captioned(form, _language, "settings.language")));
    layout->addSpacing(12);
    _weightUnit = addChoice(form, "settingsWeightUnit",
                            {{QStringLiteral("lb"), QStringLiteral("lb")}, {QStringLiteral("kg"), QStringLiteral("kg")}},
                            &_weightUnitValue);
    _currency = addChoice(form, "settingsCurrency",
                          {{QStringLiteral("USD"), QStringLiteral("USD")}, {QStringLiteral("CNY"), QStringLiteral("CNY")}},
                          &_currencyValue);
    layout->addLayout(pair(captioned(form, _weightUnit, "settings.weight_unit"),
                           captioned(form, _currency, "settings.currency")));

    section("settings.section.publishing", false);
    _uploadsPerStore = number("settingsUploadsPerStore");
    layout->addWidget(captioned(form, _uploadsPerStore, "settings.uploads_per_store"));

    section("settings.section.updates", false);
    _autoDownload = new SettingsSwitchRow("settingsAutoDownload", true, form);
    // Checked before loading so it matches the draft's default; fillOnce sets the stored value.
    _autoDownload->toggle()->setChecked(true);
    layout->addWidget(_autoDownload);

    // Its own buttons: where the catalogue lives is not part of Save.
    section("settings.section.catalogue", false);
    // Empty test limits, the same as the form's default.
    auto *catalogue = new CatalogueServerForm(_registry, {}, form);
    // After a switch, the snack bar goes on the window and the pop-up holding this panel closes.
    connect(catalogue, &CatalogueServerForm::switched, this, [this](const QString &message) {
        showSnackBar(window(), message);
        closeWsPopupOf(this);
    });
    layout->addWidget(catalogue);
    layout->addStretch(1);
    scroll->setWidget(form);

    // A rule over the button when the form runs under it, so the cut edge looks intended.
    auto *rule = new QWidget(page);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
    rule->hide();
    pageLayout->addWidget(rule);
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(2, 0, kScrollGutter, 0);
    QScrollBar *bar = scroll->verticalScrollBar();
    // The range maximum is above 0 only when the form overflows, which shows the rule; with a
    // scroll bar whose hint is 8 px wide, Save's right margin becomes 18 instead of 10.
    connect(bar, &QScrollBar::rangeChanged, this, [rule, bottom, bar](int, int maximum) {
        rule->setVisible(maximum > 0);
        // The button keeps the fields' right edge whether the scroll bar shows or not.
        bottom->setContentsMargins(2, 0, kScrollGutter + (maximum > 0 ? bar->sizeHint().width() : 0), 0);
    });
    _save = new WsActionButton(QString(), WsActionTone::blue, page);
    _save->setObjectName(QStringLiteral("settingsSave"));
    // save() ignores clicks while a save is under way.
    _save->setAction([this] { runDetached(save(), QStringLiteral("settings save")); });
    bottom->addWidget(_save, 1);
    pageLayout->addLayout(bottom);
    return page;
}

// value points at one of the panel's own string fields, so the pointer outlives the combo and its
// handler.
QComboBox *SettingsPanel::addChoice(QWidget *parent, const char *name, const QList<Choice> &choices, QString *value)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setFont(wsFont(14));
    combo->setCursor(Qt::PointingHandCursor);
    // Width comes from at least six characters rather than from the longest item, so paired combos
    // can share a row.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(6);
    for (const Choice &choice : choices) combo->addItem(choice.text, choice.value);
    // Selecting before the connection is made means the initial selection cannot write back to
    // value.
    selectValue(combo, *value);
    connect(combo, &QComboBox::currentIndexChanged, this, [combo, value](int index) {
        // Index -1 only means the held value is not in the list; it stays.
        if (index >= 0) *value = combo->itemData(index).toString();
    });
    return combo;
}

// Reparents the field into a captioned box and records the caption, field and key so retranslate()
// can set the caption and the accessible name.
QWidget *SettingsPanel::captioned(QWidget *parent, QWidget *field, const char *key)
{
    auto *box = new QWidget(parent);
    // Paired fields split the row evenly whatever their contents.
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto *caption = new QLabel(box);
    caption->setFont(wsFont(12, QFont::DemiBold));
    caption->setProperty("wsSecondary", true);
    caption->setBuddy(field);
    layout->addWidget(caption);
    field->setParent(box);
    layout->addWidget(field);
    _fields.append({caption, field, key});
    return box;
}

// Records the title with its key so retranslate() can set and reset its text.
QLabel *SettingsPanel::sectionTitle(QWidget *parent, const char *key)
{
    auto *title = new QLabel(parent);
    title->setFont(wsFont(15, QFont::Bold));
    _sections.append({title, key});
    return title;
}

void SettingsPanel::showState()
{
    // Called on every provider change: an error shows the failed page, no value yet shows the
    // spinner, and a value shows the form.
    const AsyncValue<AppSettings> state = _registry.read(settingsProvider);
    if (state.hasError()) {
        // Kept so retranslate() can re-render the message in a new language.
        _loadError = state.error();
        _error->setText(preferenceAwareFailureText(_loadError, _registry.read(l10nProvider)));
        _spin.stop();
        _pages->setCurrentIndex(1);
        return;
    }
    _loadError = nullptr;
    if (!state.hasValue()) {
        _pages->setCurrentIndex(0);
        _spin.start();
        return;
    }
    _spin.stop();
    _pages->setCurrentIndex(2);
    // _fillPending stops provider updates that arrive before the timer fires from scheduling a
    // second fill; fillOnce also checks _loaded.
    if (!_loaded && !_fillPending) {
        _fillPending = true;
        // Filled after the form has been shown once, as the operator will see it.
        QTimer::singleShot(0, this, [this] {
            _fillPending = false;
            fillOnce();
        });
    }
}

void SettingsPanel::fillOnce()
{
    // The state is read again because it may have changed between scheduling and firing.
    if (_loaded) return;
    const AsyncValue<AppSettings> state = _registry.read(settingsProvider);
    if (!state.hasValue()) return;
    const AppSettings &s = state.value();
    _threshold->setText(QString::number(s.changeThresholdG));
    _photoLimit->setText(QString::number(s.photoLimit));
    _recording->setText(QString::number(s.recordingDurationSec));
    _stableReadings->setText(QString::number(s.stableReadings));
    _stableTolerance->setText(QString::number(s.stableToleranceLb));
    _autoApplyWeight->toggle()->setChecked(s.autoApplyStableWeight);
    // Pairs of pointers, so the list can be built before the strings are assigned below.
    const QList<QPair<QComboBox *, QString *>> choices{
        {_photoRes, &_photoResValue}, {_videoRes, &_videoResValue},     {_aiLang, &_aiLangValue},
        {_language, &_languageValue}, {_weightUnit, &_weightUnitValue}, {_currency, &_currencyValue}};
    _photoResValue = s.photoResolution;
    _videoResValue = s.videoResolution;
    _aiLangValue = s.aiRecognizeLang;
    _languageValue = s.language;
    _weightUnitValue = s.weightUnit;
    _currencyValue = s.currency;
    // Each found value fires the combo handler, which writes back the same string; a value missing
    // from the list shows an empty box but stays held.
    for (const auto &[combo, value] : choices) selectValue(combo, *value);
    _recordAudio->toggle()->setChecked(s.recordAudio);
    _uploadsPerStore->setText(QString::number(s.uploadsPerStore));
    _autoDownload->toggle()->setChecked(s.autoDownloadUpdates);
    // From here on, provider updates only switch pages and never refill the fields.
    _loaded = true;
}

void SettingsPanel::retranslate()
{
    // Every recorded section title and field caption is re-read by key, so adding a field through
    // captioned() is enough for it to be translated.
    const L10n l10n = _registry.read(l10nProvider);
    for (const auto &[label, key] : _sections) label->setText(l10n.t(QString::fromLatin1(key)));
    for (const Field &field : _fields) {
        const QString text = l10n.t(QString::fromLatin1(field.key));
        field.caption->setText(text);
        field.widget->setAccessibleName(text);
    }
    _recordAudio->setTexts(l10n.t(QStringLiteral("settings.record_audio")));
    _autoApplyWeight->setTexts(l10n.t(QStringLiteral("settings.auto_apply_weight")),
                               l10n.t(QStringLiteral("settings.auto_apply_weight_hint")));
    _autoDownload->setTexts(l10n.t(QStringLiteral("settings.auto_download_updates")),
                            l10n.t(QStringLiteral("settings.auto_download_updates_hint")));
    _save->setText(l10n.t(QStringLiteral("settings.save")));
    // Only while a load error is held; clearing it in showState() stops this.
    if (_loadError) _error->setText(preferenceAwareFailureText(_loadError, l10n));
}

void SettingsPanel::setSaving(bool saving)
{
    _saving = saving;
    _save->setEnabled(!saving);
}

QCoro::Task<> SettingsPanel::save()
{
    // A second Save during a save does nothing; the button is also disabled.
    if (_saving) co_return;
    QPointer<SettingsPanel> self(this);
    // The registry reference is taken so the code after the awaits never reads the panel's
    // members; the widget is touched only behind self.
    AppRegistry &registry = _registry;
    // The values as they are when Save is pressed; typing during the save does not leak in.
    const SettingsDraft draft{
        .threshold = _threshold->text(),
        .photoLimit = _photoLimit->text(),
        .recording = _recording->text(),
        .stableReadings = _stableReadings->text(),
        .stableTolerance = _stableTolerance->text(),
        .autoApplyStableWeight = _autoApplyWeight->toggle()->isChecked(),
        .photoResolution = _photoResValue,
        .videoResolution = _videoResValue,
        .aiRecognizeLang = _aiLangValue,
        .language = _languageValue,
        .weightUnit = _weightUnitValue,
        .currency = _currencyValue,
        .recordAudio = _recordAudio->toggle()->isChecked(),
        .uploadsPerStore = _uploadsPerStore->text(),
        .autoDownloadUpdates = _autoDownload->toggle()->isChecked(),
    };
    setSaving(true);
    std::exception_ptr failure;
    try {
        // Waits for the settings if they are still loading and applies the draft on top of them;
        // an error here or in saving is caught below.
        const AppSettings current = co_await registry.future(settingsProvider);
        const AppSettings next = applyDraft(current, draft);
        const std::shared_ptr<SettingsService> service = registry.read(settingsServiceProvider);
        co_await service->save(next);
        // The scale service gets the new threshold and stability rule straight away; invalidating
        // the provider then makes listeners, showState() among them, read the settings again.
        registry.read(scaleServiceProvider)->setThresholdGrams(next.changeThresholdG);
        registry.read(scaleServiceProvider)->setStability(next.stabilityRule());
        registry.invalidate(settingsProvider);
    } catch (...) {
        failure = std::current_exception();
    }
    const L10n l10n = registry.read(l10nProvider);
    const std::shared_ptr<AppLogService> log = registry.read(appLogProvider);
    // The outcome is always logged; the snack bar and the button reset happen only if the panel
    // still exists.
    if (failure) {
        const QString message = preferenceAwareFailureText(failure, l10n);
        log->error(message);
        if (self) showSnackBar(self, message);
    } else {
        const QString message = l10n.t(QStringLiteral("settings.saved"));
        log->info(message);
        if (self) showSnackBar(self, message);
    }
    if (self) self->setSaving(false);
}

QCoro::Task<> showSettingsPopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    // The panel is created for this pop-up; its catalogue form closes the pop-up after a switch.
    co_await showWsPopup(anchor, new SettingsPanel(registry), l10n.t(QStringLiteral("settings.title")),
                         {.iconName = QStringLiteral("settings_outlined"), .maxWidth = 600, .fitContent = true});
}

} // namespace qm
