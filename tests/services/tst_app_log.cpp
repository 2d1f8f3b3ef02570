#include "services/app_log.h"

#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace qm;

class TestAppLog : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> _home;

private Q_SLOTS:
    void init() { _home = std::make_unique<TestHome>(); }

    void keepsTheNewest500()
    {
        AppLogService log;
        QSignalSpy changes(&log, &AppLogService::changed);
        for (int i = 1; i <= 501; ++i) log.info(QStringLiteral("line %1").arg(i));
        const auto entries = log.entries();
        QCOMPARE(entries.size(), 500);
        QCOMPARE(entries.first().message, QStringLiteral("line 501"));
        QCOMPARE(entries.last().message, QStringLiteral("line 2"));
        QCOMPARE(changes.size(), 501);
    }

    void displayLine()
    {
        AppLogService log;
        log.error(QStringLiteral("Scale read failed: timeout"));
        const AppLogEntry entry = log.entries().first();
        QCOMPARE(entry.level, AppLogLevel::error);
        static const QRegularExpression pattern(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] ERROR  Scale read failed: timeout$"));
        QVERIFY2(pattern.match(entry.line()).hasMatch(), qPrintable(entry.line()));
        log.info(QStringLiteral("ok"));
        QVERIFY(log.entries().first().line().endsWith(QStringLiteral("] INFO  ok")));
    }

    void isoTimeShowsMicrosecondsOnlyWhenPresent_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("whole milliseconds") << qint64(1'700'000'000'123'000) << ".123";
        QTest::newRow("with microseconds") << qint64(1'700'000'000'123'045) << ".123045";
    }
    void isoTimeShowsMicrosecondsOnlyWhenPresent()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, suffix);
        const AppLogEntry entry{micros, AppLogLevel::info, {}};
        const QString iso = entry.isoTime();
        QVERIFY2(iso.endsWith(suffix), qPrintable(iso));
        QCOMPARE(iso.left(19), QDateTime::fromMSecsSinceEpoch(micros / 1000).toString("yyyy-MM-ddTHH:mm:ss"));
    }

    void csvQuotesEveryMessage()
    {
        const QList<AppLogEntry> entries{
            {1'700'000'002'000'000, AppLogLevel::error, QStringLiteral("two\nlines")},
            {1'700'000'001'000'000, AppLogLevel::info, QStringLiteral("a \"quoted\" word, and a comma")},
        };
        const QString csv = AppLogService::toCsv(entries);
        const QString first = entries.at(1).isoTime();
        const QString second = entries.at(0).isoTime();
        QCOMPARE(csv, QStringLiteral("time,level,message\n") + first
                          + QStringLiteral(",info,\"a \"\"quoted\"\" word, and a comma\"\n") + second
                          + QStringLiteral(",error,\"two\nlines\"\n"));
        QCOMPARE(AppLogService::toCsv({}), QStringLiteral("time,level,message\n"));
    }

    void exportWritesUtf8FileAndKeepsTheLog()
    {
        AppLogService log;
        log.info(QString::fromUtf8("Rotated 90° — ok"));
        const QString path = log.exportCsv();
        const QFileInfo info(path);
        QCOMPARE(info.absolutePath(),
                 QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs"));
        QVERIFY2(QRegularExpression(QStringLiteral("^quillmar_\\d{13}\\.csv$")).match(info.fileName()).hasMatch(),
                 qPrintable(info.fileName()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), AppLogService::toCsv(log.entries()));
        QCOMPARE(log.entries().size(), 1);

        // Readable by the user only, and so is a folder an earlier version left open.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(path) & others, QFile::Permissions());
        QFile::setPermissions(info.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                       | QFile::ExeOther);
        const QString second = log.exportCsv();
        QCOMPARE(QFile::permissions(second) & others, QFile::Permissions());
        QCOMPARE(QFile::permissions(info.absolutePath()) & others, QFile::Permissions());
    }

    void exportFailsWhenTheFolderCannotBeMade()
    {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(QDir().mkpath(appData));
        QFile blocker(appData + QStringLiteral("/logs"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AppLogService log;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, log.exportCsv());
    }

    void clearEmptiesAndAnnounces()
    {
        AppLogService log;
        log.info(QStringLiteral("x"));
        QSignalSpy changes(&log, &AppLogService::changed);
        log.clear();
        QVERIFY(log.entries().isEmpty());
        QCOMPARE(changes.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAppLog)
#include "tst_app_log.moc"
