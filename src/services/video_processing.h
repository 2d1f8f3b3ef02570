#pragma once

#include "core/media_presets.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace qm {

// A line for the operator log: the text and whether it is an error.
using VideoLog = std::function<void(const QString &message, bool error)>;

// Where ffmpeg is looked for: fixed places first, then the search path.
struct FfmpegPlaces {
    // Absolute paths, tried in order; missing ones are skipped without running anything.
    QStringList candidates;
    // Folders for the bare name "ffmpeg"; empty means the system's PATH.
    QStringList searchPath;

    // The places for an installed copy of this program on the running system.
    static FfmpegPlaces forThisProgram();
};

// The first place whose ffmpeg runs "-version" with exit code 0, or none.
QCoro::Task<std::optional<QString>> _resolveFfmpeg(FfmpegPlaces places = FfmpegPlaces::forThisProgram());

// A file next to `path`: its base name + suffix + its extension (".mp4" without one).
QString _sibling(const QString &path, const QString &suffix);

// One ffmpeg re-encode of `input` into `output` through `filter`; the output path, or none
// after logging why it failed.
QCoro::Task<std::optional<QString>> _runFfmpeg(QString ffmpeg, QString input, QString label, VideoLog log,
                                               QString output, QString filter);

// Turns the video upright (when `orient` and the turns ask for it) and crops and scales it to
// the preset. Gives the path of the video to keep; on any ffmpeg trouble the best file so far.
QCoro::Task<QString> cropVideoToPreset(QString input, MediaPreset preset, bool orient, VideoLog log,
                                       int userQuarterTurns = 0,
                                       FfmpegPlaces places = FfmpegPlaces::forThisProgram());

} // namespace qm
