/*
 * Holds the fixed list of output presets and looks presets up by id.
 */
#include "core/media_presets.h"

namespace qm {

QString MediaPreset::label() const
{
    // Builds the label from width and height joined by a separator character.
    return QString::number(width) + QChar(0x00D7) + QString::number(height);
}

const QList<MediaPreset> &MediaPreset::all()
{
    static const QList<MediaPreset> presets{
        {QStringLiteral("640x480"), 640, 480, CaptureQuality::high},
        {QStringLiteral("768x1024"), 768, 1024, CaptureQuality::high},
    };
    return presets;
}

const MediaPreset &MediaPreset::byId(const QString &id)
{
    for (const auto &preset : all()) {
        if (preset.id == id) return preset;
    }
    // An unknown or empty id returns the 640×480 preset, the first in the list.
    return all().first();
}

} // namespace qm
