#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace qm {

// Clockwise quarter turns reduced to 0..3; negative counts too (-3 acts as 1).
int effectivePreviewTurns(int turns);
// The ffmpeg video filter that turns a clip upright, or none for no turn.
std::optional<QString> ffmpegOrientationVf(int turns);
// The still image turned clockwise by a quarter per effective turn.
QImage correctCaptureOrientation(const QImage &image, int turns);

} // namespace qm
