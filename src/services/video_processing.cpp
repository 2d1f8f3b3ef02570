/*
 * Finds a working ffmpeg and re-encodes a video in up to two passes: an optional pass that turns
 * it upright, then a pass that scales and crops it to a preset size. runProgram starts a program
 * through QProcess and reports an Outcome. _resolveFfmpeg probes places with "-version", and
 * _runFfmpeg turns one encode's Outcome into an output path or a logged failure. cropVideoToPreset
 * chains these, deletes files that are no longer needed, and on any failure hands back the best
 * file it has so far.
 */
#include "services/video_processing.h"

#include "core/camera_orientation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>

#include <exception>

namespace qm {
namespace {

#if defined(Q_OS_WIN)
const QString ffmpegFile = QStringLiteral("ffmpeg.exe");
#else
const QString ffmpegFile = QStringLiteral("ffmpeg");
#endif

// started stays false when the process never ran, and errorText then holds QProcess's message;
// exitCode keeps -1 unless the process finished.
struct Outcome {
    bool started = false;
    int exitCode = -1;
    bool normalExit = false;
    QString errorOutput;
    QString errorText;
};

// Runs the program with an argument list (no shell) and waits on the event loop, without a
// time limit.
QCoro::Task<Outcome> runProgram(QString program, QStringList arguments)
{
    Outcome outcome;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Standard input comes from the null device, so the child can never block waiting for input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    // QCoro's start() misses a failed start and sits out its 30 s limit; the state tells.
    while (process.state() == QProcess::Starting) {
        co_await qCoro(&process, &QProcess::stateChanged);
    }
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart) {
        outcome.errorText = process.errorString();
        co_return outcome;
    }
    outcome.started = true;
    // A timeout of -1 means no limit, so false here signals an error rather than a timeout;
    // standard error is still read so the log can show it.
    const bool finished = co_await qCoro(process).waitForFinished(-1);
    outcome.errorOutput = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (!finished) {
        outcome.errorText = process.errorString();
        co_return outcome;
    }
    outcome.normalExit = process.exitStatus() == QProcess::NormalExit;
    outcome.exitCode = process.exitCode();
    // After a crash the exit code says nothing, so QProcess's own error text is kept.
    if (!outcome.normalExit) outcome.errorText = process.errorString();
    co_return outcome;
}

// Built outside the coroutines: g++ 12 cannot keep brace lists in a coroutine frame.
QStringList versionArguments()
{
    return {QStringLiteral("-version")};
}

// "-y" overwrites an output left behind by an earlier run instead of stopping to ask; "+faststart"
// puts the index at the start of the file.
QStringList encodeArguments(const QString &input, const QString &filter, const QString &output)
{
    return {
        QStringLiteral("-y"),       QStringLiteral("-i"),         input,
        QStringLiteral("-vf"),      filter,                       QStringLiteral("-c:v"),
        QStringLiteral("libx264"),  QStringLiteral("-preset"),    QStringLiteral("veryfast"),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),    QStringLiteral("-c:a"),
        QStringLiteral("aac"),      QStringLiteral("-movflags"),  QStringLiteral("+faststart"),
        output,
    };
}

// Turns a captured exception into log text: what() for a std::exception, a fixed phrase for
// anything else.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The result is ignored; a file that cannot be deleted simply stays where it is.
void removeQuietly(const QString &path)
{
    QFile::remove(path);
}

} // namespace

// Fixed places are built relative to the executable's folder, and searchPath stays empty so the
// system PATH is the fallback. The Windows list has no system folders, so there it relies on PATH
// alone.
FfmpegPlaces FfmpegPlaces::forThisProgram()
{
    const QDir program(QCoreApplication::applicationDirPath());
    FfmpegPlaces places;
#if defined(Q_OS_MACOS)
    // Inside the .app bundle first, then Homebrew on Apple silicon and on Intel.
    places.candidates << QDir::cleanPath(program.filePath(QStringLiteral("../Resources/ffmpeg/ffmpeg")))
                      << program.filePath(QStringLiteral("ffmpeg"))
                      << program.filePath(QStringLiteral("ffmpeg/ffmpeg"))
                      << QStringLiteral("/opt/homebrew/bin/ffmpeg") << QStringLiteral("/usr/local/bin/ffmpeg");
#elif defined(Q_OS_WIN)
    places.candidates << program.filePath(ffmpegFile) << program.filePath(QStringLiteral("ffmpeg/") + ffmpegFile);
#else
    places.candidates << program.filePath(ffmpegFile) << program.filePath(QStringLiteral("ffmpeg/") + ffmpegFile)
                      << QStringLiteral("/usr/local/bin/ffmpeg") << QStringLiteral("/usr/bin/ffmpeg");
#endif
    return places;
}

QCoro::Task<std::optional<QString>> _resolveFfmpeg(FfmpegPlaces places)
{
    QStringList tried;
    for (const QString &candidate : places.candidates) {
        // A duplicate candidate is run only once.
        if (tried.contains(candidate)) continue;
        tried << candidate;
        // An absolute path that is missing is skipped without starting a process; a relative one
        // is run as given.
        if (QDir::isAbsolutePath(candidate) && !QFileInfo::exists(candidate)) continue;
        const Outcome outcome = co_await runProgram(candidate, versionArguments());
        if (outcome.started && outcome.normalExit && outcome.exitCode == 0) co_return candidate;
    }
    const QString found = QStandardPaths::findExecutable(ffmpegFile, places.searchPath);
    // A PATH hit that was already tried has failed once, so it is not run again. For example,
    // /usr/bin/ffmpeg failing as a candidate and then found on PATH yields none.
    if (found.isEmpty() || tried.contains(found)) co_return std::nullopt;
    const Outcome outcome = co_await runProgram(found, versionArguments());
    if (outcome.started && outcome.normalExit && outcome.exitCode == 0) co_return found;
    co_return std::nullopt;
}

// For example, "/v/clip.mov" with "_orient" gives "/v/clip_orient.mov"; "clip" gives
// "clip_orient.mp4"; ".hidden" has its dot at 0, so it gives ".hidden_orient.mp4".
QString _sibling(const QString &path, const QString &suffix)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QStringLiteral(".mp4");
    return QDir(info.path()).filePath(base + suffix + extension);
}

QCoro::Task<std::optional<QString>> _runFfmpeg(QString ffmpeg, QString input, QString label, VideoLog log,
                                               QString output, QString filter)
{
    // A missing log is replaced by one that does nothing, so later calls need no checks.
    if (!log) log = [](const QString &, bool) {};
    log(label + QStringLiteral(": ") + filter, false);
    const QStringList arguments = encodeArguments(input, filter, output);
    Outcome outcome;
    std::exception_ptr raised;
    // An exception from running the process is logged and answered as none; it never reaches the
    // caller.
    try {
        outcome = co_await runProgram(ffmpeg, arguments);
    } catch (...) {
        raised = std::current_exception();
    }
    if (raised) {
        log(label + QStringLiteral(" error: ") + describe(raised), true);
        co_return std::nullopt;
    }
    if (!outcome.started) {
        log(label + QStringLiteral(" error: ") + outcome.errorText, true);
        co_return std::nullopt;
    }
    // Success needs a normal exit, code 0 and the output file on disk. Otherwise the reason logged
    // is ffmpeg's standard error when there is any, else QProcess's text.
    if (outcome.normalExit && outcome.exitCode == 0 && QFileInfo::exists(output)) co_return output;
    const QString why = outcome.errorOutput.isEmpty() ? outcome.errorText : outcome.errorOutput;
    log(label + QStringLiteral(" failed: ") + why, true);
    co_return std::nullopt;
}

QCoro::Task<QString> cropVideoToPreset(QString input, MediaPreset preset, bool orient, VideoLog log,
                                       int userQuarterTurns, FfmpegPlaces places)
{
    if (!log) log = [](const QString &, bool) {};
    const std::optional<QString> ffmpeg = co_await _resolveFfmpeg(std::move(places));
    if (!ffmpeg) {
        log(QStringLiteral("ffmpeg not found — keeping original video size"), true);
        co_return input;
    }
    // When orient is off or no orientation filter comes back, only the crop pass runs.
    const std::optional<QString> orientation = orient ? ffmpegOrientationVf(userQuarterTurns) : std::nullopt;
    QString current = input;
    if (orientation) {
        const QString label = QStringLiteral("video orient (") + *orientation + QLatin1Char(')');
        const std::optional<QString> oriented =
            co_await _runFfmpeg(*ffmpeg, input, label, log, _sibling(input, QStringLiteral("_orient")), *orientation);
        if (!oriented) {
            log(QStringLiteral("video orient failed — file may not match preview"), true);
            co_return input;
        }
        current = *oriented;
        // From here on the upright copy stands in for the original, which is gone.
        removeQuietly(input);
    }
    const QString width = QString::number(preset.width);
    const QString height = QString::number(preset.height);
    // The name comes from the original input, not from the "_orient" file. For example, clip.mp4
    // with 1080×1920 gives clip_1080x1920.mp4.
    const QString output = _sibling(input, QLatin1Char('_') + width + QLatin1Char('x') + height);
    // The video is scaled up until both sides cover the preset while keeping its aspect ratio,
    // then cropped to the preset size. For example, a 1920×1080 source for 1080×1920 becomes
    // 3413×1920 and is then cropped to 1080×1920.
    const QString filter = QStringLiteral("scale=") + width + QLatin1Char(':') + height +
                           QStringLiteral(":force_original_aspect_ratio=increase,crop=") + width + QLatin1Char(':') +
                           height;
    const QString label = QStringLiteral("video crop ") + width + QStringLiteral("×") + height;
    const std::optional<QString> cropped = co_await _runFfmpeg(*ffmpeg, current, label, log, output, filter);
    if (!cropped) {
        log(QStringLiteral("ffmpeg crop failed — keeping oriented (uncropped) file"), true);
        // This is the upright copy when the orient pass ran, otherwise the untouched input.
        co_return current;
    }
    // Both intermediate files go, so only the cropped video remains; deleting an input that is
    // already gone does nothing.
    if (orientation) removeQuietly(current);
    if (input != *cropped) removeQuietly(input);
    if (orientation) {
        log(QStringLiteral("video ready ") + width + QStringLiteral("×") + height + QStringLiteral(" (orient ") +
                *orientation + QStringLiteral(" → matches preview)"),
            false);
    } else {
        log(QStringLiteral("video ready ") + preset.label(), false);
    }
    co_return *cropped;
}

} // namespace qm
