#pragma once

#include <QList>
#include <QString>

namespace qm {

// Camera quality level asked for when a camera is opened.
enum class CaptureQuality { low, medium, high, veryHigh };

// An output size for photos and videos.
struct MediaPreset {
    QString id;
    int width = 0;
    int height = 0;
    CaptureQuality captureQuality = CaptureQuality::high;

    QString label() const;
    double aspectRatio() const { return double(width) / double(height); }

    static const QList<MediaPreset> &all();
    // The preset with that id; the first preset for an unknown or empty id.
    static const MediaPreset &byId(const QString &id);

    friend bool operator==(const MediaPreset &, const MediaPreset &) = default;
};

} // namespace qm
