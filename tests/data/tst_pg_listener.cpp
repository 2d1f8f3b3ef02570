#include "data/pg_listener.h"

#include "support/pg_test_server.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace qm;

namespace {

// The pid of the backend listening on `database`, or 0.
qint64 listenerPid(const QString &serverUrl, const QString &database)
{
    QString pid;
    PgTestServer::run(serverUrl,
                      "SELECT pid FROM pg_stat_activity WHERE datname = '" + database.toUtf8() +
                          "' AND application_name = 'quillmar' AND query LIKE 'LISTEN%'",
                      &pid);
    return pid.toLongLong();
}

QString notifySql(const QString &channel, const QString &payload)
{
    QString quotedChannel = channel;
    quotedChannel.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("SELECT pg_notify('%1', '%2')").arg(quotedChannel, payload);
}

} // namespace

// LISTEN/NOTIFY against the throwaway server: notifications from another connection, channels
// added later, and listening again after the server ended the listener's backend.
class TestPgListener : public QObject {
    Q_OBJECT

private:
    PgTestServer _server;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_server.ready(), qPrintable(_server.error())); }

    void notificationsFromAnotherConnection_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::newRow("plain") << QStringLiteral("products");
        QTest::newRow("mixed case") << QStringLiteral("Publish Jobs");
        QTest::newRow("quotes") << QStringLiteral("a \"quoted\" one's");
    }

    void notificationsFromAnotherConnection()
    {
        QFETCH(QString, channel);
        const QString url = _server.freshDatabase(QStringLiteral("notify"));
        PgListener listener(url, {});
        QSignalSpy notified(&listener, &PgListener::notified);
        QSignalSpy lost(&listener, &PgListener::lost);
        listener.listen(channel);
        QTRY_VERIFY(listener.isListening());
        QString senderPid;
        QCOMPARE(PgTestServer::run(url,
                                   notifySql(channel, QStringLiteral("sku-1")).toUtf8() + "; SELECT pg_backend_pid()",
                                   &senderPid),
                 QString());
        QTRY_COMPARE(notified.size(), 1);
        QCOMPARE(notified.at(0).at(0).toString(), channel);
        QCOMPARE(notified.at(0).at(1).toString(), QStringLiteral("sku-1"));
        QCOMPARE(notified.at(0).at(2).toInt(), senderPid.toInt());
        QCOMPARE(lost.size(), 0);
    }

    void channelsAddedLater()
    {
        const QString url = _server.freshDatabase(QStringLiteral("later"));
        PgListener listener(url, {});
        QSignalSpy notified(&listener, &PgListener::notified);
        listener.listen(QStringLiteral("products"));
        // Asked for while the connection is being made, and after.
        listener.listen(QStringLiteral("stores"));
        QTRY_VERIFY(listener.isListening());
        listener.listen(QStringLiteral("jobs"));
        QTRY_VERIFY(listener.isListening());
        for (const char *channel : {"jobs", "stores", "unheard", "products"}) {
            QCOMPARE(PgTestServer::run(url, notifySql(QString::fromLatin1(channel), QStringLiteral("x")).toUtf8()),
                     QString());
        }
        QTRY_COMPARE(notified.size(), 3);
        QStringList channels;
        for (const auto &arguments : notified) channels << arguments.at(0).toString();
        QCOMPARE(channels, (QStringList{"jobs", "stores", "products"}));
    }

    void listensAgainAfterItsBackendEnded()
    {
        const QString url = _server.freshDatabase(QStringLiteral("ended"));
        const QString database = QUrl(url).path().mid(1);
        PgListener listener(url, {});
        QSignalSpy notified(&listener, &PgListener::notified);
        QSignalSpy lost(&listener, &PgListener::lost);
        QSignalSpy restored(&listener, &PgListener::restored);
        listener.listen(QStringLiteral("products"));
        QTRY_VERIFY(listener.isListening());
        for (int round = 1; round <= 2; ++round) {
            const qint64 pid = listenerPid(_server.url(), database);
            QVERIFY(pid > 0);
            QCOMPARE(PgTestServer::run(_server.url(), "SELECT pg_terminate_backend(" + QByteArray::number(pid) + ")"),
                     QString());
            QTRY_COMPARE(lost.size(), round);
            QVERIFY(!listener.isListening());
            QTRY_COMPARE(restored.size(), round);
            QVERIFY(listener.isListening());
            QCOMPARE(PgTestServer::run(url, notifySql(QStringLiteral("products"), QString::number(round)).toUtf8()),
                     QString());
            QTRY_COMPARE(notified.size(), round);
            QCOMPARE(notified.last().at(1).toString(), QString::number(round));
        }
    }

    void serverOutOfReach()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 closed = probe.serverPort();
        probe.close();
        PgListener listener(QStringLiteral("postgresql://quillmar@127.0.0.1:%1/postgres").arg(closed), {});
        QSignalSpy lost(&listener, &PgListener::lost);
        QSignalSpy restored(&listener, &PgListener::restored);
        listener.listen(QStringLiteral("products"));
        QTRY_COMPARE(lost.size(), 1);
        // Tries again quietly: one lost() until it is back.
        QTest::qWait(1200);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(restored.size(), 0);
        QVERIFY(!listener.isListening());
    }
};

QTEST_GUILESS_MAIN(TestPgListener)
#include "tst_pg_listener.moc"
