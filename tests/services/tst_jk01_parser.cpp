/*
 * Checks the Jk01 scale frame parser at three levels: tryParse on single frames, the field helpers
 * _parseWeight and _looksLikeWeight, and Jk01Stream, which buffers serial reads and pulls frames
 * out across any cut. Table tests fix the expected net, tare and unit for each layout. Two
 * randomized tests compare the parser against plain reference rules written here: a regular
 * expression for numbers and explicit layout checks. The last test pushes noisy bytes through
 * ScaleService over a fake serial backend. It expects the service to consume every byte and still
 * publish the valid frame at the end.
 */
#include "services/jk01_parser.h"
#include "services/scale_service.h"

#include "support/fake_serial.h"
#include "support/jk01_frames.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using qm::Jk01Parser;
using qm::Jk01Unit;
using qm::Jk01Weight;

// Registers these types so they can serve as QTest data columns and QFETCH targets.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(qm::Jk01Unit)
Q_DECLARE_METATYPE(qm::Jk01Weight)

namespace {

// Formats frames as net/tare/unit, with the unit as its integer value, for failure messages.
QString describe(const std::vector<Jk01Weight> &frames)
{
    QStringList parts;
    // Numbers print in Qt's default short form, so 1.5 shows as 1.5.
    for (const Jk01Weight &w : frames) parts << QStringLiteral("%1/%2/%3").arg(w.net).arg(w.tare).arg(int(w.unit));
    return parts.join(QLatin1String(", "));
}

// `bytes` cut into reads whose sizes repeat `sizes`, starting `offset` bytes into the pattern.
QList<QByteArray> cutInto(const QByteArray &bytes, const QList<int> &sizes, int offset = 0)
{
    // Consecutive reads that together cover bytes exactly once, in order.
    QList<QByteArray> reads;
    // `i` starts at the offset so the size pattern begins mid-cycle; with sizes {1, 2, 3} and
    // offset 1 the reads are 2, 3, 1, 2, 3, ... bytes long.
    for (qsizetype at = 0, i = offset; at < bytes.size(); ++i) {
        const int size = sizes.at(i % sizes.size());
        // mid clamps at the end, so the last read may be shorter than its pattern size.
        reads << bytes.mid(at, size);
        at += size;
    }
    return reads;
}

} // namespace

class TestJk01Parser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void frames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<double>("net");
        QTest::addColumn<double>("tare");
        QTest::addColumn<Jk01Unit>("unit");
        // Pound layout: a sign, a six-character net, a six-character tare, then "lb" at index 13;
        // here the net is "001.50" and the tare "000.00".
        QTest::newRow("pound layout") << QByteArray("+001.50000.00lb\r\n") << true << 1.5 << 0.0 << Jk01Unit::pound;
        QTest::newRow("negative, tare kept") << QByteArray("-001.50000.20lb\r\n") << true << -1.5 << 0.2 << Jk01Unit::pound;
        // No line end is needed, and a blank inside a field is allowed, so the net "001.5 " reads
        // as 1.5.
        QTest::newRow("blank inside a field") << QByteArray("+001.5 000.00lb") << true << 1.5 << 0.0 << Jk01Unit::pound;
        // "lb" at index 13 commits the frame to the pound layout, so a bad net fails outright
        // instead of being retried as a plain frame.
        QTest::newRow("letter in pound net, no fallback") << QByteArray("+00A.50000.00lb") << false << 0.0 << 0.0 << Jk01Unit::none;
        // Kilogram layout: a seven-character net and tare, then "kg" at index 15.
        QTest::newRow("kilogram layout") << QByteArray("+0001.50000.000kg\r\n") << true << 1.5 << 0.0 << Jk01Unit::kilogram;
        // "kg" at 13 fits neither unit layout, so the 15 bytes are read as plain: net "001.500",
        // tare "00.00kg" read up to the letters, unit none.
        QTest::newRow("kg at 13 falls to plain") << QByteArray("+001.50000.00kg") << true << 1.5 << 0.0 << Jk01Unit::none;
        // Plain layout: the net is characters 1 to 7 and the tare characters 8 to 14, with no
        // unit.
        QTest::newRow("plain layout") << QByteArray("+ 12.345   0.000\r\n") << true << 12.345 << 0.0 << Jk01Unit::none;
        QTest::newRow("letters in plain net") << QByteArray("+ 1.5 ABCDEFG\r\n") << false << 0.0 << 0.0 << Jk01Unit::none;
        // The net "      ." holds no digit, so it does not look like a weight.
        QTest::newRow("no digit in net") << QByteArray("+      .5      \r\n") << false << 0.0 << 0.0 << Jk01Unit::none;
        // The first byte must be '+' or '-'.
        QTest::newRow("no sign") << QByteArray("001.50000.00lb\r\n") << false << 0.0 << 0.0 << Jk01Unit::none;
        // Fewer than 13 bytes is never a frame.
        QTest::newRow("too short") << QByteArray("+1.5\r\n") << false << 0.0 << 0.0 << Jk01Unit::none;
        // The tare "-0.5   " keeps its minus because the frame sign applies only to the net, and
        // the plain layout does not vet the tare's characters.
        QTest::newRow("plain tare keeps its own sign") << QByteArray("+1234567-0.5   \r\n") << true << 1234567.0 << -0.5 << Jk01Unit::none;
        // Thirteen bytes meet the minimum but have no unit at 13 or 15 and fall short of the 15
        // bytes the plain layout needs.
        QTest::newRow("13 characters, no units") << QByteArray("+001.50000.00") << false << 0.0 << 0.0 << Jk01Unit::none;
        // The pound layout vets the tare as well as the net; "00x.00" fails.
        QTest::newRow("pound tare with a letter") << QByteArray("+001.5000x.00lb") << false << 0.0 << 0.0 << Jk01Unit::none;
        // A byte above 127 in the net counts as neither a digit, a point nor a blank.
        QTest::newRow("bytes above 127") << QByteArray("+001.5\xb2" "000.00lb") << false << 0.0 << 0.0 << Jk01Unit::none;
    }

    void frames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, parsed);
        QFETCH(double, net);
        QFETCH(double, tare);
        QFETCH(Jk01Unit, unit);
        const auto weight = Jk01Parser::tryParse(frame);
        QCOMPARE(weight.has_value(), parsed);
        if (!weight) return;
        // Exact comparisons: the parsed values must be the very doubles the literals give.
        QCOMPARE(weight->net, net);
        QCOMPARE(weight->tare, tare);
        QCOMPARE(weight->unit, unit);
    }

    void negativeZeroKeepsItsSign()
    {
        // -0.0 compares equal to 0.0, so the sign bit is checked separately.
        const auto weight = Jk01Parser::tryParse("-000.00000.00lb");
        QVERIFY(weight);
        QCOMPARE(weight->net, 0.0);
        QVERIFY(std::signbit(weight->net));
    }

    void parseWeight_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<double>("value");
        // Only the leading number counts, with at most one point, so "12.34.5" stops at 12.34.
        QTest::newRow("longest number") << QByteArray("12.34.5") << 12.34;
        QTest::newRow("leading point") << QByteArray(".5") << 0.5;
        // A trailing point is dropped and the digits before it are kept.
        QTest::newRow("trailing point") << QByteArray("5.") << 5.0;
        QTest::newRow("blanks around") << QByteArray("  7.25 ") << 7.25;
        // A field with no number gives 0 rather than a failure.
        QTest::newRow("nothing numeric") << QByteArray(" . ") << 0.0;
        QTest::newRow("empty") << QByteArray() << 0.0;
        QTest::newRow("no-break spaces trimmed") << QByteArray("\xa0" "3.5\xa0") << 3.5;
        // A long digit string must give the same nearest double as the literal, with no extra
        // rounding.
        QTest::newRow("many digits") << QByteArray("12345678901234567.25") << 12345678901234567.25;
    }

    void parseWeight()
    {
        QFETCH(QByteArray, field);
        QFETCH(double, value);
        // The second argument is the negative flag; false leaves the value's own sign.
        QCOMPARE(Jk01Parser::_parseWeight(field, false), value);
    }

    // The in-place conversion gives exactly what a full decimal conversion of the matched
    // number gives.
    void parseWeightMatchesDecimalConversion()
    {
        static const QRegularExpression number(QStringLiteral("^[+-]?\\d*\\.?\\d+"));
        // A fixed seed, so a failing field recurs on every run.
        QRandomGenerator random(4242);
        // Tab and byte 0xA0 are both trimmed by QString::trimmed on Latin-1 text; the signs
        // exercise sign handling and -0.
        const char alphabet[] = "0123456789. +-\t\xa0";
        for (int round = 0; round < 50000; ++round) {
            QByteArray field(random.bounded(1, 20), Qt::Uninitialized);
            // sizeof minus one leaves out the string's terminating NUL.
            for (char &c : field) c = alphabet[random.bounded(int(sizeof alphabet) - 1)];
            const QRegularExpressionMatch match = number.match(QString::fromLatin1(field).trimmed());
            const double expected = match.hasMatch() ? match.captured(0).toDouble() : 0.0;
            const double actual = Jk01Parser::_parseWeight(field, false);
            // Equality alone would accept 0.0 for -0.0, so the sign bits are compared too.
            if (actual != expected || std::signbit(actual) != std::signbit(expected)) {
                QFAIL(qPrintable(QStringLiteral("\"%1\": %2 instead of %3")
                                     .arg(QString::fromLatin1(field))
                                     .arg(actual, 0, 'g', 17)
                                     .arg(expected, 0, 'g', 17)));
            }
        }
    }

    void looksLikeWeight_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<bool>("looks");
        // A field looks like a weight only if it holds digits, points and blanks, with at least
        // one digit.
        QTest::newRow("digits") << QByteArray("001.50") << true;
        QTest::newRow("blanks and a digit") << QByteArray("  1   ") << true;
        // Points and blanks without a digit are not enough.
        QTest::newRow("only blanks and points") << QByteArray(" .  . ") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        // Signs belong to the frame, not to a field.
        QTest::newRow("sign") << QByteArray("-1.5") << false;
        // Control characters such as CR fail the field.
        QTest::newRow("control character") << QByteArray("1\r5") << false;
    }

    void looksLikeWeight()
    {
        QFETCH(QByteArray, field);
        QFETCH(bool, looks);
        QCOMPARE(Jk01Parser::_looksLikeWeight(field), looks);
    }

    // The frame rules written out plainly, text by text, against the parser on random frames made
    // of the characters that matter (signs, digits, points, blanks and the unit letters).
    void randomFramesMatchThePlainRules()
    {
        static const QRegularExpression number(QStringLiteral("^[+-]?\\d*\\.?\\d+"));
        // Mirrors _parseWeight: the leading number of the trimmed field, negated when the frame is
        // negative.
        const auto parseWeight = [](const QString &field, bool negative) {
            const QRegularExpressionMatch m = number.match(field.trimmed());
            const double v = m.hasMatch() ? m.captured(0).toDouble() : 0.0;
            return negative ? -v : v;
        };
        // Mirrors _looksLikeWeight, counting only ASCII digits.
        const auto looks = [](const QString &field) {
            bool digit = false;
            for (QChar c : field) {
                if (c.isDigit() && c.unicode() < 128) digit = true;
                else if (c != QLatin1Char('.') && c != QLatin1Char(' ')) return false;
            }
            return digit;
        };
        const auto reference = [&](const QByteArray &bytes) -> std::optional<qm::Jk01Weight> {
            // Order of the reference rules: at least 13 bytes, a sign first, then "lb" at 13, then
            // "kg" at 15, then the plain layout for 15 bytes or more.
            if (bytes.size() < 13) return std::nullopt;
            const QString text = QString::fromLatin1(bytes);
            if (text[0] != QLatin1Char('+') && text[0] != QLatin1Char('-')) return std::nullopt;
            const bool negative = text[0] == QLatin1Char('-');
            const auto fixed = [&](int nw, int tw) -> std::optional<qm::Jk01Weight> {
                if (text.size() < 1 + nw + tw) return std::nullopt;
                const QString net = text.mid(1, nw), tare = text.mid(1 + nw, tw);
                if (!looks(net) || !looks(tare)) return std::nullopt;
                // The tare is never negated by the frame sign; the unit is left at its default
                // because the comparison below ignores it.
                return qm::Jk01Weight{parseWeight(net, negative), parseWeight(tare, false)};
            };
            // indexOf returns the first occurrence, so an earlier "lb" inside the net keeps the
            // frame out of the pound layout even when another "lb" sits at 13.
            if (text.indexOf(QLatin1String("lb")) == 13) return fixed(6, 6);
            if (text.indexOf(QLatin1String("kg")) == 15) return fixed(7, 7);
            if (text.size() >= 15) {
                // Plain frames vet only the net's characters; the tare is parsed as it comes.
                if (!looks(text.mid(1, 7))) return std::nullopt;
                return qm::Jk01Weight{parseWeight(text.mid(1, 7), negative), parseWeight(text.mid(8, 7), false)};
            }
            return std::nullopt;
        };
        QRandomGenerator random(777);
        const char alphabet[] = "0123456789.  lbkg+-";
        // One template for each layout: pound, kilogram and plain.
        const char *templates[] = {"+001.50000.00lb\r\n", "-0001.5000.100kg\r\n", "+ 12.345  0.000\r\n"};
        for (int round = 0; round < 200000; ++round) {
            // Mostly near-frames with a few characters changed, so every layout is reached.
            QByteArray frame(templates[random.bounded(3)]);
            // Zero to three characters are replaced, and zero keeps some frames valid.
            const int changes = random.bounded(4);
            for (int c = 0; c < changes; ++c) frame[random.bounded(int(frame.size()))] = alphabet[random.bounded(int(sizeof alphabet) - 1)];
            // One round in eight truncates the frame to any length from empty to full, which
            // reaches the too-short cases.
            if (random.bounded(8) == 0) frame.truncate(random.bounded(int(frame.size()) + 1));
            const auto expected = reference(frame);
            const auto actual = Jk01Parser::tryParse(frame);
            if (expected.has_value() != actual.has_value() ||
                (expected && (expected->net != actual->net || expected->tare != actual->tare ||
                              std::signbit(expected->net) != std::signbit(actual->net)))) {
                // Percent-encoding makes line ends and other control bytes visible, while signs,
                // points and blanks stay readable.
                QFAIL(qPrintable(QStringLiteral("frame \"%1\"").arg(QString::fromLatin1(frame.toPercentEncoding(" +-.")))));
            }
        }
    }

    // A line cut by the port is finished by the next chunk; lines wholly inside a chunk are read
    // where they lie, and a new unfinished line waits for the chunk after.
    void linesAcrossChunks()
    {
        qm::Jk01Stream parser;
        std::vector<qm::Jk01Weight> out;
        // A frame cut after six bytes yields nothing and stays buffered.
        QCOMPARE(parser.feed("+001.5", out).frames, 0);
        // This chunk completes the first frame, holds a whole second one and leaves "+003"
        // buffered, 4 bytes.
        QCOMPARE(parser.feed("0000.00lb\r\n+002.00000.00lb\r\n+003", out).frames, 2);
        QCOMPARE(parser.buffered(), qsizetype(4));
        // Completing the third frame leaves nothing over.
        QCOMPARE(parser.feed(".00000.00lb\r\n", out).frames, 1);
        QCOMPARE(parser.buffered(), qsizetype(0));
        QCOMPARE(out.size(), size_t(3));
        QCOMPARE(out[0].net, 1.5);
        QCOMPARE(out[1].net, 2.0);
        QCOMPARE(out[2].net, 3.0);
        // A scale without line feeds: frames are found by sliding over the buffer.
        QCOMPARE(parser.feed("xx+004.00000.00lb+005.00000.00lb", out).frames, 2);
        QCOMPARE(out.back().net, 5.0);
    }

    // Reads as a port delivers them: each row's reads fed in order give exactly these frames.
    void streamReads_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QList<Jk01Weight>>("expected");
        QTest::addColumn<bool>("unrecognized");
        // The kilogram rows expect unit kilogram, which shows the stream waited for "kg" instead
        // of taking the first 15 bytes as a plain frame.
        const Jk01Weight kg{0.68, 0.0, Jk01Unit::kilogram};
        const Jk01Weight lb{1.5, 0.0, Jk01Unit::pound};
        const Jk01Weight wideLb{2.25, 0.25, Jk01Unit::pound};
        // The rows named 16-bit feed this utf16Text form of the frame, cut at many boundaries, and
        // expect the same single frame.
        const QByteArray wide = utf16Text("+002.25000.25lb\r\n");
        const QByteArray widePrefixed = utf16Text("ST,+002.25000.25lb\r\n");
        using Reads = QList<QByteArray>;
        using Frames = QList<Jk01Weight>;

        QTest::newRow("kilogram frame keeps its unit") << Reads{"+0000.68000.000kg\r\n"} << Frames{kg} << false;
        // Fifteen bytes already fit the plain layout, so the stream must wait for more bytes
        // before choosing a layout.
        QTest::newRow("kilogram head seen first (15 bytes)") << Reads{"+0000.68000.000", "kg\r\n"} << Frames{kg} << false;
        QTest::newRow("kilogram head seen first (16 bytes)") << Reads{"+0000.68000.000k", "g\r\n"} << Frames{kg} << false;
        QTest::newRow("kilogram frames, CR alone")
            << Reads{"+0000.68000.000kg\r+0000.68000.000kg\r"} << Frames{kg, kg} << false;

        // Uneven read sizes make frame characters straddle read boundaries.
        QTest::newRow("16-bit, reads of 1-3 bytes") << cutInto(wide, {1, 2, 3}) << Frames{wideLb} << false;
        QTest::newRow("16-bit, first read starts a zero byte") << cutInto(wide, {1, 2, 3}, 1) << Frames{wideLb} << false;
        QTest::newRow("16-bit, reads of 3-1-2 bytes") << cutInto(wide, {3, 1, 2}) << Frames{wideLb} << false;
        QTest::newRow("16-bit, one byte at a time") << cutInto(wide, {1}) << Frames{wideLb} << false;
        QTest::newRow("16-bit, a read ends on CR") << Reads{wide.left(30), wide.mid(30)} << Frames{wideLb} << false;
        QTest::newRow("16-bit, two frames in one read") << Reads{wide + wide} << Frames{wideLb, wideLb} << false;
        QTest::newRow("16-bit with prefix, whole") << Reads{widePrefixed} << Frames{wideLb} << false;
        // The prefixed 16-bit frame must survive the same cutting.
        QTest::newRow("16-bit with prefix, reads of 1-3 bytes") << cutInto(widePrefixed, {1, 2, 3}) << Frames{wideLb} << false;

        // Thirteen bytes meet the minimum length but must not be parsed before the unit or the
        // line end arrives.
        QTest::newRow("13 bytes seen first") << Reads{"+001.50000.00", "lb\r\n"} << Frames{lb} << false;
        QTest::newRow("14 bytes seen first") << Reads{"+001.50000.00l", "b\r\n"} << Frames{lb} << false;
        // A leading "ST," before the sign is passed over.
        QTest::newRow("prefixed, 16 bytes seen first") << Reads{"ST,+001.50000.00", "lb\r\n"} << Frames{lb} << false;
        QTest::newRow("prefixed, 17 bytes seen first") << Reads{"ST,+001.50000.00l", "b\r\n"} << Frames{lb} << false;
        QTest::newRow("prefixed, one byte at a time") << cutInto("ST,+001.50000.00lb\r\n", {1}) << Frames{lb} << false;

        QTest::newRow("pound frames, CR alone") << Reads{"+001.50000.00lb\r+001.50000.00lb\r+001.50000.00lb\r"}
                                                << Frames{lb, lb, lb} << false;
        // CR alone ends a line just as CR LF does.
        QTest::newRow("plain frames, CR alone") << Reads{"+  1.500  0.000\r+  1.500  0.000\r"}
                                                << Frames{{1.5, 0, Jk01Unit::none}, {1.5, 0, Jk01Unit::none}} << false;
        // A plain frame has no unit, so it is taken once its line end arrives.
        QTest::newRow("plain frame waits for its line end")
            << Reads{"+  1.500  0.000", "\r\n"} << Frames{{1.5, 0, Jk01Unit::none}} << false;
        // Without line ends, frames are found back to back across reads; the trailing "+001.5" is
        // incomplete and yields nothing.
        QTest::newRow("no line ends at all") << Reads{"+001.50000.00lb+001.50000.00lb", "+0000.68000.000kg+001.5"}
                                             << Frames{lb, lb, kg} << false;

        // Lines too short to be a frame are dropped without setting unrecognized.
        QTest::newRow("short status lines are no fault") << Reads{"ST,GS,Xx?!\r\n+1.5\r\n"} << Frames{} << false;
        // A line long enough to be a frame but not parseable sets unrecognized, and the frame
        // after it is still read.
        QTest::newRow("a long line that is no frame") << Reads{"ST,GS,ERROR OVERLOAD\r\n+001.50000.00lb\r\n"}
                                                      << Frames{lb} << true;
        // A prefix arriving alone in one read is not reported as unrecognized.
        QTest::newRow("a prefix is no fault") << Reads{"ST,", "+001.50000.00lb\r", "ST,+001.50000.00lb\r"}
                                              << Frames{lb, lb} << false;
    }

    void streamReads()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QList<Jk01Weight>, expected);
        QFETCH(bool, unrecognized);
        qm::Jk01Stream stream;
        std::vector<Jk01Weight> frames;
        bool noted = false;
        // unrecognized is ORed over all reads, so a row expects it if any read reported it.
        for (const QByteArray &read : reads) noted |= stream.feed(read, frames).unrecognized;
        const std::vector<Jk01Weight> wanted(expected.cbegin(), expected.cend());
        const auto same = [](const Jk01Weight &a, const Jk01Weight &b) {
            return a.net == b.net && a.tare == b.tare && a.unit == b.unit;
        };
        // std::equal given both ranges also requires the counts to match.
        QVERIFY2(std::equal(frames.cbegin(), frames.cend(), wanted.cbegin(), wanted.cend(), same),
                 qPrintable(describe(frames) + QStringLiteral(" instead of ") + describe(wanted)));
        QCOMPARE(noted, unrecognized);
    }

    // Every layout, cut in two at every position, one byte at a time and in pieces of one to
    // three bytes at every phase, is read exactly once with its own net, tare and unit.
    void everyLayoutSurvivesEveryCut()
    {
        // jk01Layouts supplies each layout's bytes with its expected net, tare, unit and name.
        for (const Jk01Layout &layout : jk01Layouts()) {
            QList<QList<QByteArray>> cuts;
            // Every two-piece split, from one byte plus the rest up to all but the last byte.
            for (qsizetype at = 1; at < layout.bytes.size(); ++at) cuts << QList<QByteArray>{layout.bytes.left(at), layout.bytes.mid(at)};
            cuts << cutInto(layout.bytes, {1});
            // Pieces of 1, 2 and 3 bytes, starting at each of the three phases.
            for (int phase = 0; phase < 3; ++phase) cuts << cutInto(layout.bytes, {1, 2, 3}, phase);
            for (const QList<QByteArray> &reads : cuts) {
                qm::Jk01Stream stream;
                std::vector<Jk01Weight> frames;
                // A frame before and after: a cut must not cost a neighbour either.
                for (int round = 0; round < 3; ++round) {
                    for (const QByteArray &read : reads) stream.feed(read, frames);
                }
                QVERIFY2(frames.size() == 3 && std::all_of(frames.cbegin(), frames.cend(), [&](const Jk01Weight &w) {
                             return w.net == layout.net && w.tare == layout.tare && w.unit == layout.unit;
                         }),
                         qPrintable(layout.name + QStringLiteral(" cut ") + QString::number(reads.first().size()) +
                                    QStringLiteral(": ") + describe(frames)));
            }
        }
    }

    // Random streams never crash or stall the parser or the service's ingest, and frames hidden
    // in the noise are still found.
    void randomStreamsAreSurvived()
    {
        QRandomGenerator random(20261215);
        // Random bytes of length 0 to 63; the result is ignored, because the call only has to
        // return.
        for (int round = 0; round < 2000; ++round) {
            QByteArray bytes(random.bounded(0, 64), Qt::Uninitialized);
            for (char &b : bytes) b = char(random.bounded(256));
            // Half the time the first byte is a sign, which lets the parse pass the sign check and
            // reach the layout rules.
            if (!bytes.isEmpty() && random.bounded(2)) bytes[0] = random.bounded(2) ? '+' : '-';
            Jk01Parser::tryParse(bytes);
        }

        auto backend = std::make_shared<FakeSerialBackend>();
        backend->ports = {QStringLiteral("fake0")};
        // A 1 ms poll so the service reads the fake port quickly.
        qm::ScaleService service(backend, {.poll = std::chrono::milliseconds(1)});
        int published = 0;
        connect(&service, &qm::ScaleService::reading, this, [&published] { ++published; });
        int unrecognized = 0;
        // Each error log adds 1 through isError, which counts the reports of unrecognized lines.
        service.logger = [&unrecognized](const QString &, bool isError) { unrecognized += isError; };
        service.setThresholdGrams(0);
        service.open(QStringLiteral("fake0"));
        QByteArray stream;
        // The embedded NUL and 0xFF are part of the array; sizeof minus one drops only the
        // terminator.
        const char alphabet[] = "+-0123456789. lbkg\r\nST,\x00\xff";
        for (int i = 0; i < 200000; ++i) stream.append(alphabet[random.bounded(int(sizeof alphabet) - 1)]);
        // The leading line feed ends any partial noise line still open, so the final frame stands
        // on its own line.
        stream.append("\n+001.50000.00lb\r\n");
        // Fed in 4096-byte chunks, as large port reads would arrive.
        for (qsizetype at = 0; at < stream.size(); at += 4096) backend->feed(QStringLiteral("fake0"), stream.mid(at, 4096));
        // Waits up to 20 s for the service to count every byte, which shows it never stalls on the
        // noise.
        QTRY_VERIFY_WITH_TIMEOUT(service.byteCount() == stream.size(), 20000);
        QVERIFY(published >= 1);
        // The last reading must be the clean frame at the end, net 1.5.
        QCOMPARE(service.lastReading()->net, 1.5);
        // The test allows at most one error log across the whole noisy stream.
        QVERIFY(unrecognized <= 1);
    }
};

QTEST_GUILESS_MAIN(TestJk01Parser)
#include "tst_jk01_parser.moc"
