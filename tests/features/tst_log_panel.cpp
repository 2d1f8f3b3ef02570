#include "features/workstation/panels/log_model.h"
#include "features/workstation/panels/log_panel.h"
#include "core/local_prefs.h"
#include "providers/app_providers.h"
#include "support/test_home.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using namespace qm;

class TestLogPanel : public QObject {
    Q_OBJECT

    TestHome _home;
    std::unique_ptr<AppRegistry> _registry;
    std::unique_ptr<QMainWindow> _window;
    LogPanel *_panel = nullptr;

    std::shared_ptr<AppLogService> log() const { return _registry->read(appLogProvider); }
    QStringList shownLines() const
    {
        QStringList lines;
        auto *model = _panel->list()->model();
        for (int row = 0; row < model->rowCount(); ++row) lines << model->index(row, 0).data().toString();
        return lines;
    }
    QLabel *snackBar() const { return _window->findChild<QLabel *>(QStringLiteral("wsSnackBarText")); }

private Q_SLOTS:
    void init()
    {
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        _registry = std::make_unique<AppRegistry>();
        _window = std::make_unique<QMainWindow>();
        _panel = new LogPanel(*_registry);
        _window->setCentralWidget(_panel);
        _window->resize(500, 600);
        _window->show();
    }
    void cleanup()
    {
        _window.reset();
        _registry.reset();
    }

    void showsLinesNewestFirstInTheirLevelColour()
    {
        QAbstractItemModelTester tester(_panel->list()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        log()->info(QStringLiteral("first"));
        log()->error(QStringLiteral("second"));
        const QStringList lines = shownLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).endsWith(QStringLiteral("ERROR  second")));
        QVERIFY(lines.at(1).endsWith(QStringLiteral("INFO  first")));
        auto *model = _panel->list()->model();
        QCOMPARE(model->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0xFF8A80));
        QCOMPARE(model->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0xCFD8DC));
        QCOMPARE(_panel->title(), QStringLiteral("Data log"));
    }

    void clearLeavesExactlyOneLine()
    {
        for (int i = 0; i < 5; ++i) log()->info(QStringLiteral("line"));
        QTest::mouseClick(_panel->findChild<QPushButton *>(QStringLiteral("logClear")), Qt::LeftButton);
        const QStringList lines = shownLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(QStringLiteral("INFO  Log cleared")));
    }

    void exportLogsThePathAndShowsIt()
    {
        log()->info(QStringLiteral("weighed"));
        QTest::mouseClick(_panel->findChild<QPushButton *>(QStringLiteral("logExport")), Qt::LeftButton);
        const QString newest = log()->entries().first().message;
        QVERIFY2(newest.startsWith(QStringLiteral("Log exported: ")), qPrintable(newest));
        const QString path = newest.mid(QStringLiteral("Log exported: ").size());
        QVERIFY(QFile::exists(path));
        QVERIFY(snackBar());
        QCOMPARE(snackBar()->text(), QStringLiteral("Exported\n") + path);
    }

    // The per-item times sit in their own file beside the log; the log file keeps its columns.
    void exportCarriesTheItemTimesBesideTheLog()
    {
        const std::shared_ptr<CycleClock> cycle = _registry->read(cycleClockProvider);
        cycle->scanned();
        cycle->finished(true);
        QTest::mouseClick(_panel->findChild<QPushButton *>(QStringLiteral("logExport")), Qt::LeftButton);
        const QList<AppLogEntry> entries = log()->entries();
        QVERIFY2(entries.at(1).message.startsWith(QStringLiteral("Log exported: ")), qPrintable(entries.at(1).message));
        const QString logPath = entries.at(1).message.mid(QStringLiteral("Log exported: ").size());
        QCOMPARE(entries.at(0).message, QStringLiteral("Item times exported: ") + logPath.chopped(4) + QStringLiteral("_items.csv"));
        QFile logFile(logPath);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        QCOMPARE(logFile.readLine(), QByteArray("time,level,message\n"));
        QFile items(logPath.chopped(4) + QStringLiteral("_items.csv"));
        QVERIFY(items.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(items.readAll()), CycleClock::toCsv(cycle->rows()));
        QCOMPARE(snackBar()->text(), QStringLiteral("Exported\n") + logPath);
    }

    void exportFailureIsLoggedWithoutSnackBar()
    {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir(appData + QStringLiteral("/logs")).removeRecursively();
        QVERIFY(QDir().mkpath(appData));
        QFile blocker(appData + QStringLiteral("/logs"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QTest::mouseClick(_panel->findChild<QPushButton *>(QStringLiteral("logExport")), Qt::LeftButton);
        const AppLogEntry newest = log()->entries().first();
        QCOMPARE(newest.level, AppLogLevel::error);
        QVERIFY2(newest.message.startsWith(QStringLiteral("Export failed: ")), qPrintable(newest.message));
        QVERIFY(!snackBar());
        QFile::remove(blocker.fileName());
    }
};

QTEST_MAIN(TestLogPanel)
#include "tst_log_panel.moc"
