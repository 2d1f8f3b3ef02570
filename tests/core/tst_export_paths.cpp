/*
 * Checks how resolveExportDirectory picks a folder for exports. Each test runs in a fresh test
 * home, asks the resolver for a directory, and then checks the absolute path it returned, that the
 * folder exists, and that no probe file or other entry is left behind. Absent candidates
 * (std::nullopt) are passed over. When nothing can be written, the resolver throws
 * ExportDirectoryError, whose message starts with a fixed prefix.
 */
#include "core/export_paths.h"

#include "support/read_only_dir.h"
#include "support/test_home.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

using namespace qm;

class TestExportPaths : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> _home;

    static bool hasProbe(const QString &folder)
    {
        // Tests expect this probe file never to remain in a folder the resolver has looked at.
        return QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".quillmar_write_probe")));
    }

private Q_SLOTS:
    // A new TestHome for each test function replaces the previous one, so each test starts from
    // its own home.
    void init() { _home = std::make_unique<TestHome>(); }

    void missingDownloadsIsCreatedAndUsed()
    {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // These two checks make sure the Downloads location lies inside the test home and is
        // absent, so the folder found afterwards was made by the resolver.
        QVERIFY(downloads.startsWith(_home->path()));
        QVERIFY(!QFileInfo::exists(downloads));
        const QString chosen = resolveExportDirectory();
        QCOMPARE(chosen, QDir(downloads).absolutePath());
        QVERIFY(QFileInfo(downloads).isDir());
        QVERIFY(!hasProbe(chosen));
        // The listing includes hidden entries, so an empty result shows that nothing at all was
        // left in the new folder.
        QCOMPARE(QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 0);
    }

    void readOnlyDownloadsFallsBackToDocuments()
    {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QVERIFY(QDir().mkpath(downloads));
        ReadOnlyDir readOnly(downloads);
        // Without a read-only Downloads the fallback cannot be reached, so the test is skipped
        // rather than failed.
        if (!readOnly.isReadOnly()) QSKIP("cannot make a folder read-only on this machine");

        const QString chosen = resolveExportDirectory();
        QCOMPARE(chosen, QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).absolutePath());
        QVERIFY(!hasProbe(chosen));
        // The refused Downloads folder must stay empty as well, with no probe left in it.
        QCOMPARE(QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 0);
    }

    void absentCandidatesAreSkipped()
    {
        const QString second = _home->filePath(QStringLiteral("second"));
        // The nullopt is passed over and second, which does not exist yet, is returned as an
        // absolute path.
        QCOMPARE(resolveExportDirectory({std::nullopt, second}), QDir(second).absolutePath());
    }

    void everyCandidateFailing()
    {
        // A plain file where a folder should be cannot hold the probe.
        QFile blocker(_home->filePath(QStringLiteral("not_a_folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString below = _home->filePath(QStringLiteral("not_a_folder/sub"));
        try {
            // Both candidates fail: one is a plain file, and the other lies under that file, so it
            // cannot be made.
            resolveExportDirectory({blocker.fileName(), below});
            QFAIL("expected a failure");
        } catch (const ExportDirectoryError &e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.startsWith(QStringLiteral("no writable export directory: ")), qPrintable(message));
            QVERIFY2(message.contains(below), qPrintable(message));
        }
        try {
            resolveExportDirectory({std::nullopt, std::nullopt});
            QFAIL("expected a failure");
        } catch (const ExportDirectoryError &e) {
            // With only absent candidates, the message ends in null.
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("no writable export directory: null"));
        }
    }
};

QTEST_GUILESS_MAIN(TestExportPaths)
#include "tst_export_paths.moc"
