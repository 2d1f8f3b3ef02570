#pragma once

#include "services/weight_settler.h"

#include <QLocale>
#include <QtGlobal>
#include <QString>

#include <climits>
#include <optional>

namespace qm {

struct AppSettingsChanges;

// The whole numbers a numeric setting accepts; anything else stands for its default.
struct SettingRange {
    qint64 min;
    qint64 max;
    constexpr bool contains(qint64 value) const { return value >= min && value <= max; }
};

// The operator's preferences; an immutable snapshot, changed through copyWith.
struct AppSettings {
    int changeThresholdG = 5;
    // A stable weight: this many readings in a row within the tolerance (pounds).
    int stableReadings = StabilityRule::kDefaultReadings;
    double stableToleranceLb = StabilityRule::kDefaultToleranceLb;
    // Each new stable weight goes to the form without pressing Weighing.
    bool autoApplyStableWeight = false;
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
    // The workstation's "Video (Optional)" tick: publish the clip along with the photos.
    bool includeVideo = false;
    // Uploads the publish queue runs at a time for one store.
    int uploadsPerStore = 2;
    bool autoDownloadUpdates = true;

    static constexpr SettingRange changeThresholdRange{0, 10'000};
    static constexpr SettingRange stableReadingsRange{2, 50};
    static constexpr double stableToleranceMaxLb = 1.0;
    static constexpr SettingRange photoLimitRange{1, 99};
    static constexpr SettingRange recordingDurationRange{1, 600};
    static constexpr SettingRange uploadsPerStoreRange{1, 4};
    // Any whole number of quarter turns; only its remainder by four is kept.
    static constexpr SettingRange rotateTurnsRange{INT_MIN, INT_MAX};

    AppSettings copyWith(const AppSettingsChanges &changes) const;
    StabilityRule stabilityRule() const { return {stableReadings, stableToleranceLb}; }

    friend bool operator==(const AppSettings &, const AppSettings &) = default;
};

// Named optional values for AppSettings::copyWith: s.copyWith({.language = "en"}).
struct AppSettingsChanges {
    std::optional<int> changeThresholdG;
    std::optional<int> stableReadings;
    std::optional<double> stableToleranceLb;
    std::optional<bool> autoApplyStableWeight;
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
    std::optional<bool> includeVideo;
    std::optional<int> uploadsPerStore;
    std::optional<bool> autoDownloadUpdates;
};

} // namespace qm
