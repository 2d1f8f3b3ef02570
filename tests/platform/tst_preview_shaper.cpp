// Camera frames shaped for the preview box: every pixel layout a camera stream arrives in gives
// the same picture, turned and cut the way the box shows it.
#include "platform/preview_shaper.h"

#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <array>

namespace {

using PF = QVideoFrameFormat::PixelFormat;

// Four flat quarters: red top left, green top right, blue bottom left, white bottom right.
QImage quarters(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // Half sizes mark the quarter borders; for the 320x240 picture used below they fall at x 160
    // and y 120, both even, so no 2x2 chroma block straddles two colours.
    const int w = size.width() / 2, h = size.height() / 2;
    image.fill(Qt::white);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            QRgb c = qRgb(255, 255, 255);
            // Top half is red or green by column; in the bottom half only the left side is set to
            // blue, and the right keeps the white from the line above.
            if (y < h) c = x < w ? qRgb(220, 30, 30) : qRgb(30, 200, 40);
            else if (x < w) c = qRgb(30, 40, 210);
            image.setPixel(x, y, c);
        }
    }
    return image;
}

struct Yuv {
    int y, u, v;
};

// Converts with the 0.299/0.587/0.114 luma weights; full range keeps Y in 0..255, video range
// squeezes Y into 16..235 and scales chroma by 224/255 around 128. White gives {255,128,128} full
// and {235,128,128} video.
Yuv toYuv(QRgb c, bool full)
{
    const double r = qRed(c), g = qGreen(c), b = qBlue(c);
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double u = (b - y) / 1.772, v = (r - y) / 1.402;
    if (full) return {int(y + 0.5), int(128 + u + 0.5), int(128 + v + 0.5)};
    return {int(16 + y * 219 / 255 + 0.5), int(128 + u * 224 / 255 + 0.5), int(128 + v * 224 / 255 + 0.5)};
}

// The picture as a camera would send it in `format`.
QVideoFrame frameFrom(const QImage &image, PF format, bool full)
{
    QVideoFrameFormat surface(image.size(), format);
    // The range is set on the format so the shaper knows which scaling to undo; it must match the
    // `full` passed to toYuv.
    surface.setColorRange(full ? QVideoFrameFormat::ColorRange_Full : QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(surface);
    // An unmappable frame comes back default-constructed, which the test catches with isValid.
    if (!frame.map(QVideoFrame::WriteOnly)) return {};
    const int w = image.width(), h = image.height();
    const auto at = [&](int x, int y) { return toYuv(image.pixel(x, y), full); };
    switch (format) {
    case PF::Format_YUV420P:
    case PF::Format_YV12: {
        const int rowShift = 1;
        // I420 stores planes Y, U, V and YV12 stores Y, V, U, so uPlane is 1 or 2 and vPlane takes
        // the other of the two.
        const int uPlane = format == PF::Format_YV12 ? 2 : 1, vPlane = 3 - uPlane;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Yuv p = at(x, y);
                frame.bits(0)[y * frame.bytesPerLine(0) + x] = uchar(p.y);
                // Chroma planes have half the rows and columns; each 2x2 block writes its chroma
                // cell four times and the last pixel of the block wins.
                frame.bits(uPlane)[(y >> rowShift) * frame.bytesPerLine(uPlane) + x / 2] = uchar(p.u);
                frame.bits(vPlane)[(y >> rowShift) * frame.bytesPerLine(vPlane) + x / 2] = uchar(p.v);
            }
        }
        break;
    }
    case PF::Format_NV12:
    case PF::Format_NV21: {
        // NV12 interleaves U then V in plane 1, NV21 V then U; uAt picks which byte of the pair
        // gets U.
        const int uAt = format == PF::Format_NV12 ? 0 : 1;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Yuv p = at(x, y);
                frame.bits(0)[y * frame.bytesPerLine(0) + x] = uchar(p.y);
                // One two-byte pair serves two columns, so its byte offset equals the even column
                // index: x 5 and x 4 both write at offset 4 of row y/2.
                uchar *pair = frame.bits(1) + (y / 2) * frame.bytesPerLine(1) + (x & ~1);
                pair[uAt] = uchar(p.u);
                pair[1 - uAt] = uchar(p.v);
            }
        }
        break;
    }
    case PF::Format_YUYV:
    case PF::Format_UYVY: {
        // YUYV packs two pixels as Y0 U Y1 V and UYVY as U Y0 V Y1; x 5 lands in the four bytes at
        // offset 8, its Y at byte 2 or 3.
        const bool yFirst = format == PF::Format_YUYV;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Yuv p = at(x, y);
                uchar *pair = frame.bits(0) + y * frame.bytesPerLine(0) + (x & ~1) * 2;
                pair[yFirst ? (x & 1) * 2 : 1 + (x & 1) * 2] = uchar(p.y);
                pair[yFirst ? 1 : 0] = uchar(p.u);
                pair[yFirst ? 3 : 2] = uchar(p.v);
            }
        }
        break;
    }
    default: {
        // RGB layouts go through the matching QImage format; each row copies w*4 bytes, one 4-byte
        // pixel each, into a line that may be wider, and the range flag plays no part.
        const QImage converted = image.convertToFormat(QVideoFrameFormat::imageFormatFromPixelFormat(format));
        for (int y = 0; y < h; ++y) {
            std::copy_n(converted.constScanLine(y), w * 4, frame.bits(0) + y * frame.bytesPerLine(0));
        }
    }
    }
    // Unmapping before returning leaves the frame readable by the shaper.
    frame.unmap();
    return frame;
}

bool near(QRgb a, QRgb b)
{
    // Each channel may differ by up to 14, which lets the YUV round trip and scaling pass.
    constexpr int tolerance = 14;
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

class TstPreviewShaper : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cropCoversTheBox_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<int>("turns");
        QTest::addColumn<QRect>("crop");
        // Worked crops for 1920x1080: an 800x300 box keeps the width and takes 1920*300/800 = 720
        // rows, offset (1080-720)/2 = 180; a 400x300 box takes 1080*400/300 = 1440 columns, offset
        // 240.
        QTest::newRow("same aspect") << QSize(1920, 1080) << QSize(640, 360) << 0 << QRect(0, 0, 1920, 1080);
        QTest::newRow("box wider: top and bottom cut") << QSize(1920, 1080) << QSize(800, 300) << 0
                                                       << QRect(0, 180, 1920, 720);
        QTest::newRow("box narrower: sides cut") << QSize(1920, 1080) << QSize(400, 300) << 0 << QRect(240, 0, 1440, 1080);
        QTest::newRow("quarter turn: a portrait box takes a landscape cut")
            << QSize(1920, 1080) << QSize(360, 640) << 1 << QRect(0, 0, 1920, 1080);
        QTest::newRow("quarter turn: a landscape box takes a tall cut")
            << QSize(1920, 1080) << QSize(640, 480) << 3 << QRect(555, 0, 810, 1080);
        QTest::newRow("no box yet: all of it") << QSize(1280, 720) << QSize() << 1 << QRect(0, 0, 1280, 720);
    }
    void cropCoversTheBox()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, box);
        QFETCH(int, turns);
        QFETCH(QRect, crop);
        QCOMPARE(qm::previewCrop(source, {box, turns}), crop);
    }

    // Each layout, each turn: the quarters land where the box shows them, in their colours.
    void everyLayoutShowsTheSamePicture_data()
    {
        QTest::addColumn<PF>("format");
        QTest::addColumn<bool>("fullRange");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<int>("turns");
        const QList<std::pair<const char *, PF>> layouts = {
            {"I420", PF::Format_YUV420P}, {"YV12", PF::Format_YV12},     {"NV12", PF::Format_NV12},
            {"NV21", PF::Format_NV21},    {"YUYV", PF::Format_YUYV},     {"UYVY", PF::Format_UYVY},
            {"BGRA", PF::Format_BGRA8888}, {"RGBX", PF::Format_RGBX8888},
        };
        for (const auto &[name, format] : layouts) {
            for (const int turns : {0, 1, 2, 3}) {
                // Odd turns use a portrait box so the turned 4:3 picture fills it without a cut.
                const QSize box = turns % 2 ? QSize(120, 160) : QSize(160, 120);
                QTest::addRow("%s, %d turns", name, turns) << format << false << box << turns;
            }
        }
        QTest::newRow("I420 full range (JPEG streams)") << PF::Format_YUV420P << true << QSize(160, 120) << 0;
        QTest::newRow("NV12, box larger than the stream") << PF::Format_NV12 << false << QSize(640, 480) << 0;
        QTest::newRow("YUYV, wide box cuts top and bottom") << PF::Format_YUYV << false << QSize(300, 100) << 0;
    }
    void everyLayoutShowsTheSamePicture()
    {
        QFETCH(PF, format);
        QFETCH(bool, fullRange);
        QFETCH(QSize, box);
        QFETCH(int, turns);
        const QVideoFrame frame = frameFrom(quarters(QSize(320, 240)), format, fullRange);
        QVERIFY(frame.isValid());
        const QImage shown = qm::shapePreview(frame, {box, turns});
        // The result has the box size in every row, including the box larger than the stream.
        QCOMPARE(shown.size(), box);

        // Colours of the quarters in the order they stand after clockwise turns.
        std::array<QRgb, 4> corners{qRgb(220, 30, 30), qRgb(30, 200, 40), qRgb(255, 255, 255), qRgb(30, 40, 210)};
        // Rotating right by the turn count moves each colour one corner clockwise per turn: one
        // turn gives blue, red, green, white, with blue top left.
        std::rotate(corners.rbegin(), corners.rbegin() + (turns & 3), corners.rend());
        const int w = box.width(), h = box.height();
        // Quarter centres in the same clockwise order as the colours, starting top left.
        const std::array<QPoint, 4> centres{QPoint(w / 4, h / 4), QPoint(3 * w / 4, h / 4), QPoint(3 * w / 4, 3 * h / 4),
                                            QPoint(w / 4, 3 * h / 4)};
        for (int i = 0; i < 4; ++i) {
            const QRgb got = shown.pixel(centres[size_t(i)]);
            // The message shows both colours as six hex digits, alpha masked off.
            QVERIFY2(near(got, corners[size_t(i)]),
                     qPrintable(QStringLiteral("quarter %1: got #%2, wanted #%3")
                                    .arg(i)
                                    .arg(got & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                                    .arg(corners[size_t(i)] & 0xFFFFFF, 6, 16, QLatin1Char('0'))));
        }
    }

    void picturesFromTheSyntheticCameraAreShapedAlike()
    {
        // A 640x360 picture turned once is 360x640, the same 9:16 shape as the 90x160 box, so
        // nothing is cut.
        const QImage shown = qm::shapePreview(quarters(QSize(640, 360)), {QSize(90, 160), 1});
        QCOMPARE(shown.size(), QSize(90, 160));
        // One turn clockwise: blue (bottom left) comes to the top left.
        QVERIFY(near(shown.pixel(20, 40), qRgb(30, 40, 210)));
        // Green, top right before the turn, ends bottom right; (70,120) lies in that 45x80
        // quarter.
        QVERIFY(near(shown.pixel(70, 120), qRgb(30, 200, 40)));
    }
};

QTEST_GUILESS_MAIN(TstPreviewShaper)
#include "tst_preview_shaper.moc"
