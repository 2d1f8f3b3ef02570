/*
 * Maps each AppSettings field to its own preference key, in both directions. load reads every key
 * through a typed reader (readInt, readDouble, readText, readBool) that checks the stored JSON
 * type and range; a value that does not fit is logged through fellBack and replaced by the field's
 * default, and the other fields are unaffected. save writes every field back under the same keys
 * and in the same order. Rotation values are reduced to quarter turns on both read and write.
 * Media resolutions are passed through MediaPreset::byId before they reach the settings. The
 * interface and AI-recognition language defaults come from the system locale.
 */
#include "services/settings_service.h"

#include "core/api_error.h"
#include "core/local_prefs.h"
#include "core/media_presets.h"

#include <QJsonValue>
#include <QLoggingCategory>

#include <cmath>

namespace qm {
namespace {

// These strings are the names in the preference store: renaming one makes load find that key
// absent and return the setting's default.
const QString kThreshold = QStringLiteral("qm_change_threshold_g");
const QString kStableReadings = QStringLiteral("qm_stable_readings");
const QString kStableTolerance = QStringLiteral("qm_stable_tolerance_lb");
const QString kAutoApplyWeight = QStringLiteral("qm_auto_apply_stable_weight");
const QString kPhotoLimit = QStringLiteral("qm_photo_limit");
const QString kRecording = QStringLiteral("qm_recording_duration_sec");
const QString kWeightUnit = QStringLiteral("qm_weight_unit");
const QString kCurrency = QStringLiteral("qm_currency");
const QString kLanguage = QStringLiteral("qm_language");
const QString kAiLang = QStringLiteral("qm_ai_recognize_lang");
const QString kSerialPort = QStringLiteral("qm_serial_port");
const QString kCameraId = QStringLiteral("qm_camera_id");
const QString kVideoCameraId = QStringLiteral("qm_video_camera_id");
const QString kPhotoRes = QStringLiteral("qm_photo_resolution");
const QString kVideoRes = QStringLiteral("qm_video_resolution");
const QString kPhotoRotate = QStringLiteral("qm_photo_rotate_turns");
const QString kVideoRotate = QStringLiteral("qm_video_rotate_turns");
const QString kRecordAudio = QStringLiteral("qm_record_audio");
const QString kIncludeVideo = QStringLiteral("qm_include_video");
const QString kUploadsPerStore = QStringLiteral("qm_uploads_per_store");
const QString kAutoDownload = QStringLiteral("qm_auto_download_updates");

Q_LOGGING_CATEGORY(lcSettings, "quillmar.settings")

// A stored value the setting cannot take is left in the file (the next save replaces it) and
// read as the default, so that one bad value blocks neither the panel nor the other settings.
void fellBack(const QString &key, const QJsonValue &stored, const char *expected, const QString &fallback)
{
    // Doubles are printed with 17 significant digits so the logged value is exactly the stored
    // one, e.g. 2.0000000000000004 is not shown as 2.
    const QString shown = stored.isDouble() ? QString::number(stored.toDouble(), 'g', 17) : jsonText(stored);
    qCWarning(lcSettings).noquote() << "preference" << key << "holds" << shown << "instead of" << expected
                                    << "- using" << fallback;
}

// An absent key returns the fallback without a warning; only a present value that does not fit is
// logged. With a range of 1 to 10: a stored 3 gives 3, 3.5 fails the whole-number test, 12 fails
// the range test, and the string "3" becomes NaN; each of the last three returns the fallback.
int readInt(const PreferenceStore &store, const QString &key, int fallback, SettingRange range)
{
    const auto v = store.value(key);
    if (!v) return fallback;
    // Doubles carry every JSON number; a fraction, NaN, an infinity or a value that would wrap
    // around an int (1e12 became a negative photo limit) is out of range.
    const double d = v->isDouble() ? v->toDouble() : qQNaN();
    // NaN fails every comparison, so the negated range test also catches non-numbers and NaN.
    // Infinities fall outside any int range.
    if (!(d >= double(range.min) && d <= double(range.max)) || d != std::floor(d)) {
        const QString expected = QStringLiteral("a whole number from %1 to %2").arg(range.min).arg(range.max);
        fellBack(key, *v, qPrintable(expected), QString::number(fallback));
        return fallback;
    }
    // The checks above guarantee a whole number within an int range, so this cast is exact.
    return int(d);
}

// Both bounds are inclusive, and fractions are allowed. NaN and infinities fail the same negated
// comparison as in readInt.
double readDouble(const PreferenceStore &store, const QString &key, double fallback, double min, double max)
{
    const auto v = store.value(key);
    if (!v) return fallback;
    const double d = v->isDouble() ? v->toDouble() : qQNaN();
    if (!(d >= min && d <= max)) {
        const QString expected = QStringLiteral("a number from %1 to %2").arg(min).arg(max);
        fellBack(key, *v, qPrintable(expected), QString::number(fallback));
        return fallback;
    }
    return d;
}

// Any JSON string is accepted as it stands, including an empty one. No list of allowed values is
// checked here.
QString readText(const PreferenceStore &store, const QString &key, const QString &fallback)
{
    const auto v = store.value(key);
    if (!v) return fallback;
    if (!v->isString()) {
        fellBack(key, *v, "a text", QLatin1Char('"') + fallback + QLatin1Char('"'));
        return fallback;
    }
    return v->toString();
}

// Only JSON true or false is accepted; a stored 1 or the string "true" reads as the fallback.
bool readBool(const PreferenceStore &store, const QString &key, bool fallback)
{
    const auto v = store.value(key);
    if (!v) return fallback;
    if (!v->isBool()) {
        fellBack(key, *v, "true or false", fallback ? QStringLiteral("true") : QStringLiteral("false"));
        return fallback;
    }
    return v->toBool();
}

// Keeps the two lowest bits, so -1 reads as 3 and 5 as 1.
int quarterTurns(int turns)
{
    return turns & 3;
}

} // namespace

// Delegates to the store-taking constructor with the process-wide LocalPrefs store.
SettingsService::SettingsService() : SettingsService(LocalPrefs::instance().store()) {}

// Only a reference is kept, so the store must outlive the service.
SettingsService::SettingsService(PreferenceStore &store) : _store(store) {}

QCoro::Task<AppSettings> SettingsService::load() const
{
    // A default-constructed AppSettings serves only as the source of each field's default, so the
    // defaults are defined in one place.
    const AppSettings d;
    AppSettings s;
    s.changeThresholdG = readInt(_store, kThreshold, d.changeThresholdG, AppSettings::changeThresholdRange);
    s.stableReadings = readInt(_store, kStableReadings, d.stableReadings, AppSettings::stableReadingsRange);
    s.stableToleranceLb = readDouble(_store, kStableTolerance, d.stableToleranceLb, 0, AppSettings::stableToleranceMaxLb);
    s.autoApplyStableWeight = readBool(_store, kAutoApplyWeight, d.autoApplyStableWeight);
    s.photoLimit = readInt(_store, kPhotoLimit, d.photoLimit, AppSettings::photoLimitRange);
    s.recordingDurationSec = readInt(_store, kRecording, d.recordingDurationSec, AppSettings::recordingDurationRange);
    s.weightUnit = readText(_store, kWeightUnit, d.weightUnit);
    s.currency = readText(_store, kCurrency, d.currency);
    // Language defaults follow the system; computed here because the keys may be absent.
    s.language = readText(_store, kLanguage, defaultLanguageFromSystem());
    // This default comes from the system locale, not from the language just read. A stored "en" on
    // a Chinese system therefore still defaults the AI language to "zh".
    s.aiRecognizeLang = readText(_store, kAiLang, defaultAiLangFromSystem());
    // Port and camera ids default to empty text.
    s.serialPort = readText(_store, kSerialPort, {});
    s.cameraId = readText(_store, kCameraId, {});
    s.videoCameraId = readText(_store, kVideoCameraId, {});
    // The stored text is not used directly: s holds the id of whatever preset byId returns for it,
    // including for an empty or absent key.
    s.photoResolution = MediaPreset::byId(readText(_store, kPhotoRes, {})).id;
    s.videoResolution = MediaPreset::byId(readText(_store, kVideoRes, {})).id;
    // readInt checks the raw stored value against rotateTurnsRange first; quarterTurns then maps
    // the accepted value into 0 to 3.
    s.photoRotateTurns = quarterTurns(readInt(_store, kPhotoRotate, 0, AppSettings::rotateTurnsRange));
    s.videoRotateTurns = quarterTurns(readInt(_store, kVideoRotate, 0, AppSettings::rotateTurnsRange));
    s.recordAudio = readBool(_store, kRecordAudio, d.recordAudio);
    s.includeVideo = readBool(_store, kIncludeVideo, d.includeVideo);
    s.uploadsPerStore = readInt(_store, kUploadsPerStore, d.uploadsPerStore, AppSettings::uploadsPerStoreRange);
    s.autoDownloadUpdates = readBool(_store, kAutoDownload, d.autoDownloadUpdates);
    co_return s;
}

// Fields are written in the same order in which load reads them.
QCoro::Task<> SettingsService::save(AppSettings s) const
{
    // One key after another, in field order; a failing write stops the rest.
    _store.setValue(kThreshold, s.changeThresholdG);
    _store.setValue(kStableReadings, s.stableReadings);
    _store.setValue(kStableTolerance, s.stableToleranceLb);
    _store.setValue(kAutoApplyWeight, s.autoApplyStableWeight);
    _store.setValue(kPhotoLimit, s.photoLimit);
    _store.setValue(kRecording, s.recordingDurationSec);
    _store.setValue(kWeightUnit, s.weightUnit);
    _store.setValue(kCurrency, s.currency);
    _store.setValue(kLanguage, s.language);
    _store.setValue(kAiLang, s.aiRecognizeLang);
    _store.setValue(kSerialPort, s.serialPort);
    _store.setValue(kCameraId, s.cameraId);
    _store.setValue(kVideoCameraId, s.videoCameraId);
    _store.setValue(kPhotoRes, s.photoResolution);
    _store.setValue(kVideoRes, s.videoResolution);
    // Rotations are reduced before writing, so an in-memory -1 is stored as 3, inside 0 to 3.
    _store.setValue(kPhotoRotate, quarterTurns(s.photoRotateTurns));
    _store.setValue(kVideoRotate, quarterTurns(s.videoRotateTurns));
    _store.setValue(kRecordAudio, s.recordAudio);
    _store.setValue(kIncludeVideo, s.includeVideo);
    _store.setValue(kUploadsPerStore, s.uploadsPerStore);
    _store.setValue(kAutoDownload, s.autoDownloadUpdates);
    co_return;
}

QString SettingsService::defaultLanguageFromLocale(const QLocale &locale)
{
    // The ISO language code of the locale is used, with the country ignored. For example, Chinese
    // in Taiwan gives "zh" and then "cn", Spanish in Argentina gives "es-MX", and French gives
    // "en".
    const QString code = QLocale::languageToCode(locale.language()).toLower();
    if (code == QLatin1String("zh")) return QStringLiteral("cn");
    if (code == QLatin1String("es")) return QStringLiteral("es-MX");
    return QStringLiteral("en");
}

QString SettingsService::defaultLanguageFromSystem()
{
    return defaultLanguageFromLocale(QLocale::system());
}

QString SettingsService::defaultAiLangFromLocale(const QLocale &locale)
{
    // Only a Chinese interface default maps to "zh"; a Spanish system gets "en" here.
    return defaultLanguageFromLocale(locale) == QLatin1String("cn") ? QStringLiteral("zh")
                                                                     : QStringLiteral("en");
}

QString SettingsService::defaultAiLangFromSystem()
{
    return defaultAiLangFromLocale(QLocale::system());
}

} // namespace qm
