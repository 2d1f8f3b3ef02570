#pragma once

#include <QString>

#include <exception>

namespace qm {

// The name a camera is shown with: a device-path suffix in angle brackets is left out.
QString cameraDisplayName(const QString &name);
// Generic "USB Camera" devices often refuse to record; they are tried last for video.
bool cameraLikelyBlocksRecording(const QString &name);
// Order of cameras for recording, lower first.
int cameraRecordingPreference(const QString &name);
// The recording error a camera gives when it cannot record in the asked media type.
bool isCameraRecordMediaTypeError(const QString &errorText);
bool isCameraRecordMediaTypeError(std::exception_ptr error);

} // namespace qm
