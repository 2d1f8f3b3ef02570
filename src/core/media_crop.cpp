/*
 * Crops images to a preset's aspect ratio around their centre, scales them to the preset size with
 * nearest-neighbour sampling, and encodes them as JPEG at quality 90. presetCropRect chooses the
 * window. orientCropAndResize maps each output pixel back through that window and an optional
 * quarter turn to one source pixel. encodeJpeg90 writes the result without the image's text
 * entries. The two coroutines run decoding, cropping and encoding on a QtConcurrent worker and
 * resume when its future finishes.
 */
#include "core/media_crop.h"

#include "core/camera_orientation.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cmath>
#include <cstring>

namespace qm {
namespace {

// std::lround: halves go away from zero.
int nearest(double value)
{
    // For example, 2.5 gives 3 and -2.5 gives -3.
    return int(std::lround(value));
}

std::optional<QByteArray> cropAndEncode(const QByteArray &encoded, const MediaPreset &preset,
                                        const std::function<QImage(const QImage &)> &upright)
{
    QImage image = QImage::fromData(encoded);
    if (image.isNull()) return std::nullopt;
    // upright is applied before cropping, so the crop window follows the upright picture's
    // proportions.
    if (upright) image = upright(image);
    return encodeJpeg90(cropAndResizeImage(image, preset));
}

} // namespace

QRect presetCropRect(QSize size, const MediaPreset &preset)
{
    const double imageAspect = double(size.width()) / double(size.height());
    const double presetAspect = preset.aspectRatio();
    // Wider than the preset: for a 1000×500 image and a 640×480 preset, the width is round(500 ×
    // 1.333) = 667 and x is round(333 / 2) = 167, so the full height is kept.
    if (imageAspect > presetAspect) {
        const int width = nearest(size.height() * presetAspect);
        const int x = nearest((size.width() - width) / 2.0);
        return QRect(x, 0, width, size.height());
    }
    // Taller than the preset: for a 480×640 image and a 640×480 preset, the height is round(480 /
    // 1.333) = 360 and y is (640 − 360) / 2 = 140.
    if (imageAspect < presetAspect) {
        const int height = nearest(size.width() / presetAspect);
        const int y = nearest((size.height() - height) / 2.0);
        return QRect(0, y, size.width(), height);
    }
    return QRect(QPoint(0, 0), size);
}

QImage cropAndResizeImage(const QImage &image, const MediaPreset &preset)
{
    return orientCropAndResize(image, 0, preset);
}

QImage orientCropAndResize(const QImage &image, int quarterTurns, const MediaPreset &preset)
{
    if (image.isNull()) return {};
    // In a 32-bit format each pixel can be read and written as one QRgb. Alpha is kept when the
    // image has it.
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage from = image.convertToFormat(format);
    // The branches below handle turn values 0, 1, 2 and 3.
    const int turns = effectivePreviewTurns(quarterTurns);
    const int w = from.width();
    const int h = from.height();
    // The turned picture is never built: each output pixel is mapped back through the crop
    // window and the turn to the pixel of the decoded image it shows.
    const QSize turned = turns % 2 ? QSize(h, w) : QSize(w, h);
    const QRect window = presetCropRect(turned, preset);
    QImage to(preset.width, preset.height, format);
    QList<int> columns(preset.width);
    // The index is rounded down, so it stays inside the window. With a window at x 167 and 667
    // wide, output column 639 reads 167 + 639·667/640 = 832. qint64 keeps the product from
    // overflowing int.
    for (int x = 0; x < preset.width; ++x) columns[x] = window.x() + int(qint64(x) * window.width() / preset.width);
    QList<int> rows(preset.height);
    for (int y = 0; y < preset.height; ++y) rows[y] = window.y() + int(qint64(y) * window.height() / preset.height);
    // Strides are counted in pixels because scan lines may be padded beyond width × 4 bytes.
    const auto *pixels = reinterpret_cast<const QRgb *>(from.constBits());
    const qsizetype stride = from.bytesPerLine() / qsizetype(sizeof(QRgb));
    auto *target = reinterpret_cast<QRgb *>(to.bits());
    const qsizetype targetStride = to.bytesPerLine() / qsizetype(sizeof(QRgb));
    if (turns % 2 == 0) {
        for (int y = 0; y < preset.height; ++y) {
            // Half a turn reads the mirrored row backwards.
            const int sy = turns == 0 ? rows[y] : h - 1 - rows[y];
            const QRgb *in = pixels + sy * stride;
            QRgb *out = target + y * targetStride;
            if (turns == 0) {
                for (int x = 0; x < preset.width; ++x) out[x] = in[columns[x]];
            } else {
                // A half turn shows source pixel (w − 1 − column, h − 1 − row).
                for (int x = 0; x < preset.width; ++x) out[x] = in[w - 1 - columns[x]];
            }
        }
        return to;
    }
    // Quarter turns: an output column comes from one source row, so the big picture is read row
    // by row and the small one written column by column.
    for (int x = 0; x < preset.width; ++x) {
        // One turn: turned(rx, ry) = source(ry, h - 1 - rx); three: source(w - 1 - ry, rx).
        const int sy = turns == 1 ? h - 1 - columns[x] : columns[x];
        const QRgb *in = pixels + sy * stride;
        QRgb *out = target + x;
        if (turns == 1) {
            // out steps down one target row per y, filling a single output column.
            for (int y = 0; y < preset.height; ++y) out[y * targetStride] = in[rows[y]];
        } else {
            for (int y = 0; y < preset.height; ++y) out[y * targetStride] = in[w - 1 - rows[y]];
        }
    }
    return to;
}

QByteArray encodeJpeg90(const QImage &image)
{
    // A fresh image carries no text entries, which the writer would otherwise store as comments.
    const QImage plain =
        image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // Copying scan lines into a newly made image carries the pixels but not the source image's
    // text entries.
    QImage bare(plain.size(), plain.format());
    for (int y = 0; y < plain.height(); ++y)
        std::memcpy(bare.scanLine(y), plain.constScanLine(y), size_t(plain.bytesPerLine()));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(bare);
    return bytes;
}

QCoro::Task<std::optional<QByteArray>> orientCropAndEncodeJpeg(QByteArray encoded, int quarterTurns, MediaPreset preset)
{
    // QtConcurrent::run stores the bytes, turns and preset with the task. The lambda therefore
    // works on its own copies while the coroutine is suspended.
    QFuture<std::optional<QByteArray>> work = QtConcurrent::run(
        [](const QByteArray &bytes, int turns, const MediaPreset &p) -> std::optional<QByteArray> {
            const QImage image = QImage::fromData(bytes);
            if (image.isNull()) return std::nullopt;
            return encodeJpeg90(orientCropAndResize(image, turns, p));
        },
        encoded, quarterTurns, preset);
    // The coroutine resumes here when the worker's future finishes.
    std::optional<QByteArray> result = co_await work;
    co_return result;
}

QCoro::Task<std::optional<QByteArray>> cropAndEncodeJpeg(QByteArray encoded, MediaPreset preset,
                                                         std::function<QImage(const QImage &)> upright)
{
    // cropAndEncode does the decoding, the optional upright step, the crop and the encoding on the
    // worker.
    QFuture<std::optional<QByteArray>> work = QtConcurrent::run(cropAndEncode, encoded, preset, upright);
    std::optional<QByteArray> result = co_await work;
    co_return result;
}

} // namespace qm
