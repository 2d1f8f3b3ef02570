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

// JPEG at quality 90, with no metadata carried over from the image.
QByteArray encodeJpeg90(const QImage &image);

// Decodes `encoded`, applies `upright` (when given), crops and scales it to the preset and
// encodes it as JPEG quality 90, all on a worker thread. None when the bytes do not decode.
QCoro::Task<std::optional<QByteArray>> cropAndEncodeJpeg(QByteArray encoded, MediaPreset preset,
                                                         std::function<QImage(const QImage &)> upright = {});

} // namespace qm
