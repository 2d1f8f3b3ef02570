#include "platform/preview_shaper.h"

#include "core/camera_orientation.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qm {
namespace {

QSize turnedSize(QSize size, int turns)
{
    return effectivePreviewTurns(turns) % 2 ? size.transposed() : size;
}

// The output size before the turn; the source size when no target is given.
QSize unturnedOutput(QSize source, PreviewTarget target)
{
    if (target.size.isEmpty()) return source;
    return turnedSize(target.size, target.turns);
}

uchar clampByte(int value)
{
    return uchar(std::clamp(value, 0, 255));
}

// BT.601, in 1/1024 steps; cameras send full range (JPEG) or video range (raw USB streams).
struct YuvToRgb {
    int yScale, yOffset, rv, gu, gv, bu;

    explicit YuvToRgb(bool fullRange)
    {
        if (fullRange) {
            yScale = 1024, yOffset = 0, rv = 1436, gu = 352, gv = 731, bu = 1815;
        } else {
            yScale = 1192, yOffset = 16, rv = 1634, gu = 401, gv = 833, bu = 2066;
        }
    }

    QRgb operator()(int y, int u, int v) const
    {
        const int c = (y - yOffset) * yScale;
        const int d = u - 128;
        const int e = v - 128;
        return qRgb(clampByte((c + rv * e + 512) >> 10), clampByte((c - gu * d - gv * e + 512) >> 10),
                    clampByte((c + bu * d + 512) >> 10));
    }
};

// Where each output column and row samples the crop.
std::vector<int> samplePositions(int from, int length, int count)
{
    std::vector<int> positions(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) positions[size_t(i)] = from + int((qint64(i) * 2 + 1) * length / (qint64(count) * 2));
    return positions;
}

// Sample fetches Y, U and V of source pixel (x, y).
template <class Sample>
QImage convertYuv(QRect crop, QSize out, const YuvToRgb &toRgb, Sample sample)
{
    QImage image(out, QImage::Format_RGB32);
    const std::vector<int> xs = samplePositions(crop.x(), crop.width(), out.width());
    const std::vector<int> ys = samplePositions(crop.y(), crop.height(), out.height());
    for (int row = 0; row < out.height(); ++row) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(row));
        const int y = ys[size_t(row)];
        for (int col = 0; col < out.width(); ++col) {
            int luma = 0, u = 0, v = 0;
            sample(xs[size_t(col)], y, luma, u, v);
            line[col] = toRgb(luma, u, v);
        }
    }
    return image;
}

// The frame converted at `out` size from `crop`, or a null image for pixel layouts this does not know.
QImage convertMapped(const QVideoFrame &frame, QRect crop, QSize out)
{
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    const YuvToRgb toRgb(frame.surfaceFormat().colorRange() == QVideoFrameFormat::ColorRange_Full);
    const uchar *p0 = frame.bits(0);
    const int s0 = frame.bytesPerLine(0);
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12: {
        const bool swapped = format == QVideoFrameFormat::Format_YV12;
        const uchar *pu = frame.bits(swapped ? 2 : 1);
        const uchar *pv = frame.bits(swapped ? 1 : 2);
        const int su = frame.bytesPerLine(swapped ? 2 : 1);
        const int sv = frame.bytesPerLine(swapped ? 1 : 2);
        return convertYuv(crop, out, toRgb, [&](int x, int y, int &luma, int &u, int &v) {
            luma = p0[y * s0 + x];
            u = pu[(y >> 1) * su + (x >> 1)];
            v = pv[(y >> 1) * sv + (x >> 1)];
        });
    }
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21: {
        const uchar *p1 = frame.bits(1);
        const int s1 = frame.bytesPerLine(1);
        const int uAt = format == QVideoFrameFormat::Format_NV12 ? 0 : 1;
        return convertYuv(crop, out, toRgb, [&](int x, int y, int &luma, int &u, int &v) {
            luma = p0[y * s0 + x];
            const uchar *pair = p1 + (y >> 1) * s1 + (x & ~1);
            u = pair[uAt];
            v = pair[1 - uAt];
        });
    }
    case QVideoFrameFormat::Format_YUYV:
    case QVideoFrameFormat::Format_UYVY: {
        // Two pixels per four bytes: Y0 U Y1 V, or U Y0 V Y1.
        const bool yFirst = format == QVideoFrameFormat::Format_YUYV;
        return convertYuv(crop, out, toRgb, [&](int x, int y, int &luma, int &u, int &v) {
            const uchar *pair = p0 + y * s0 + (x & ~1) * 2;
            if (yFirst) {
                luma = pair[(x & 1) * 2];
                u = pair[1];
                v = pair[3];
            } else {
                luma = pair[1 + (x & 1) * 2];
                u = pair[0];
                v = pair[2];
            }
        });
    }
    default: {
        const QImage::Format imageFormat = QVideoFrameFormat::imageFormatFromPixelFormat(format);
        if (imageFormat == QImage::Format_Invalid) return {};
        // A view on the mapped frame; scaled() makes the copy that outlives the mapping.
        const QImage view(p0, frame.width(), frame.height(), s0, imageFormat);
        return view.copy(crop).scaled(out, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    }
}

} // namespace

QRect previewCrop(QSize source, PreviewTarget target)
{
    if (source.isEmpty() || target.size.isEmpty()) return QRect(QPoint(0, 0), source);
    const QSize wanted = turnedSize(target.size, target.turns);
    // The largest centred part of the source with the wanted aspect.
    const double scale = std::min(double(source.width()) / wanted.width(), double(source.height()) / wanted.height());
    const int width = std::clamp(int(std::lround(wanted.width() * scale)), 1, source.width());
    const int height = std::clamp(int(std::lround(wanted.height() * scale)), 1, source.height());
    return {QPoint((source.width() - width) / 2, (source.height() - height) / 2), QSize(width, height)};
}

QImage shapePreview(const QImage &image, PreviewTarget target)
{
    if (image.isNull()) return {};
    const QRect crop = previewCrop(image.size(), target);
    const QSize out = unturnedOutput(crop.size(), target);
    QImage shaped = crop.size() == out && crop == image.rect()
                        ? image
                        : image.copy(crop).scaled(out, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return correctCaptureOrientation(shaped, target.turns);
}

QImage shapePreview(const QVideoFrame &frame, PreviewTarget target)
{
    if (!frame.isValid()) return {};
    const QSize source = frame.size();
    const QRect crop = previewCrop(source, target);
    const QSize out = unturnedOutput(crop.size(), target);
    // Nearest sampling is enough when shrinking; a picture smaller than the box is converted
    // whole and scaled up smoothly instead of showing blocks.
    const bool enlarging = out.width() > crop.width() || out.height() > crop.height();
    QVideoFrame mapped(frame);
    if (!mapped.map(QVideoFrame::ReadOnly)) return {};
    QImage converted = convertMapped(mapped, enlarging ? QRect(QPoint(0, 0), source) : crop,
                                     enlarging ? source : out);
    mapped.unmap();
    if (converted.isNull()) return shapePreview(frame.toImage(), target);
    if (enlarging) return shapePreview(converted, target);
    return correctCaptureOrientation(converted, target.turns);
}

} // namespace qm
