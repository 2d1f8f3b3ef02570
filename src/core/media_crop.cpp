#include "core/media_crop.h"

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
    return int(std::lround(value));
}

// Target pixel i takes source pixel floor(i * source / target) on each axis; QImage::scaled
// samples pixel centres, which picks different pixels.
QImage scaleNearest(const QImage &source, int width, int height)
{
    const QImage::Format format = source.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage from = source.convertToFormat(format);
    QImage to(width, height, format);
    const qint64 sw = from.width();
    const qint64 sh = from.height();
    QList<int> columns(width);
    for (int x = 0; x < width; ++x) columns[x] = int(x * sw / width);
    for (int y = 0; y < height; ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(from.constScanLine(int(y * sh / height)));
        auto *out = reinterpret_cast<QRgb *>(to.scanLine(y));
        for (int x = 0; x < width; ++x) out[x] = in[columns[x]];
    }
    return to;
}

std::optional<QByteArray> cropAndEncode(const QByteArray &encoded, const MediaPreset &preset,
                                        const std::function<QImage(const QImage &)> &upright)
{
    QImage image = QImage::fromData(encoded);
    if (image.isNull()) return std::nullopt;
    if (upright) image = upright(image);
    return encodeJpeg90(cropAndResizeImage(image, preset));
}

} // namespace

QRect presetCropRect(QSize size, const MediaPreset &preset)
{
    const double imageAspect = double(size.width()) / double(size.height());
    const double presetAspect = preset.aspectRatio();
    if (imageAspect > presetAspect) {
        const int width = nearest(size.height() * presetAspect);
        const int x = nearest((size.width() - width) / 2.0);
        return QRect(x, 0, width, size.height());
    }
    if (imageAspect < presetAspect) {
        const int height = nearest(size.width() / presetAspect);
        const int y = nearest((size.height() - height) / 2.0);
        return QRect(0, y, size.width(), height);
    }
    return QRect(QPoint(0, 0), size);
}

QImage cropAndResizeImage(const QImage &image, const MediaPreset &preset)
{
    if (image.isNull()) return {};
    const QRect window = presetCropRect(image.size(), preset);
    const QImage cropped = window == image.rect() ? image : image.copy(window);
    return scaleNearest(cropped, preset.width, preset.height);
}

QByteArray encodeJpeg90(const QImage &image)
{
    // A fresh image carries no text entries, which the writer would otherwise store as comments.
    const QImage plain =
        image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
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

QCoro::Task<std::optional<QByteArray>> cropAndEncodeJpeg(QByteArray encoded, MediaPreset preset,
                                                         std::function<QImage(const QImage &)> upright)
{
    QFuture<std::optional<QByteArray>> work = QtConcurrent::run(cropAndEncode, encoded, preset, upright);
    std::optional<QByteArray> result = co_await work;
    co_return result;
}

} // namespace qm
