/*
 * Picks the first candidate folder that exists or can be created and that accepts a written and
 * deleted probe file, and returns it as an absolute path. The no-argument form tries Downloads,
 * then the documents folder, then the application data folder. Only the last candidate's failure
 * text is kept, for the ExportDirectoryError thrown when none works.
 */
#include "core/export_paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace qm {
namespace {

// An empty writable location means the platform has none, so the candidate becomes absent and is
// skipped.
std::optional<QString> standardFolder(QStandardPaths::StandardLocation location)
{
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// Creates the folder if needed and proves it writable; returns the failure text or nothing.
std::optional<QString> probeFolder(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder)) {
        return QStringLiteral("cannot create ") + folder;
    }
    const QString probePath = dir.filePath(QStringLiteral(".quillmar_write_probe"));
    QFile probe(probePath);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return QStringLiteral("cannot write ") + probePath + QStringLiteral(": ") + probe.errorString();
    }
    // A short write or a failed flush both count as failure; the error text is read before close.
    const bool written = probe.write("ok") == 2 && probe.flush();
    const QString writeError = probe.errorString();
    probe.close();
    if (!written) {
        // The probe is removed so a rejected candidate keeps no stray file.
        probe.remove();
        return QStringLiteral("cannot write ") + probePath + QStringLiteral(": ") + writeError;
    }
    if (!probe.remove()) {
        return QStringLiteral("cannot delete ") + probePath + QStringLiteral(": ") + probe.errorString();
    }
    return std::nullopt;
}

} // namespace

QString resolveExportDirectory()
{
    return resolveExportDirectory({
        standardFolder(QStandardPaths::DownloadLocation),
        standardFolder(QStandardPaths::DocumentsLocation),
        standardFolder(QStandardPaths::AppDataLocation),
    });
}

QString resolveExportDirectory(const std::vector<std::optional<QString>> &candidates)
{
    std::optional<QString> lastFailure;
    for (const auto &candidate : candidates) {
        if (!candidate) continue;
        auto failure = probeFolder(*candidate);
        // A relative candidate such as "out" comes back resolved against the current directory.
        if (!failure) return QDir(*candidate).absolutePath();
        lastFailure = std::move(failure);
    }
    // With every candidate absent there is no failure text, and the message ends in "null".
    throw ExportDirectoryError("no writable export directory: "
                               + (lastFailure ? lastFailure->toStdString() : std::string("null")));
}

} // namespace qm
