#include "services/settings_service.h"

#include "core/local_prefs.h"
#include "core/media_presets.h"

#include <QJsonValue>

namespace qm {
namespace {

const QString kThreshold = QStringLiteral("qm_change_threshold_g");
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
const QString kAutoDownload = QStringLiteral("qm_auto_download_updates");

[[noreturn]] void wrongType(const QString &key, const char *expected)
{
    throw SettingsTypeError(key.toStdString() + " is not " + expected);
}

bool isInteger(const QJsonValue &v)
{
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    return d == double(qint64(d));
}

int readInt(const PreferenceStore &store, const QString &key, int fallback)
{
    const auto v = store.value(key);
    if (!v) return fallback;
    if (!isInteger(*v)) wrongType(key, "an integer");
    return int(v->toInteger());
}

QString readText(const PreferenceStore &store, const QString &key, const QString &fallback)
{
    const auto v = store.value(key);
    if (!v) return fallback;
    if (!v->isString()) wrongType(key, "a text");
    return v->toString();
}

bool readBool(const PreferenceStore &store, const QString &key, bool fallback)
{
    const auto v = store.value(key);
    if (!v) return fallback;
    if (!v->isBool()) wrongType(key, "a boolean");
    return v->toBool();
}

// Keeps the two lowest bits, so -1 reads as 3 and 5 as 1.
int quarterTurns(int turns)
{
    return turns & 3;
}

} // namespace

SettingsService::SettingsService() : SettingsService(LocalPrefs::instance().store()) {}

SettingsService::SettingsService(PreferenceStore &store) : _store(store) {}

QCoro::Task<AppSettings> SettingsService::load() const
{
    // Language defaults are computed only when their keys are absent.
    const auto storedLanguage = _store.value(kLanguage);
    const auto storedAiLang = _store.value(kAiLang);

    AppSettings s;
    s.changeThresholdG = readInt(_store, kThreshold, 5);
    s.photoLimit = readInt(_store, kPhotoLimit, 1);
    s.recordingDurationSec = readInt(_store, kRecording, 10);
    s.weightUnit = readText(_store, kWeightUnit, QStringLiteral("lb"));
    s.currency = readText(_store, kCurrency, QStringLiteral("USD"));
    s.language = storedLanguage ? readText(_store, kLanguage, {}) : defaultLanguageFromSystem();
    s.aiRecognizeLang = storedAiLang ? readText(_store, kAiLang, {}) : defaultAiLangFromSystem();
    s.serialPort = readText(_store, kSerialPort, {});
    s.cameraId = readText(_store, kCameraId, {});
    s.videoCameraId = readText(_store, kVideoCameraId, {});
    s.photoResolution = MediaPreset::byId(readText(_store, kPhotoRes, {})).id;
    s.videoResolution = MediaPreset::byId(readText(_store, kVideoRes, {})).id;
    s.photoRotateTurns = quarterTurns(readInt(_store, kPhotoRotate, 0));
    s.videoRotateTurns = quarterTurns(readInt(_store, kVideoRotate, 0));
    s.recordAudio = readBool(_store, kRecordAudio, false);
    s.autoDownloadUpdates = readBool(_store, kAutoDownload, true);
    co_return s;
}

QCoro::Task<> SettingsService::save(AppSettings s) const
{
    // One key after another, in field order; a failing write stops the rest.
    _store.setValue(kThreshold, s.changeThresholdG);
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
    _store.setValue(kPhotoRotate, quarterTurns(s.photoRotateTurns));
    _store.setValue(kVideoRotate, quarterTurns(s.videoRotateTurns));
    _store.setValue(kRecordAudio, s.recordAudio);
    _store.setValue(kAutoDownload, s.autoDownloadUpdates);
    co_return;
}

QString SettingsService::defaultLanguageFromLocale(const QLocale &locale)
{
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
    return defaultLanguageFromLocale(locale) == QLatin1String("cn") ? QStringLiteral("zh")
                                                                     : QStringLiteral("en");
}

QString SettingsService::defaultAiLangFromSystem()
{
    return defaultAiLangFromLocale(QLocale::system());
}

} // namespace qm
