/*
 * Turns raw camera names into display names and ranks cameras for recording by plain text matches
 * on those names. It also recognises media-type recording errors from their text.
 */
#include "core/camera_label.h"

#include "core/async.h"

namespace qm {

QString cameraDisplayName(const QString &name)
{
    static const QString devicePath = QStringLiteral(" <\\\\?\\");
    const qsizetype path = name.indexOf(devicePath);
    if (path >= 1) return name.left(path).trimmed();
    const qsizetype bracket = name.indexOf(QStringLiteral(" <"));
    // Falls back to the first " <" when the path prefix appears anywhere in the name.
    if (bracket >= 1 && name.contains(QStringLiteral("\\\\?\\"))) return name.left(bracket).trimmed();
    return name.trimmed();
}

bool cameraLikelyBlocksRecording(const QString &name)
{
    const QString display = cameraDisplayName(name).toLower();
    // Matches on the lower-cased display name, so "usb camera 2" matches but "USB Camera2" does
    // not.
    return display == QLatin1String("usb camera") || display.startsWith(QLatin1String("usb camera "));
}

int cameraRecordingPreference(const QString &name)
{
    // Likely blockers rank 100 before any other test.
    if (cameraLikelyBlocksRecording(name)) return 100;
    const QString display = cameraDisplayName(name).toLower();
    if (display.contains(QLatin1String("ax-"))) return 0;
    if (display.contains(QLatin1String("snap"))) return 1;
    return 10;
}

bool isCameraRecordMediaTypeError(const QString &text)
{
    // Either marker text matches as it stands; otherwise the lower-cased text needs "media type"
    // plus "invalid" or "not supported".
    if (text.contains(QStringLiteral("媒体类型")) || text.contains(QLatin1String("INVALIDMEDIATYPE"))) return true;
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("media type")) &&
           (lower.contains(QLatin1String("invalid")) || lower.contains(QLatin1String("not supported")));
}

bool isCameraRecordMediaTypeError(std::exception_ptr error)
{
    return isCameraRecordMediaTypeError(describeException(error));
}

} // namespace qm
