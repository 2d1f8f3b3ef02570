/*
 * Opens the desktop file dialog for an image or a video. The image filter is built from the
 * formats QImageReader reports, and the video filter is a fixed list. A cancelled dialog returns
 * an empty path, which becomes nullopt.
 */
#include "features/common/dialog_file_chooser.h"

#include <QFileDialog>
#include <QImageReader>
#include <QStringList>

namespace qm {

QCoro::Task<std::optional<QString>> DialogFileChooser::chooseImageFile()
{
    QStringList patterns;
    for (const QByteArray &format : QImageReader::supportedImageFormats()) {
        // Each reported format becomes a pattern such as "*.png", joined with spaces inside the
        // filter.
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    }
    const QString filter = QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
    const QString path = QFileDialog::getOpenFileName(_parent, QString(), QString(), filter);
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
}

QCoro::Task<std::optional<QString>> DialogFileChooser::chooseVideoFile()
{
    const QString filter = QStringLiteral("Videos (*.mp4 *.mov *.m4v *.avi *.mkv *.webm *.wmv)");
    const QString path = QFileDialog::getOpenFileName(_parent, QString(), QString(), filter);
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
}

} // namespace qm
