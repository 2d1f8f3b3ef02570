#include "services/jk01_parser.h"
#include "services/scale_service.h"

#include "support/fake_serial.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using qm::Jk01Parser;

Q_DECLARE_METATYPE(std::optional<double>)

class TestJk01Parser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void frames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<double>("net");
        QTest::addColumn<double>("tare");
        QTest::newRow("pound layout") << QByteArray("+001.50000.00lb\r\n") << true << 1.5 << 0.0;
        QTest::newRow("negative, tare kept") << QByteArray("-001.50000.20lb\r\n") << true << -1.5 << 0.2;
        QTest::newRow("blank inside a field") << QByteArray("+001.5 000.00lb") << true << 1.5 << 0.0;
        QTest::newRow("letter in pound net, no fallback") << QByteArray("+00A.50000.00lb") << false << 0.0 << 0.0;
        QTest::newRow("kilogram layout") << QByteArray("+0001.50000.000kg\r\n") << true << 1.5 << 0.0;
        QTest::newRow("kg at 13 falls to plain") << QByteArray("+001.50000.00kg") << true << 1.5 << 0.0;
        QTest::newRow("plain layout") << QByteArray("+ 12.345   0.000\r\n") << true << 12.345 << 0.0;
        QTest::newRow("letters in plain net") << QByteArray("+ 1.5 ABCDEFG\r\n") << false << 0.0 << 0.0;
        QTest::newRow("no digit in net") << QByteArray("+      .5      \r\n") << false << 0.0 << 0.0;
        QTest::newRow("no sign") << QByteArray("001.50000.00lb\r\n") << false << 0.0 << 0.0;
        QTest::newRow("too short") << QByteArray("+1.5\r\n") << false << 0.0 << 0.0;
        QTest::newRow("plain tare keeps its own sign") << QByteArray("+1234567-0.5   \r\n") << true << 1234567.0 << -0.5;
        QTest::newRow("13 characters, no units") << QByteArray("+001.50000.00") << false << 0.0 << 0.0;
        QTest::newRow("pound tare with a letter") << QByteArray("+001.5000x.00lb") << false << 0.0 << 0.0;
        QTest::newRow("bytes above 127") << QByteArray("+001.5\xb2" "000.00lb") << false << 0.0 << 0.0;
    }

    void frames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, parsed);
        QFETCH(double, net);
        QFETCH(double, tare);
        const auto weight = Jk01Parser::tryParse(frame);
        QCOMPARE(weight.has_value(), parsed);
        if (!weight) return;
        QCOMPARE(weight->net, net);
        QCOMPARE(weight->tare, tare);
    }

    void negativeZeroKeepsItsSign()
    {
        const auto weight = Jk01Parser::tryParse("-000.00000.00lb");
        QVERIFY(weight);
        QCOMPARE(weight->net, 0.0);
        QVERIFY(std::signbit(weight->net));
    }

    void parseWeight_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<double>("value");
        QTest::newRow("longest number") << QByteArray("12.34.5") << 12.34;
        QTest::newRow("leading point") << QByteArray(".5") << 0.5;
        QTest::newRow("trailing point") << QByteArray("5.") << 5.0;
        QTest::newRow("blanks around") << QByteArray("  7.25 ") << 7.25;
        QTest::newRow("nothing numeric") << QByteArray(" . ") << 0.0;
        QTest::newRow("empty") << QByteArray() << 0.0;
        QTest::newRow("no-break spaces trimmed") << QByteArray("\xa0" "3.5\xa0") << 3.5;
        QTest::newRow("many digits") << QByteArray("12345678901234567.25") << 12345678901234567.25;
    }

    void parseWeight()
    {
        QFETCH(QByteArray, field);
        QFETCH(double, value);
        QCOMPARE(Jk01Parser::_parseWeight(field, false), value);
    }

    // The in-place conversion gives exactly what a full decimal conversion of the matched
    // number gives.
    void parseWeightMatchesDecimalConversion()
    {
        static const QRegularExpression number(QStringLiteral("^[+-]?\\d*\\.?\\d+"));
        QRandomGenerator random(4242);
        const char alphabet[] = "0123456789. +-\t\xa0";
        for (int round = 0; round < 50000; ++round) {
            QByteArray field(random.bounded(1, 20), Qt::Uninitialized);
            for (char &c : field) c = alphabet[random.bounded(int(sizeof alphabet) - 1)];
            const QRegularExpressionMatch match = number.match(QString::fromLatin1(field).trimmed());
            const double expected = match.hasMatch() ? match.captured(0).toDouble() : 0.0;
            const double actual = Jk01Parser::_parseWeight(field, false);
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
        QTest::newRow("digits") << QByteArray("001.50") << true;
        QTest::newRow("blanks and a digit") << QByteArray("  1   ") << true;
        QTest::newRow("only blanks and points") << QByteArray(" .  . ") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("sign") << QByteArray("-1.5") << false;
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
        const auto parseWeight = [](const QString &field, bool negative) {
            const QRegularExpressionMatch m = number.match(field.trimmed());
            const double v = m.hasMatch() ? m.captured(0).toDouble() : 0.0;
            return negative ? -v : v;
        };
        const auto looks = [](const QString &field) {
            bool digit = false;
            for (QChar c : field) {
                if (c.isDigit() && c.unicode() < 128) digit = true;
                else if (c != QLatin1Char('.') && c != QLatin1Char(' ')) return false;
            }
            return digit;
        };
        const auto reference = [&](const QByteArray &bytes) -> std::optional<qm::Jk01Weight> {
            if (bytes.size() < 13) return std::nullopt;
            const QString text = QString::fromLatin1(bytes);
            if (text[0] != QLatin1Char('+') && text[0] != QLatin1Char('-')) return std::nullopt;
            const bool negative = text[0] == QLatin1Char('-');
            const auto fixed = [&](int nw, int tw) -> std::optional<qm::Jk01Weight> {
                if (text.size() < 1 + nw + tw) return std::nullopt;
                const QString net = text.mid(1, nw), tare = text.mid(1 + nw, tw);
                if (!looks(net) || !looks(tare)) return std::nullopt;
                return qm::Jk01Weight{parseWeight(net, negative), parseWeight(tare, false)};
            };
            if (text.indexOf(QLatin1String("lb")) == 13) return fixed(6, 6);
            if (text.indexOf(QLatin1String("kg")) == 15) return fixed(7, 7);
            if (text.size() >= 15) {
                if (!looks(text.mid(1, 7))) return std::nullopt;
                return qm::Jk01Weight{parseWeight(text.mid(1, 7), negative), parseWeight(text.mid(8, 7), false)};
            }
            return std::nullopt;
        };
        QRandomGenerator random(777);
        const char alphabet[] = "0123456789.  lbkg+-";
        const char *templates[] = {"+001.50000.00lb\r\n", "-0001.5000.100kg\r\n", "+ 12.345  0.000\r\n"};
        for (int round = 0; round < 200000; ++round) {
            // Mostly near-frames with a few characters changed, so every layout is reached.
            QByteArray frame(templates[random.bounded(3)]);
            const int changes = random.bounded(4);
            for (int c = 0; c < changes; ++c) frame[random.bounded(int(frame.size()))] = alphabet[random.bounded(int(sizeof alphabet) - 1)];
            if (random.bounded(8) == 0) frame.truncate(random.bounded(int(frame.size()) + 1));
            const auto expected = reference(frame);
            const auto actual = Jk01Parser::tryParse(frame);
            if (expected.has_value() != actual.has_value() ||
                (expected && (expected->net != actual->net || expected->tare != actual->tare ||
                              std::signbit(expected->net) != std::signbit(actual->net)))) {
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
        QCOMPARE(parser.feed("+001.5", out).frames, 0);
        QCOMPARE(parser.feed("0000.00lb\r\n+002.00000.00lb\r\n+003", out).frames, 2);
        QCOMPARE(parser.buffered(), qsizetype(4));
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

    // Random streams never crash or stall the parser or the service's ingest, and frames hidden
    // in the noise are still found.
    void randomStreamsAreSurvived()
    {
        QRandomGenerator random(20261215);
        for (int round = 0; round < 2000; ++round) {
            QByteArray bytes(random.bounded(0, 64), Qt::Uninitialized);
            for (char &b : bytes) b = char(random.bounded(256));
            if (!bytes.isEmpty() && random.bounded(2)) bytes[0] = random.bounded(2) ? '+' : '-';
            Jk01Parser::tryParse(bytes);
        }

        auto backend = std::make_shared<FakeSerialBackend>();
        backend->ports = {QStringLiteral("fake0")};
        qm::ScaleService service(backend, {.poll = std::chrono::milliseconds(1)});
        int published = 0;
        connect(&service, &qm::ScaleService::reading, this, [&published] { ++published; });
        int unrecognized = 0;
        service.logger = [&unrecognized](const QString &, bool isError) { unrecognized += isError; };
        service.setThresholdGrams(0);
        service.open(QStringLiteral("fake0"));
        QByteArray stream;
        const char alphabet[] = "+-0123456789. lbkg\r\nST,\x00\xff";
        for (int i = 0; i < 200000; ++i) stream.append(alphabet[random.bounded(int(sizeof alphabet) - 1)]);
        stream.append("\n+001.50000.00lb\r\n");
        for (qsizetype at = 0; at < stream.size(); at += 4096) backend->feed(QStringLiteral("fake0"), stream.mid(at, 4096));
        QTRY_VERIFY_WITH_TIMEOUT(service.byteCount() == stream.size(), 20000);
        QVERIFY(published >= 1);
        QCOMPARE(service.lastReading()->net, 1.5);
        QVERIFY(unrecognized <= 1);
    }
};

QTEST_GUILESS_MAIN(TestJk01Parser)
#include "tst_jk01_parser.moc"
