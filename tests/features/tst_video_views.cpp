/*
 * Drives the poster and inline player widgets against real clips that ffmpeg builds once in a
 * temporary folder, plus a file of filler bytes and paths that do not exist. Each poster test
 * builds a widget through loadedPoster, waits for its loaded signal, then reads both the decoded
 * frame and a grab of what the widget paints. The player tests poll the widget until playback
 * starts or an error appears. Colours are judged by coarse thresholds rather than exact values,
 * because encoded frames do not keep exact pixel values.
 */
#include "features/media/inline_video_player.h"
#include "features/media/video_poster.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace qm;

namespace {

// Coarse colour classes that tell which part of a two-colour clip a frame came from. The class
// other covers anything dark, mixed or unreadable.
enum class Tint { red, green, blue, other };

Tint tintAt(const QImage &image, QPoint at)
{
    const QColor c = image.pixelColor(at);
    // Each class needs one channel high and the other two below 90. The green bar is 100 rather
    // than 180, so a mid-intensity green still counts.
    if (c.red() > 180 && c.green() < 90 && c.blue() < 90) return Tint::red;
    if (c.green() > 100 && c.red() < 90 && c.blue() < 90) return Tint::green;
    if (c.blue() > 180 && c.red() < 90 && c.green() < 90) return Tint::blue;
    return Tint::other;
}

Tint centreTint(const QImage &image)
{
    // A null image gives other instead of reading a pixel from an empty image. For a 160x120
    // frame, the centre is (80, 60).
    return image.isNull() ? Tint::other : tintAt(image, QPoint(image.width() / 2, image.height() / 2));
}

} // namespace

class TestVideoViews : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // Every clip path lives in the per-run temporary folder, which is deleted along with the test
    // object.
    QString clip(const QString &name) const { return _dir.filePath(name); }

    // A clip of one colour up to `switchAt` seconds and another after it.
    static bool makeClip(const QString &path, const QString &first, double switchAt, const QString &then, double length)
    {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        // Without ffmpeg the function returns false, so initTestCase fails with its message
        // instead of later tests running on files that are not there.
        if (ffmpeg.isEmpty()) return false;
        QProcess run;
        // Two solid-colour 160x120 sources at 25 frames a second are joined end to end. The second
        // lasts length minus switchAt, for example 1.0 - 0.16 = 0.84 s, so the whole clip lasts
        // length seconds.
        run.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("color=%1:s=160x120:r=25:d=%2").arg(first).arg(switchAt), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("color=%1:s=160x120:r=25:d=%2").arg(then).arg(length - switchAt),
                           QStringLiteral("-filter_complex"), QStringLiteral("[0][1]concat=n=2:v=1:a=0[v]"),
                           QStringLiteral("-map"), QStringLiteral("[v]"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
        // Success needs three things: the process ends within 60 s, it exits with 0, and the
        // output file exists.
        return run.waitForFinished(60000) && run.exitCode() == 0 && QFile::exists(path);
    }

    // The widget is owned by holder so it outlives this helper. It is sized and shown because
    // tests later grab its painted pixels. Returns nullptr when loaded does not arrive within 15
    // s, which makes the caller's QVERIFY fail.
    static VideoPoster *loadedPoster(const QString &path, std::unique_ptr<VideoPoster> &holder)
    {
        holder = std::make_unique<VideoPoster>(path);
        holder->resize(200, 150);
        holder->show();
        QSignalSpy loaded(holder.get(), &VideoPoster::loaded);
        if (!loaded.wait(15000)) return nullptr;
        return holder.get();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // long.mp4 is red for 0.16 s, then blue up to 1.0 s. short.mp4 is green for 0.16 s, then
        // blue up to 0.32 s. junk.mp4 is 4096 copies of one byte: a file that exists but holds no
        // video.
        QVERIFY2(makeClip(clip(QStringLiteral("long.mp4")), QStringLiteral("red"), 0.16, QStringLiteral("blue"), 1.0),
                 "ffmpeg must be installed");
        QVERIFY(makeClip(clip(QStringLiteral("short.mp4")), QStringLiteral("green"), 0.16, QStringLiteral("blue"), 0.32));
        QFile junk(clip(QStringLiteral("junk.mp4")));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, '\x5a'));
    }

    void posterFrame_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("tint");
        // Longer than 400 ms: the picture 200 ms in; shorter: its first picture.
        QTest::newRow("one second") << QStringLiteral("long.mp4") << int(Tint::blue);
        // Worked example: long.mp4 lasts 1000 ms, so its poster is taken at 200 ms, past the 160
        // ms switch, which makes it blue. short.mp4 lasts 320 ms, so its first picture is used,
        // which is green.
        QTest::newRow("a third of a second") << QStringLiteral("short.mp4") << int(Tint::green);
    }

    void posterFrame()
    {
        QFETCH(QString, name);
        QFETCH(int, tint);
        std::unique_ptr<VideoPoster> holder;
        VideoPoster *poster = loadedPoster(clip(name), holder);
        QVERIFY(poster);
        QVERIFY(poster->isReady());
        // The decoded frame and the painted tile are checked separately. The pixel at (3, 3) of
        // the 200x150 grab must show the same colour as the frame's centre.
        QCOMPARE(int(centreTint(poster->frame())), tint);
        // The frame covers the whole tile.
        const QImage shown = poster->grab().toImage();
        QCOMPARE(int(tintAt(shown, QPoint(3, 3))), tint);
    }

    // A path that was never created and an existing file that is not a video must both end the
    // same way.
    void posterOfAFileThatDoesNotPlay_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("gone.mp4");
        QTest::newRow("not a video") << QStringLiteral("junk.mp4");
    }

    void posterOfAFileThatDoesNotPlay()
    {
        QFETCH(QString, name);
        std::unique_ptr<VideoPoster> holder;
        VideoPoster *poster = loadedPoster(clip(name), holder);
        QVERIFY(poster);
        // loaded still fires for a file that cannot play. The tile then has no frame and paints a
        // dark corner. On failure, the corner's colour name is printed.
        QVERIFY(!poster->isReady());
        QVERIFY(poster->frame().isNull());
        const QColor corner = poster->grab().toImage().pixelColor(3, 3);
        QVERIFY2(corner.lightness() < 40, qPrintable(corner.name()));
    }

    void posterFollowsTheLatestPath()
    {
        auto poster = std::make_unique<VideoPoster>(clip(QStringLiteral("short.mp4")));
        poster->show();
        QSignalSpy loaded(poster.get(), &VideoPoster::loaded);
        // Changed before the first load could end: only the new path's load may settle.
        poster->setPath(clip(QStringLiteral("long.mp4")));
        // A blue centre proves the frame came from long.mp4 at 200 ms, because a frame from
        // short.mp4 would be green. isReady is polled rather than read once after loaded.
        QVERIFY(loaded.wait(15000));
        QTRY_VERIFY_WITH_TIMEOUT(poster->isReady(), 15000);
        QCOMPARE(poster->path(), clip(QStringLiteral("long.mp4")));
        QCOMPARE(int(centreTint(poster->frame())), int(Tint::blue));
    }

    void inlinePlayerOfAMissingFile()
    {
        const QString path = clip(QStringLiteral("deleted.mp4"));
        // Copying a real clip and then removing it leaves a path in an existing folder that points
        // at nothing.
        QVERIFY(QFile::copy(clip(QStringLiteral("long.mp4")), path));
        QVERIFY(QFile::remove(path));
        InlineVideoPlayer view(path);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.errorText().has_value(), 5000);
        // A missing file is reported with the file_missing key. No player is created and the play
        // toggle stays hidden.
        QCOMPARE(*view.errorText(), QStringLiteral("file_missing"));
        QVERIFY(!view.player());
        QVERIFY(!view.toggleButton()->isVisible());
    }

    void inlinePlayerOfAFileThatIsNotAVideo()
    {
        InlineVideoPlayer view(clip(QStringLiteral("junk.mp4")));
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.errorText().has_value(), 15000);
        QVERIFY(!view.errorText()->isEmpty());
        // Any non-empty error other than file_missing is accepted, so a file that exists but does
        // not decode is told apart from a missing one.
        QVERIFY(*view.errorText() != QStringLiteral("file_missing"));
        QVERIFY(!view.player());
    }

    void inlinePlayerLoopsTogglesAndSeeks()
    {
        InlineVideoPlayer view(clip(QStringLiteral("long.mp4")));
        view.resize(480, 420);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Playback must start within 15 s of the window being exposed, and no error may be set.
        QTRY_VERIFY_WITH_TIMEOUT(view.player() && view.player()->isPlaying(), 15000);
        QVERIFY(!view.errorText());
        QVERIFY(view.toggleButton()->isVisible());

        // The box takes the video's shape (4:3), not the default 16:9.
        const QRect box = view.surface()->videoBox();
        // Worked example: the clip is 160x120, so width over height must be 4/3 = 1.333 within
        // 0.02. A 16:9 box would give 1.778.
        QVERIFY2(qAbs(double(box.width()) / box.height() - 4.0 / 3.0) < 0.02,
                 qPrintable(QStringLiteral("%1x%2").arg(box.width()).arg(box.height())));

        // Still playing after the end of a one-second clip: it loops.
        QTest::qWait(1500);
        QVERIFY(view.player()->isPlaying());

        QTest::mouseClick(view.toggleButton(), Qt::LeftButton);
        // The pause is polled until it takes effect. The toggle's playing property must then
        // follow the player state.
        QTRY_VERIFY(!view.player()->isPlaying());
        QVERIFY(!view.toggleButton()->property("playing").toBool());

        // A click at three quarters of the bar seeks there.
        const QRect bar = view.surface()->progressBar();
        // Worked example: for a bar 400 px wide starting at x = 40, the click lands at 40 + 300 =
        // 340. On the one-second clip that maps to about 750 ms, accepted within 60 ms.
        QTest::mouseClick(view.surface(), Qt::LeftButton, {}, QPoint(bar.left() + bar.width() * 3 / 4, bar.center().y()));
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(view.player()->positionMs() - 750) <= 60, 5000);

        // A second click on the toggle resumes playback, and the playing property flips back to
        // true.
        QTest::mouseClick(view.toggleButton(), Qt::LeftButton);
        QTRY_VERIFY(view.player()->isPlaying());
        QVERIFY(view.toggleButton()->property("playing").toBool());
    }
};

// QTEST_MAIN creates a full GUI application object, which the widgets need.
QTEST_MAIN(TestVideoViews)
#include "tst_video_views.moc"
