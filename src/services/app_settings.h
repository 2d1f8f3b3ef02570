#pragma once

#include <QLocale>
#include <QString>

#include <optional>

namespace qm {

struct AppSettingsChanges;

// The operator's preferences; an immutable snapshot, changed through copyWith.
struct AppSettings {
    int changeThresholdG = 5;
    int photoLimit = 1;
    int recordingDurationSec = 10;
    QString weightUnit = QStringLiteral("lb");
    QString currency = QStringLiteral("USD");
    QString language = QStringLiteral("en");
    QString aiRecognizeLang = QStringLiteral("en");
    QString serialPort;
    QString cameraId;
    QString videoCameraId;
    QString photoResolution = QStringLiteral("640x480");
    QString videoResolution = QStringLiteral("640x480");
    int photoRotateTurns = 0;
    int videoRotateTurns = 0;
    bool recordAudio = false;
    bool autoDownloadUpdates = true;

    AppSettings copyWith(const AppSettingsChanges &changes) const;

    friend bool operator==(const AppSettings &, const AppSettings &) = default;
};

// Named optional values for AppSettings::copyWith: s.copyWith({.language = "en"}).
struct AppSettingsChanges {
    std::optional<int> changeThresholdG;
    std::optional<int> photoLimit;
    std::optional<int> recordingDurationSec;
    std::optional<QString> weightUnit;
    std::optional<QString> currency;
    std::optional<QString> language;
    std::optional<QString> aiRecognizeLang;
    std::optional<QString> serialPort;
    std::optional<QString> cameraId;
    std::optional<QString> videoCameraId;
    std::optional<QString> photoResolution;
    std::optional<QString> videoResolution;
    std::optional<int> photoRotateTurns;
    std::optional<int> videoRotateTurns;
    std::optional<bool> recordAudio;
    std::optional<bool> autoDownloadUpdates;
};

} // namespace qm
