#pragma once

#include "platform/camera_capture.h"

#include <QList>
#include <QSize>
#include <QString>

#include <optional>

namespace qm {

// One format a camera offers, as the choice needs it.
struct CameraFormatOption {
    QSize size;
    // The pixel format's name, for the log ("MJPEG", "YUYV").
    QString pixelFormat;
    // MJPEG and the like: the camera compresses, the USB bus carries a fraction of raw YUYV.
    bool compressed = false;
    double maxFps = 0;

    friend bool operator==(const CameraFormatOption &, const CameraFormatOption &) = default;
};

// The largest picture each quality level streams (preview and recordings). Very high is capped
// as high is: a larger stream only slows the preview and fills the USB bus.
QSize largestStreamFor(CameraQuality quality);

// The format a person would pick for the level, as an index into `formats`: within the level's
// size, a smooth one (compressed, or 25 fps and more) before a slow raw one; then the largest;
// then the fastest; then compressed before raw at the same size and rate. None when nothing fits.
std::optional<qsizetype> chooseCameraFormat(const QList<CameraFormatOption> &formats, CameraQuality quality);

// "1920x1080 MJPEG 30 fps", for the log.
QString describeCameraFormat(const CameraFormatOption &format);

} // namespace qm
