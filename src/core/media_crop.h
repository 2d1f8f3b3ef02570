#pragma once

#include "core/media_presets.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace qm {

// The centred window of an image of `size` that has the preset's aspect ratio.
QRect presetCropRect(QSize size, const MediaPreset &preset);

// Crops `image` to the preset's aspect ratio around its centre and scales it to exactly the
// preset's size with nearest-neighbour sampling. A null image gives a null image.
QImage cropAndResizeImage(const QImage &image, const MediaPreset &preset);

// The same as cropAndResizeImage(correctCaptureOrientation(image, quarterTurns), preset), in one
// pass over the output pixels: no turned or cropped copy of a full-size picture is made.
QImage orientCropAndResize(const QImage &image, int quarterTurns, const MediaPreset &preset);

// JPEG at quality 90, with no metadata carried over from the image.
QByteArray encodeJpeg90(const QImage &image);

// Decodes `encoded`, applies `upright` (when given), crops and scales it to the preset and
// encodes it as JPEG quality 90, all on a worker thread. None when the bytes do not decode.
QCoro::Task<std::optional<QByteArray>> cropAndEncodeJpeg(QByteArray encoded, MediaPreset preset,
                                                         std::function<QImage(const QImage &)> upright = {});

// Decodes `encoded`, turns it by `quarterTurns` clockwise, crops and scales it to the preset and
// encodes it as JPEG quality 90, in one pass on a worker thread. None when the bytes do not decode.
QCoro::Task<std::optional<QByteArray>> orientCropAndEncodeJpeg(QByteArray encoded, int quarterTurns, MediaPreset preset);

} // namespace qm
