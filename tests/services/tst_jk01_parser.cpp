#include "services/jk01_parser.h"
#include "services/scale_service.h"

#include "support/fake_serial.h"

#include <QRandomGenerator>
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
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("value");
        QTest::newRow("longest number") << "12.34.5" << 12.34;
        QTest::newRow("leading point") << ".5" << 0.5;
        QTest::newRow("trailing point") << "5." << 5.0;
        QTest::newRow("blanks around") << "  7.25 " << 7.25;
        QTest::newRow("nothing numeric") << " . " << 0.0;
        QTest::newRow("empty") << "" << 0.0;
    }

    void parseWeight()
    {
        QFETCH(QString, field);
        QFETCH(double, value);
        QCOMPARE(Jk01Parser::_parseWeight(field, false), value);
    }

    void looksLikeWeight_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("looks");
        QTest::newRow("digits") << "001.50" << true;
        QTest::newRow("blanks and a digit") << "  1   " << true;
        QTest::newRow("only blanks and points") << " .  . " << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("sign") << "-1.5" << false;
        QTest::newRow("control character") << "1\r5" << false;
    }

    void looksLikeWeight()
    {
        QFETCH(QString, field);
        QFETCH(bool, looks);
        QCOMPARE(Jk01Parser::_looksLikeWeight(field), looks);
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
