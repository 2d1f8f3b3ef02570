/*
 * Builds a changed copy of the settings. Each field of AppSettingsChanges that holds a value
 * replaces the matching field, and every other field keeps its current value.
 */
#include "services/app_settings.h"

namespace qm {

AppSettings AppSettings::copyWith(const AppSettingsChanges &c) const
{
    // The receiver is never changed, so it can still be compared with the result through
    // operator==.
    AppSettings s = *this;
    // No range is checked here: a changeThresholdG of -1 is copied as given, despite
    // changeThresholdRange {0, 10'000}, and rotate turns of 5 stay 5 rather than being reduced by
    // four.
    if (c.changeThresholdG) s.changeThresholdG = *c.changeThresholdG;
    if (c.stableReadings) s.stableReadings = *c.stableReadings;
    if (c.stableToleranceLb) s.stableToleranceLb = *c.stableToleranceLb;
    if (c.autoApplyStableWeight) s.autoApplyStableWeight = *c.autoApplyStableWeight;
    if (c.photoLimit) s.photoLimit = *c.photoLimit;
    if (c.recordingDurationSec) s.recordingDurationSec = *c.recordingDurationSec;
    if (c.weightUnit) s.weightUnit = *c.weightUnit;
    if (c.currency) s.currency = *c.currency;
    if (c.language) s.language = *c.language;
    if (c.aiRecognizeLang) s.aiRecognizeLang = *c.aiRecognizeLang;
    if (c.serialPort) s.serialPort = *c.serialPort;
    if (c.cameraId) s.cameraId = *c.cameraId;
    if (c.videoCameraId) s.videoCameraId = *c.videoCameraId;
    if (c.photoResolution) s.photoResolution = *c.photoResolution;
    if (c.videoResolution) s.videoResolution = *c.videoResolution;
    if (c.photoRotateTurns) s.photoRotateTurns = *c.photoRotateTurns;
    if (c.videoRotateTurns) s.videoRotateTurns = *c.videoRotateTurns;
    if (c.recordAudio) s.recordAudio = *c.recordAudio;
    if (c.includeVideo) s.includeVideo = *c.includeVideo;
    if (c.uploadsPerStore) s.uploadsPerStore = *c.uploadsPerStore;
    if (c.autoDownloadUpdates) s.autoDownloadUpdates = *c.autoDownloadUpdates;
    return s;
}

} // namespace qm
