// Which container and codec a clip is recorded in, for systems with different encoders.
#include "platform/recording_format.h"

#include <QTest>

#include <set>
#include <utility>

using namespace qm;
using F = QMediaFormat::FileFormat;
using C = QMediaFormat::VideoCodec;

using Encoders = std::set<std::pair<F, C>>;
// Registered so a set of container and codec pairs can be a QTest data column.
Q_DECLARE_METATYPE(Encoders)

class TestRecordingFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theFirstEncodedPairIsChosen_data()
    {
        QTest::addColumn<Encoders>("encoders");
        QTest::addColumn<QString>("suffix");  // empty: none
        QTest::addColumn<int>("container");
        QTest::addColumn<int>("codec");

        // A set has no order of its own, so the pick follows the chooser's preference, not the
        // listing: H.264 in MPEG-4 beats VP8 in WebM.
        QTest::newRow("H.264 into MPEG-4") << Encoders{{F::WebM, C::VP8}, {F::MPEG4, C::H264}} << "mp4" << int(F::MPEG4)
                                           << int(C::H264);
        QTest::newRow("H.264 only into Matroska") << Encoders{{F::Matroska, C::H264}, {F::WebM, C::VP8}} << "mkv"
                                                  << int(F::Matroska) << int(C::H264);
        QTest::newRow("no H.264: VP9 in WebM") << Encoders{{F::WebM, C::VP8}, {F::WebM, C::VP9}} << "webm" << int(F::WebM)
                                              << int(C::VP9);
        QTest::newRow("only VP8 in Matroska") << Encoders{{F::Matroska, C::VP8}} << "mkv" << int(F::Matroska) << int(C::VP8);
        // No known pair yields no format, shown by an empty suffix and zero placeholders never
        // compared.
        QTest::newRow("nothing known") << Encoders{{F::AVI, C::MotionJPEG}} << "" << 0 << 0;
    }

    void theFirstEncodedPairIsChosen()
    {
        QFETCH(Encoders, encoders);
        QFETCH(QString, suffix);
        QFETCH(int, container);
        QFETCH(int, codec);
        const std::optional<RecordingFormat> chosen =
            chooseRecordingFormat([&encoders](F f, C c) { return encoders.count({f, c}) > 0; });
        QCOMPARE(chosen ? chosen->suffix : QString(), suffix);
        if (!chosen) return;
        QCOMPARE(int(chosen->container), container);
        QCOMPARE(int(chosen->codec), codec);
        // The QMediaFormat built from the choice carries the same container and codec.
        QCOMPARE(chosen->mediaFormat().fileFormat(), chosen->container);
        QCOMPARE(chosen->mediaFormat().videoCodec(), chosen->codec);
    }
};

QTEST_GUILESS_MAIN(TestRecordingFormat)
#include "tst_recording_format.moc"
