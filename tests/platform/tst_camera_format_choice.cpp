// Which format each quality level takes from what a camera offers, for cameras as USB webcams
// list them (raw YUYV first, slow at large sizes; MJPEG at 30 fps).
#include "platform/camera_format_choice.h"

#include <QTest>

using namespace qm;

// Lets the CameraQuality enum be stored in a QTest data column and read back with QFETCH, which
// carry values as QVariant.
Q_DECLARE_METATYPE(qm::CameraQuality)

namespace {

// Builds an MJPEG option whose third field is true; yuyv below sets it false, so each row can mix
// the two kinds.
CameraFormatOption mjpeg(int w, int h, double fps)
{
    return CameraFormatOption{QSize(w, h), QStringLiteral("MJPEG"), true, fps};
}

CameraFormatOption yuyv(int w, int h, double fps)
{
    return CameraFormatOption{QSize(w, h), QStringLiteral("YUYV"), false, fps};
}

// A common 1080p webcam, in the order it lists its formats.
const QList<CameraFormatOption> kWebcam{yuyv(1920, 1080, 5), yuyv(1280, 720, 10), yuyv(640, 480, 30),
                                        mjpeg(1920, 1080, 30), mjpeg(1280, 720, 30), mjpeg(640, 480, 30)};

} // namespace

class TestCameraFormatChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the offered list, a level and the expected description of the chosen format,
    // or an empty string when nothing should be chosen.
    void eachLevelTakesWhatAPersonWould_data()
    {
        QTest::addColumn<QList<CameraFormatOption>>("formats");
        QTest::addColumn<CameraQuality>("quality");
        QTest::addColumn<QString>("chosen");  // empty: none fits

        QTest::newRow("webcam, high: MJPEG, not 5 fps YUYV") << kWebcam << CameraQuality::high << "1920x1080 MJPEG 30 fps";
        // The very high level picks the same 1080p format as high on this camera.
        QTest::newRow("webcam, very high: capped at 1080p") << kWebcam << CameraQuality::veryHigh << "1920x1080 MJPEG 30 fps";
        QTest::newRow("webcam, medium") << kWebcam << CameraQuality::medium << "1280x720 MJPEG 30 fps";
        QTest::newRow("webcam, low: compressed before raw at the same rate") << kWebcam << CameraQuality::low
                                                                              << "640x480 MJPEG 30 fps";
        const QList<CameraFormatOption> rawOnly{yuyv(1920, 1080, 5), yuyv(1280, 720, 10), yuyv(640, 480, 30)};
        // Only 640x480 reaches 30 fps here, so it beats both larger but slower formats: frame rate
        // ranks above size.
        QTest::newRow("raw only, high: smooth before large") << rawOnly << CameraQuality::high << "640x480 YUYV 30 fps";
        const QList<CameraFormatOption> slowOnly{yuyv(1920, 1080, 5), yuyv(1280, 720, 10)};
        // When no format is smooth, the rule falls back to the largest size even at 5 fps.
        QTest::newRow("nothing smooth: the largest") << slowOnly << CameraQuality::high << "1920x1080 YUYV 5 fps";
        const QList<CameraFormatOption> ntsc{yuyv(1920, 1080, 5), yuyv(1280, 720, 29.97)};
        QTest::newRow("29.97 fps counts as smooth") << ntsc << CameraQuality::high << "1280x720 YUYV 29.97 fps";
        const QList<CameraFormatOption> rates{mjpeg(1280, 720, 15), mjpeg(1280, 720, 30)};
        QTest::newRow("the faster of one size") << rates << CameraQuality::medium << "1280x720 MJPEG 30 fps";
        const QList<CameraFormatOption> uhd{mjpeg(3840, 2160, 30), mjpeg(1920, 1080, 30)};
        QTest::newRow("4K camera, very high: 1080p") << uhd << CameraQuality::veryHigh << "1920x1080 MJPEG 30 fps";
        const QList<CameraFormatOption> uhdOnly{mjpeg(3840, 2160, 30)};
        // Every offered format exceeds the level, so the result is empty rather than the closest
        // larger one.
        QTest::newRow("only larger than the level") << uhdOnly << CameraQuality::high << "";
        QTest::newRow("no formats") << QList<CameraFormatOption>{} << CameraQuality::high << "";
    }

    void eachLevelTakesWhatAPersonWould()
    {
        QFETCH(QList<CameraFormatOption>, formats);
        QFETCH(CameraQuality, quality);
        QFETCH(QString, chosen);
        const std::optional<qsizetype> index = chooseCameraFormat(formats, quality);
        // A missing index maps to a null QString, which compares equal to the empty expected
        // string in the last two rows.
        QCOMPARE(index ? describeCameraFormat(formats.at(*index)) : QString(), chosen);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCameraFormatChoice)
#include "tst_camera_format_choice.moc"
