/*
 * Chooses which of a camera's formats to stream for a quality level, and formats a format for the
 * log. Each quality level caps the pixel count. Within the cap, formats are ranked by smoothness,
 * then area, then frame rate, then compression.
 */
#include "platform/camera_format_choice.h"

#include <tuple>

namespace qm {

namespace {

constexpr double kSmoothFps = 25;

// The threshold is 24.5. Example: 24.99 fps raw counts as smooth, while 15 fps raw does not.
bool isSmooth(const CameraFormatOption &format)
{
    // A little under 25: cameras announce 24.99 or 29.97.
    return format.compressed || format.maxFps >= kSmoothFps - 0.5;
}

} // namespace

QSize largestStreamFor(CameraQuality quality)
{
    switch (quality) {
    case CameraQuality::low: return QSize(640, 480);
    case CameraQuality::medium: return QSize(1280, 720);
    case CameraQuality::high:
    case CameraQuality::veryHigh: return QSize(1920, 1080);
    }
    // Reached only for a value outside the enum's listed members.
    return QSize(1920, 1080);
}

std::optional<qsizetype> chooseCameraFormat(const QList<CameraFormatOption> &formats, CameraQuality quality)
{
    const QSize limit = largestStreamFor(quality);
    const qint64 limitPixels = qint64(limit.width()) * limit.height();
    std::optional<qsizetype> best;
    // The tuple compares left to right. Example: at high, a 1280x720 MJPEG at 30 fps beats a
    // 1920x1080 YUYV at 5 fps, because smoothness is ranked before size.
    const auto rank = [](const CameraFormatOption &f) {
        return std::tuple(isSmooth(f), qint64(f.size.width()) * f.size.height(), f.maxFps, f.compressed);
    };
    for (qsizetype i = 0; i < formats.size(); ++i) {
        const CameraFormatOption &format = formats.at(i);
        if (format.size.isEmpty()) continue;
        if (qint64(format.size.width()) * format.size.height() > limitPixels) continue;
        // The strict comparison keeps the earliest of equally ranked formats.
        if (!best || rank(format) > rank(formats.at(*best))) best = i;
    }
    return best;
}

QString describeCameraFormat(const CameraFormatOption &format)
{
    const QString kind = !format.pixelFormat.isEmpty() ? format.pixelFormat
                         : format.compressed             ? QStringLiteral("compressed")
                                                         : QStringLiteral("raw");
    // 'g' with precision 4 prints 29.97 as "29.97" and 30 as "30".
    return QStringLiteral("%1x%2 %3 %4 fps").arg(format.size.width()).arg(format.size.height()).arg(kind).arg(format.maxFps, 0, 'g', 4);
}

} // namespace qm
