// Copies off the interface thread, on real files in a temporary folder.
#include "core/api_error.h"
#include "core/file_copy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/wait_task.h"

using namespace qm;

namespace {

// Truncates any earlier content and succeeds only when the whole array was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file reads back as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstFileCopy : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> _dir;
    QString file(const QString &name) const { return _dir->filePath(name); }

private Q_SLOTS:
    // Each test gets a new temporary folder; emplace destroys the previous QTemporaryDir first,
    // which removes its files.
    void init() { _dir.emplace(); }

    void copies_data()
    {
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<int>("size");
        QTest::newRow("new file") << QByteArray() << 100;
        QTest::newRow("replaces an earlier file") << QByteArray("earlier") << 100;
        // Several of the copy's pieces.
        QTest::newRow("larger than one piece") << QByteArray() << 5 * 1024 * 1024 + 17;
        // A zero-byte source must still give a zero-byte target.
        QTest::newRow("empty file") << QByteArray() << 0;
    }

    void copies()
    {
        QFETCH(QByteArray, earlier);
        QFETCH(int, size);
        QByteArray bytes(size, Qt::Uninitialized);
        // Bytes vary along the file, so a piece written at the wrong offset fails the comparison
        // below.
        for (int i = 0; i < size; ++i) bytes[i] = char(i * 7 + i / 251);
        QVERIFY(writeFile(file(QStringLiteral("clip.mp4")), bytes));
        QVERIFY(QDir().mkpath(file(QStringLiteral("out"))));
        const QString target = file(QStringLiteral("out/clip.mp4"));
        // Rows with earlier content put a shorter file at the target first; the comparison below
        // proves the copy replaced it whole.
        if (!earlier.isEmpty()) QVERIFY(writeFile(target, earlier));
        // A failed copy surfaces as an exception out of waitTask, which is what the failure tests
        // below catch.
        waitTask(copyFileAside(file(QStringLiteral("clip.mp4")), target));
        QCOMPARE(readFile(target), bytes);
        // No partial file may remain beside the target once the copy is done.
        QVERIFY(!QFile::exists(target + QStringLiteral(".partial")));
    }

    void aFileCopiedOntoItselfIsKept()
    {
        const QString path = file(QStringLiteral("here.png"));
        QVERIFY(writeFile(path, "picture"));
        // Source and target are the same path, and the content must survive untouched.
        waitTask(copyFileAside(path, path));
        QCOMPARE(readFile(path), QByteArray("picture"));
    }

    void failuresAreSaidAndKeepAnEarlierFile_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        // Only the first row fails on reading. The other two fail on writing: one because the
        // folder is missing, one because plain is a file.
        QTest::newRow("source gone") << "gone.mp4" << "out/clip.mp4" << "cannot read";
        QTest::newRow("no such folder") << "clip.mp4" << "missing/clip.mp4" << "cannot copy";
        QTest::newRow("target folder is a file") << "clip.mp4" << "plain/clip.mp4" << "cannot copy";
    }

    void failuresAreSaidAndKeepAnEarlierFile()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QVERIFY(writeFile(file(QStringLiteral("clip.mp4")), "clip"));
        // plain is made as a file, so the folder in the third row's target cannot exist.
        QVERIFY(writeFile(file(QStringLiteral("plain")), "x"));
        QVERIFY(QDir().mkpath(file(QStringLiteral("out"))));
        QVERIFY(writeFile(file(QStringLiteral("out/clip.mp4")), "earlier"));
        QString message;
        try {
            waitTask(copyFileAside(file(source), file(target)));
        } catch (const StateFailure &failure) {
            message = failure.message();
        }
        // The reason must open the message, and the source path must appear in it.
        QVERIFY2(message.startsWith(reason), qPrintable(message));
        QVERIFY(message.contains(file(source)));
        // out/clip.mp4 keeps its earlier content in every row, including the first, whose target
        // it is.
        QCOMPARE(readFile(file(QStringLiteral("out/clip.mp4"))), QByteArray("earlier"));
        QVERIFY(!QFile::exists(file(target) + QStringLiteral(".partial")));
    }

    void aCopyThatNeverMovesEndsWithAFailure()
    {
        // A pipe nobody writes into: the copy cannot read a byte, as on a hung network folder.
        const QString pipe = file(QStringLiteral("pipe"));
        // mkfifo returns 0 on success. Opening the pipe for reading then blocks until a writer
        // appears, so the copy gets no byte.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QString message;
        try {
            // The third argument, 100 ms, bounds how long the copy waits here, and the failure
            // must say it stalled.
            waitTask(copyFileAside(pipe, file(QStringLiteral("copy.mp4")), std::chrono::milliseconds(100)));
        } catch (const StateFailure &failure) {
            message = failure.message();
        }
        QVERIFY2(message.contains(QStringLiteral("stalled")), qPrintable(message));
        // Let the abandoned worker go: it stops at its next piece and removes what it wrote.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        QVERIFY(writer >= 0);
        ::close(writer);
        // QTRY_VERIFY polls while the event loop runs, giving the worker time to remove its
        // partial file.
        QTRY_VERIFY(!QFile::exists(file(QStringLiteral("copy.mp4.partial"))));
        // After the stall, neither the partial file nor a finished target may exist.
        QVERIFY(!QFile::exists(file(QStringLiteral("copy.mp4"))));
    }
};

QTEST_GUILESS_MAIN(TstFileCopy)
#include "tst_file_copy.moc"
