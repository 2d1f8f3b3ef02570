/*
 * Tests the video service against real ffmpeg and ffprobe: output naming, finding a working
 * ffmpeg, cropping to a preset with optional quarter turns, and what is kept and logged when a run
 * fails. initTestCase builds one short 320x240 clip for the whole run, and init gives every test a
 * fresh work folder, an empty search folder and an empty log. recordingInstall wraps the real
 * ffmpeg in a shell script that records every argument list, so encodeRuns can compare exact
 * command lines. Each test waits on the returned task through waitTask with a two-minute limit.
 */
#include "services/video_processing.h"

#include "support/wait_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace qm;

namespace {

// One call of the recorder: the logged text and whether it was reported as an error.
struct LogLine {
    QString text;
    bool error = false;
};

// 120000 ms, two minutes, the limit for every waitTask call, including those that run real
// encodes.
const int ffmpegWaitMs = 120000;

// The argument list the tests expect for each encoding step: overwrite the output, H.264 at the
// veryfast preset with yuv420p pixels, AAC audio, and the index moved to the front of the file.
QStringList encodeArguments(const QString &input, const QString &filter, const QString &output)
{
    return {QStringLiteral("-y"),       QStringLiteral("-i"),       input,
            QStringLiteral("-vf"),      filter,                     QStringLiteral("-c:v"),
            QStringLiteral("libx264"),  QStringLiteral("-preset"),  QStringLiteral("veryfast"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),  QStringLiteral("-c:a"),
            QStringLiteral("aac"),      QStringLiteral("-movflags"), QStringLiteral("+faststart"),
            output};
}

} // namespace

class TestVideoProcessing : public QObject {
    Q_OBJECT

    QString _ffmpeg;
    // Found once on the search path; probeSize runs it to read the pixel size of produced files.
    QString _ffprobe;
    // Lives for the whole run, so the clip made in initTestCase stays available to every test.
    std::unique_ptr<QTemporaryDir> _fixtures;
    // A 1 s, 320x240, 10 fps clip with a sine tone; copyClip copies it into the work folder so
    // tests never alter it.
    QString _clip;

    // Replaced in init before every test, which deletes the previous folder and everything in it.
    std::unique_ptr<QTemporaryDir> _work;
    // Filled through recorder() and cleared in init, so each test sees only its own log lines.
    QList<LogLine> _log;

    VideoLog recorder()
    {
        // Captures this, so the callback is valid only while the test object lives; lines are
        // stored in the order they are logged.
        return [this](const QString &text, bool error) { _log.append({text, error}); };
    }

    QString workPath(const QString &name) const { return QDir(_work->path()).filePath(name); }

    // Creates the parent folders, writes a sh script, and gives only the owner read, write and
    // execute rights; a failed open or chmod fails the current test.
    void writeScript(const QString &path, const QByteArray &body)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // An install folder whose ffmpeg writes each argument list to runs.txt and hands over to
    // the real one.
    FfmpegPlaces recordingInstall()
    {
        // The fake ffmpeg logs each argument on its own line followed by a "--" line, then execs
        // the real binary, so its exit code and output are the real ones.
        const QString script = workPath(QStringLiteral("install/ffmpeg"));
        writeScript(script, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" +
                                QFile::encodeName(workPath(QStringLiteral("runs.txt"))) +
                                "\"; done\necho -- >> \"" + QFile::encodeName(workPath(QStringLiteral("runs.txt"))) +
                                "\"\nexec \"" + QFile::encodeName(_ffmpeg) + "\" \"$@\"\n");
        // The script is the only candidate, and the search path is an empty folder, so no other
        // ffmpeg can be picked.
        return FfmpegPlaces{{script}, {workPath(QStringLiteral("empty-path"))}};
    }

    // Argument lists of the encoding runs, "-version" probes left out.
    QList<QStringList> encodeRuns() const
    {
        QFile file(workPath(QStringLiteral("runs.txt")));
        // No runs.txt means ffmpeg never ran, which gives an empty list.
        if (!file.open(QIODevice::ReadOnly)) return {};
        QList<QStringList> runs;
        QStringList current;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line == "--") {
                // A "--" closes one invocation; a run made of "-version" alone is a resolver
                // probe, as resolvesFirstWorkingCandidate shows, and is dropped.
                if (current != QStringList{QStringLiteral("-version")}) runs << current;
                current.clear();
            } else if (!line.isEmpty()) {
                current << QString::fromUtf8(line);
            }
        }
        return runs;
    }

    QString copyClip(const QString &name)
    {
        const QString path = workPath(name);
        QFile::copy(_clip, path);
        return path;
    }

    // Asks ffprobe for the first video stream's size as "WxH" (csv=p=0:s=x), for example
    // "320x240", and parses it.
    QSize probeSize(const QString &path) const
    {
        QProcess probe;
        probe.start(_ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                               QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                               QStringLiteral("stream=width,height"), QStringLiteral("-of"),
                               QStringLiteral("csv=p=0:s=x"), path});
        probe.waitForFinished(60000);
        const QList<QByteArray> parts = probe.readAllStandardOutput().trimmed().split('x');
        // Any output that does not split into exactly two parts, such as empty output for a
        // missing file, gives an invalid QSize.
        if (parts.size() != 2) return {};
        return QSize(parts[0].toInt(), parts[1].toInt());
    }

    QStringList workFiles() const
    {
        // A QDir made from a path sorts by name, which fixes the order of the expected lists;
        // folders are listed too, so blocked output paths show up.
        QStringList files = QDir(_work->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        // The helper entries made by init and recordingInstall are removed, so the result lists
        // only files made by the code under test and the copied input.
        files.removeAll(QStringLiteral("install"));
        files.removeAll(QStringLiteral("runs.txt"));
        files.removeAll(QStringLiteral("empty-path"));
        return files;
    }

    QStringList logTexts() const
    {
        QStringList texts;
        // Prefixes "E " or "I " so one string comparison checks both the text and its error flag.
        for (const LogLine &line : _log) texts << (line.error ? QStringLiteral("E ") : QStringLiteral("I ")) + line.text;
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both tools are required: ffmpeg for the clip and the wrapped installs, ffprobe for
        // probeSize.
        _ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        _ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        QVERIFY2(!_ffmpeg.isEmpty() && !_ffprobe.isEmpty(), "ffmpeg and ffprobe must be installed");
        _fixtures = std::make_unique<QTemporaryDir>();
        _clip = QDir(_fixtures->path()).filePath(QStringLiteral("clip.mp4"));
        // lavfi sources make a colour test pattern and a 440 Hz tone, cut to 1 s and encoded as
        // H.264 and AAC, so no media file is needed on disk.
        const int code = QProcess::execute(
            _ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=10"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440"),
                      QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                      QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                      _clip});
        QCOMPARE(code, 0);
        // Confirms the clip's size before the crop and orient tests base their expectations on
        // 320x240.
        QCOMPARE(probeSize(_clip), QSize(320, 240));
    }

    void init()
    {
        _work = std::make_unique<QTemporaryDir>();
        QVERIFY(_work->isValid());
        // An existing but empty folder, used as a search path that finds nothing.
        QDir().mkpath(workPath(QStringLiteral("empty-path")));
        _log.clear();
    }

    void sibling_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("expected");
        // The suffix goes before the last extension of the file name; with none, ".mp4" is added,
        // and dots in folder names are ignored.
        QTest::newRow("orient") << "/data/videos/abc.mov" << "_orient" << "/data/videos/abc_orient.mov";
        QTest::newRow("crop") << "/v/a.mov" << "_640x480" << "/v/a_640x480.mov";
        QTest::newRow("no extension") << "/v/a" << "_640x480" << "/v/a_640x480.mp4";
        QTest::newRow("two dots") << "/v/a.b.mp4" << "_orient" << "/v/a.b_orient.mp4";
        QTest::newRow("dotted folder") << "/v.d/clip" << "_orient" << "/v.d/clip_orient.mp4";
        QTest::newRow("root") << "/a.mov" << "_orient" << "/a_orient.mov";
    }

    void sibling()
    {
        QFETCH(QString, path);
        QFETCH(QString, suffix);
        QFETCH(QString, expected);
        QCOMPARE(_sibling(path, suffix), expected);
    }

    void resolvesFirstWorkingCandidate()
    {
        // Never created, so it is skipped without being run.
        const QString missing = workPath(QStringLiteral("nowhere/ffmpeg"));
        const QString failing = workPath(QStringLiteral("broken/ffmpeg"));
        const QString plainFile = workPath(QStringLiteral("plain/ffmpeg"));
        const QString working = workPath(QStringLiteral("good/ffmpeg"));
        const QString later = workPath(QStringLiteral("later/ffmpeg"));
        const QString probes = workPath(QStringLiteral("probes.txt"));
        // Runs and exits 1, so it is rejected after writing "broken".
        writeScript(failing, "echo broken >> '" + QFile::encodeName(probes) + "'\nexit 1\n");
        writeScript(plainFile, "exit 0\n");
        // writeScript made it executable; removing execute leaves a file that must not be run,
        // which the probes log proves.
        QFile(plainFile).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // Logs its arguments, which shows that the probe passes "-version".
        writeScript(working, "echo \"good $*\" >> '" + QFile::encodeName(probes) + "'\nexit 0\n");
        // Listed after the working one; it must never run, so the expected log has no "later".
        writeScript(later, "echo later >> '" + QFile::encodeName(probes) + "'\nexit 0\n");
        const std::optional<QString> found = waitTask(
            _resolveFfmpeg(FfmpegPlaces{{missing, failing, plainFile, working, later},
                                        {workPath(QStringLiteral("empty-path"))}}),
            ffmpegWaitMs);
        QCOMPARE(found, std::optional<QString>(working));
        QFile file(probes);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Exactly one line from the failing candidate and one from the accepted one, in candidate
        // order.
        QCOMPARE(file.readAll(), QByteArray("broken\ngood -version\n"));
    }

    void resolvesThroughSearchPath()
    {
        const QString failing = workPath(QStringLiteral("broken/ffmpeg"));
        writeScript(failing, "exit 3\n");
        const QString onPath = workPath(QStringLiteral("bin/ffmpeg"));
        writeScript(onPath, "exit 0\n");
        // The only candidate exits 3, so the search path is tried in order: empty-path has no
        // ffmpeg and bin has one that exits 0.
        const std::optional<QString> found = waitTask(
            _resolveFfmpeg(FfmpegPlaces{{failing},
                                        {workPath(QStringLiteral("empty-path")), workPath(QStringLiteral("bin"))}}),
            ffmpegWaitMs);
        QCOMPARE(found, std::optional<QString>(onPath));
    }

    void resolvesNothing()
    {
        const QString failing = workPath(QStringLiteral("bin/ffmpeg"));
        writeScript(failing, "exit 1\n");
        const std::optional<QString> found = waitTask(
            _resolveFfmpeg(FfmpegPlaces{{workPath(QStringLiteral("nowhere/ffmpeg"))}, {workPath(QStringLiteral("bin"))}}),
            ffmpegWaitMs);
        QVERIFY(!found.has_value());
    }

    void installedPlacesComeBeforeTheSearchPath()
    {
        // The expected order is the program folder, an ffmpeg subfolder of it, then /usr/local/bin
        // and /usr/bin, with no extra search folders.
        const FfmpegPlaces places = FfmpegPlaces::forThisProgram();
        const QDir program(QCoreApplication::applicationDirPath());
        QCOMPARE(places.candidates,
                 (QStringList{program.filePath(QStringLiteral("ffmpeg")), program.filePath(QStringLiteral("ffmpeg/ffmpeg")),
                              QStringLiteral("/usr/local/bin/ffmpeg"), QStringLiteral("/usr/bin/ffmpeg")}));
        QVERIFY(places.searchPath.isEmpty());
        // The real installation is found with the default places.
        const std::optional<QString> found = waitTask(_resolveFfmpeg(), ffmpegWaitMs);
        QVERIFY(found.has_value());
    }

    void cropsToPreset_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("turns");
        QTest::addColumn<bool>("orient");
        QTest::addColumn<QString>("presetId");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("result");
        // Turns are taken modulo 4: 1 gives transpose=1, 2 gives hflip,vflip, 3 and -1 give
        // transpose=2, and 5 acts like 1. Zero, four, or orientation off need no orient step.
        QTest::newRow("quarter turn") << "a.mov" << 1 << true << "640x480" << "transpose=1" << "a_640x480.mov";
        QTest::newRow("half turn") << "a.mov" << 2 << true << "640x480" << "hflip,vflip" << "a_640x480.mov";
        QTest::newRow("three turns") << "a.mp4" << 3 << true << "640x480" << "transpose=2" << "a_640x480.mp4";
        QTest::newRow("minus one turn") << "a.mp4" << -1 << true << "640x480" << "transpose=2" << "a_640x480.mp4";
        QTest::newRow("five turns") << "a.mp4" << 5 << true << "768x1024" << "transpose=1" << "a_768x1024.mp4";
        QTest::newRow("no turns") << "a.mov" << 0 << true << "640x480" << QString() << "a_640x480.mov";
        QTest::newRow("four turns") << "a.mov" << 4 << true << "640x480" << QString() << "a_640x480.mov";
        QTest::newRow("orientation off") << "a.mov" << 1 << false << "640x480" << QString() << "a_640x480.mov";
        QTest::newRow("no extension") << "clip" << 0 << false << "768x1024" << QString() << "clip_768x1024.mp4";
    }

    void cropsToPreset()
    {
        QFETCH(QString, name);
        QFETCH(int, turns);
        QFETCH(bool, orient);
        QFETCH(QString, presetId);
        QFETCH(QString, filter);
        QFETCH(QString, result);
        const MediaPreset preset = MediaPreset::byId(presetId);
        const QString input = copyClip(name);
        const QString expected = workPath(result);
        // Runs the real encode through the recording install so the exact arguments and the output
        // file can both be checked.
        const QString kept = waitTask(cropVideoToPreset(input, preset, orient, recorder(), turns, recordingInstall()),
                                      ffmpegWaitMs);
        QCOMPARE(kept, expected);
        // Only the result remains, so with a turn the intermediate "_orient" file is removed once
        // the crop succeeds.
        QCOMPARE(workFiles(), QStringList{result});
        QCOMPARE(probeSize(kept), QSize(preset.width, preset.height));

        const QString size = QString::number(preset.width) + QStringLiteral("x") + QString::number(preset.height);
        const QString times = QString::number(preset.width) + QStringLiteral("×") + QString::number(preset.height);
        // Scale up until both sides cover the preset, then crop to it. For 320x240 to 768x1024 the
        // factor is max(2.4, 4.27), giving about 1366x1024, which is then cropped to 768x1024.
        const QString crop = QStringLiteral("scale=%1:%2:force_original_aspect_ratio=increase,crop=%1:%2")
                                 .arg(preset.width).arg(preset.height);
        QList<QStringList> runs;
        QStringList lines;
        if (filter.isEmpty()) {
            // Without a turn there is one encode straight from the input to the result, and the
            // ready line uses preset.label().
            runs << encodeArguments(input, crop, expected);
            lines << QStringLiteral("I video crop ") + times + QStringLiteral(": ") + crop
                  << QStringLiteral("I video ready ") + preset.label();
        } else {
            const QString oriented = _sibling(input, QStringLiteral("_orient"));
            // With a turn the first encode writes the "_orient" sibling and the second crops from
            // it, and the log names the filter in the orient and ready lines.
            runs << encodeArguments(input, filter, oriented) << encodeArguments(oriented, crop, expected);
            lines << QStringLiteral("I video orient (") + filter + QStringLiteral("): ") + filter
                  << QStringLiteral("I video crop ") + times + QStringLiteral(": ") + crop
                  << QStringLiteral("I video ready ") + times + QStringLiteral(" (orient ") + filter +
                         QStringLiteral(" → matches preview)");
        }
        QCOMPARE(encodeRuns(), runs);
        QCOMPARE(logTexts(), lines);
        // The file name uses an ASCII "x" (for example "a_640x480.mov"), while log texts use "×".
        QVERIFY(expected.endsWith(QStringLiteral("_") + size + QFileInfo(expected).suffix().prepend('.')));
    }

    void missingFfmpegKeepsTheInput()
    {
        const QString input = copyClip(QStringLiteral("a.mov"));
        // The input bytes are read before the call so the test can prove the file was not
        // rewritten.
        const QByteArray before = [&] {
            QFile file(input);
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        const QString kept = waitTask(
            cropVideoToPreset(input, MediaPreset::byId(QStringLiteral("640x480")), true, recorder(), 1,
                              FfmpegPlaces{{workPath(QStringLiteral("install/ffmpeg"))},
                                           {workPath(QStringLiteral("empty-path"))}}),
            ffmpegWaitMs);
        QCOMPARE(kept, input);
        QCOMPARE(workFiles(), QStringList{QStringLiteral("a.mov")});
        QFile file(input);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // The whole log is one error line and no info lines.
        QCOMPARE(logTexts(), QStringList{QStringLiteral("E ffmpeg not found — keeping original video size")});
    }

    // A folder where ffmpeg wants to write makes that run fail for real.
    void failedRunsKeepTheBestFile_data()
    {
        // A folder created at the output path makes that real ffmpeg run fail. "crop after orient"
        // keeps the oriented file, "crop alone" keeps the input, and a blocked orient keeps the
        // input without trying the crop.
        QTest::addColumn<int>("turns");
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("failedLabel");
        QTest::addColumn<QString>("summary");
        QTest::newRow("crop after orient") << 1 << "a_640x480.mov" << "a_orient.mov"
                                           << QStringList{"a_640x480.mov", "a_orient.mov"}
                                           << QString::fromUtf8("video crop 640×480 failed: ")
                                           << QString::fromUtf8("ffmpeg crop failed — keeping oriented (uncropped) file");
        QTest::newRow("crop alone") << 0 << "a_640x480.mov" << "a.mov" << QStringList{"a.mov", "a_640x480.mov"}
                                    << QString::fromUtf8("video crop 640×480 failed: ")
                                    << QString::fromUtf8("ffmpeg crop failed — keeping oriented (uncropped) file");
        QTest::newRow("orient") << 1 << "a_orient.mov" << "a.mov" << QStringList{"a.mov", "a_orient.mov"}
                                << QStringLiteral("video orient (transpose=1) failed: ")
                                << QString::fromUtf8("video orient failed — file may not match preview");
    }

    void failedRunsKeepTheBestFile()
    {
        QFETCH(int, turns);
        QFETCH(QString, blocked);
        QFETCH(QString, result);
        QFETCH(QStringList, files);
        QFETCH(QString, failedLabel);
        QFETCH(QString, summary);
        const QString input = copyClip(QStringLiteral("a.mov"));
        // The folder sits where that step writes its output, so only that step fails.
        QVERIFY(QDir().mkpath(workPath(blocked)));
        const QString kept = waitTask(cropVideoToPreset(input, MediaPreset::byId(QStringLiteral("640x480")), true,
                                                        recorder(), turns, recordingInstall()),
                                      ffmpegWaitMs);
        QCOMPARE(kept, workPath(result));
        QCOMPARE(workFiles(), files);
        QVERIFY(QFileInfo(kept).isFile());
        QVERIFY(_log.size() >= 2);
        // The second-to-last line must be the step's own error, with details after the label, and
        // the last line is the error summary.
        const LogLine failed = _log.at(_log.size() - 2);
        QVERIFY(failed.error);
        QVERIFY2(failed.text.startsWith(failedLabel), qPrintable(failed.text));
        QVERIFY(failed.text.size() > failedLabel.size());
        QCOMPARE(_log.last().text, summary);
        QVERIFY(_log.last().error);
        // _log texts carry no "I " prefix, so this checks directly that no ready line was logged.
        for (const LogLine &line : _log) QVERIFY(!line.text.startsWith(QStringLiteral("video ready")));
        // A blocked orient keeps the untouched 320x240 input; a blocked crop keeps the
        // quarter-turned 240x320 file.
        if (turns != 0) QCOMPARE(probeSize(kept), blocked.contains(QStringLiteral("orient")) ? QSize(320, 240) : QSize(240, 320));
    }

    void runThatCannotStartIsAnError()
    {
        const QString input = copyClip(QStringLiteral("a.mov"));
        // The program path does not exist, so the process cannot start.
        const std::optional<QString> output =
            waitTask(_runFfmpeg(workPath(QStringLiteral("nowhere/ffmpeg")), input, QStringLiteral("step"), recorder(),
                                workPath(QStringLiteral("out.mov")), QStringLiteral("null")),
                     ffmpegWaitMs);
        QVERIFY(!output.has_value());
        QCOMPARE(_log.size(), 2);
        // The first line is info in the form "label: filter", logged before the start is
        // attempted; the second is the start error.
        QCOMPARE(logTexts().first(), QStringLiteral("I step: null"));
        QVERIFY(_log.last().error);
        QVERIFY2(_log.last().text.startsWith(QStringLiteral("step error: ")), qPrintable(_log.last().text));
    }

    void successWithoutOutputIsAFailure()
    {
        const QString fake = workPath(QStringLiteral("install/ffmpeg"));
        // Exits 0 but writes no output file; its stderr becomes the failure text.
        writeScript(fake, "echo 'nothing written' >&2\nexit 0\n");
        const std::optional<QString> output =
            waitTask(_runFfmpeg(fake, workPath(QStringLiteral("a.mov")), QStringLiteral("step"), recorder(),
                                workPath(QStringLiteral("out.mov")), QStringLiteral("null")),
                     ffmpegWaitMs);
        QVERIFY(!output.has_value());
        // Exit code 0 alone is not success: with no output file the result is empty, and stderr is
        // logged as "step failed: …".
        QCOMPARE(logTexts(), (QStringList{QStringLiteral("I step: null"), QStringLiteral("E step failed: nothing written")}));
    }
};

QTEST_GUILESS_MAIN(TestVideoProcessing)
#include "tst_video_processing.moc"
