/*
 * Maps a count of clockwise quarter turns to an ffmpeg filter or a rotated still image.
 */
#include "core/camera_orientation.h"

#include <QTransform>

namespace qm {

int effectivePreviewTurns(int turns)
{
    // A bitwise AND on two's-complement values keeps the residue, so -1 gives 3 and 5 gives 1.
    return turns & 3;
}

std::optional<QString> ffmpegOrientationVf(int turns)
{
    switch (effectivePreviewTurns(turns)) {
    case 1: return QStringLiteral("transpose=1");
    case 2: return QStringLiteral("hflip,vflip");
    case 3: return QStringLiteral("transpose=2");
    default: return std::nullopt;
    }
}

QImage correctCaptureOrientation(const QImage &image, int turns)
{
    const int effective = effectivePreviewTurns(turns);
    if (effective == 0) return image;
    return image.transformed(QTransform().rotate(90.0 * effective));
}

} // namespace qm
