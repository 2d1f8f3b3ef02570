// The catalogue's SQLite file itself: who may read it, SQLite's limits, files it refuses or waits
// for, the process-wide instance, a save cut off by a killed process and what one read costs.
#include "data/catalogue.h"

#include "catalogue_samples.h"
#include "sqlite_probe.h"
#include "support/wait_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

using namespace qm;

namespace {

// Reads the whole file, or gives an empty array when it cannot be opened, so a file that is
// missing and a file that is empty compare equal in the before-and-after checks.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes one file unwritable while it lives: permission bits, and as root (who ignores them) the
// immutable attribute. isReadOnly() tells whether either worked.
class ReadOnlyFile {
public:
    // First clears every write bit. Only if the file can still be opened for writing, as root can,
    // does it try `chattr +i`. `_immutable` records whether that worked, so the destructor undoes
    // only what was done.
    explicit ReadOnlyFile(QString path) : _path(std::move(path))
    {
        QFile::setPermissions(_path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        if (isReadOnly()) return;
        _immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), _path}) == 0;
    }
    // `chattr -i` runs first because an immutable file refuses the permission change too.
    // Restoring owner write lets the temporary directory delete the file at cleanup.
    ~ReadOnlyFile()
    {
        if (_immutable) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), _path});
        QFile::setPermissions(_path, QFile::ReadOwner | QFile::WriteOwner);
    }
    // Tries a real read-write open instead of reading the mode bits, so the answer holds for root
    // as well.
    bool isReadOnly() const
    {
        QFile probe(_path);
        return !probe.open(QIODevice::ReadWrite);
    }

private:
    QString _path;
    bool _immutable = false;
};

// The `sqlite3_trace_v2` callback: each `SQLITE_TRACE_STMT` event adds one to the int that
// `context` points at.
int countStatements(unsigned, void *context, void *, void *)
{
    ++*static_cast<int *>(context);
    return 0;
}

} // namespace

class TestCatalogueFile : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    // Each test gets its own path, because `init` makes a new temporary directory for every test
    // function and data row.
    QString dbPath() const { return _dir->filePath(QStringLiteral("quillmar.db")); }
    std::shared_ptr<Catalogue> openDb() const { return Catalogue::openFile(dbPath()); }

    // The catalogue with addFiveProducts().
    std::shared_ptr<Catalogue> catalogue() const
    {
        // Every call opens a new `Catalogue` on the same file and adds the sample products again.
        auto db = openDb();
        addFiveProducts(*db);
        return db;
    }

private Q_SLOTS:
    void init()
    {
        // The directory is made anew for each data row too, so rows never share a catalogue file.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    // Deleting the `QTemporaryDir` removes the catalogue and any journal left in it.
    void cleanup() { _dir.reset(); }

    void catalogueIsReadableByItsOwnerOnly_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("existing file, readable by all") << true;
    }

    void catalogueIsReadableByItsOwnerOnly()
    {
        QFETCH(bool, existing);
        // The first open creates the file, which is then widened to readable by all. The second
        // open must narrow it back to the owner.
        if (existing) {
            openDb();
            QFile::setPermissions(dbPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        }
        auto db = openDb();
        // The user bits are masked off so that only the owner, group and other bits are compared:
        // exactly owner read and write, nothing for group or other.
        QCOMPARE(QFile::permissions(dbPath()) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        // SQLite gives a journal the catalogue's mode; look at one while a write is open.
        const SqliteProbe probe(db->handle());
        // `BEGIN IMMEDIATE` takes the write lock, and the insert makes SQLite write the `-journal`
        // file, which stays until the transaction ends.
        probe.exec("BEGIN IMMEDIATE");
        probe.exec("INSERT INTO publish_log (product_id, success, message, created_at) VALUES ('p', 1, 'ok', 1)");
        const QString journal = dbPath() + QStringLiteral("-journal");
        QVERIFY(QFile::exists(journal));
        QCOMPARE(QFile::permissions(journal) & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
        // Rolls back so the test row is not kept.
        probe.exec("ROLLBACK");
    }

    void searchLongerThanTheLikeLimitIsRefused_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("tooLong");
        // The pattern is the search between two '%': two bytes more.
        QTest::newRow("at the limit") << QString(49998, QLatin1Char('x')) << false;
        // 49,999 + 2 = 50,001 bytes, one over the limit.
        QTest::newRow("one byte over") << QString(49999, QLatin1Char('x')) << true;
        // The search must be trimmed before it is measured: with the four spaces it would be
        // 50,004 bytes, yet the row expects it to pass.
        QTest::newRow("spaces around do not count") << QStringLiteral("  ") + QString(49998, QLatin1Char('x')) + QStringLiteral("  ") << false;
        // Two bytes each in UTF-8: 25,000 letters are already too many.
        QTest::newRow("accented letters") << QString(25000, QChar(0x00E9)) << true;
    }

    void searchLongerThanTheLikeLimitIsRefused()
    {
        QFETCH(QString, search);
        QFETCH(bool, tooLong);
        auto db = catalogue();
        // `sqlite3_limit` with -1 reads the limit without changing it. It must be the same 50,000
        // that the error reports.
        QCOMPARE(sqlite3_limit(db->handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1), 50000);
        if (!tooLong) {
            // A search of only 'x' matches none of the sample products, so the count is zero and
            // the list is empty.
            QCOMPARE(waitTask(db->countProducts(search)), 0);
            QVERIFY(waitTask(db->listProducts(search, 20)).isEmpty());
            return;
        }
        // A try/catch is used instead of `QVERIFY_THROWS_EXCEPTION` so that the error's
        // `limitBytes()` can be checked.
        try {
            waitTask(db->listProducts(search, 20));
            QFAIL("the search was run");
        } catch (const SearchTooLongError &error) {
            QCOMPARE(error.limitBytes(), 50000);
        }
        // The count and the id list must refuse the same search as the product list.
        QVERIFY_THROWS_EXCEPTION(SearchTooLongError, waitTask(db->countProducts(search)));
        QVERIFY_THROWS_EXCEPTION(SearchTooLongError, waitTask(db->listProductIds(search)));
    }

    // Files of versions before 5 hold the same SKU on several products: a lookup finds the newest.
    void duplicateSkusOfOldFilesAreFoundNewestFirst_data()
    {
        QTest::addColumn<std::optional<QString>>("excludeId");
        QTest::addColumn<QString>("found");
        // An empty optional excludes nothing.
        QTest::newRow("newest of two") << std::optional<QString>() << "newer";
        QTest::newRow("excluding the newest") << std::optional<QString>("newer") << "older";
        QTest::newRow("excluding the oldest") << std::optional<QString>("older") << "newer";
    }

    void duplicateSkusOfOldFilesAreFoundNewestFirst()
    {
        QFETCH(std::optional<QString>, excludeId);
        QFETCH(QString, found);
        auto db = openDb();
        waitTask(db->upsertProduct(product("older", "DUP-1", "a", 10)));
        // "newer" is upserted second with the same SKU as "older".
        waitTask(db->upsertProduct(product("newer", "DUP-1", "b", 20)));
        // The SKU is padded with spaces, so the lookup must trim it to find either row.
        const auto result = waitTask(db->findProductBySku(" DUP-1 ", excludeId));
        // A lookup that finds nothing gives an empty id, which never equals `found`, so the
        // comparison fails.
        QCOMPARE(result ? result->id : QString(), found);
    }

    // The product list asks for the media of a whole page at once: one statement, not one per product.
    void mediaOfManyProductsAreReadInOneStatement()
    {
        auto db = catalogue();
        waitTask(db->replaceMediaForProduct("p1", {media("a0", "p1", "photo", 0), media("a1", "p1", "photo", 1)}));
        waitTask(db->replaceMediaForProduct("p2", {media("b0", "p2", "video", 0)}));

        // The trace is installed only after the setup, so it counts just the statements the media
        // lookups run.
        int statements = 0;
        sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, countStatements, &statements);
        // An empty id list must return without running any statement.
        QVERIFY(waitTask(db->listMediaForProducts({})).empty());
        QCOMPARE(statements, 0);
        // The ids are out of order and include p4, which has no media, and an id with no product.
        // Only p1 and p2 have media, so the result groups two products.
        const auto grouped = waitTask(db->listMediaForProducts({"p4", "p2", "p1", "nobody"}));
        QCOMPARE(statements, 1);
        // The callback holds a pointer to the local `statements`, so it is removed before that
        // variable goes out of scope.
        sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
        QCOMPARE(grouped.size(), std::size_t(2));
    }

    void killedDuringASaveLeavesThePreviousProduct_data()
    {
        QTest::addColumn<QByteArray>("diesAt");
        // Each value is the rest of a `CREATE TEMP TRIGGER` clause that `saveAndDie` builds. This
        // one fires when the save starts deleting the old media.
        QTest::newRow("product written, old media about to go") << QByteArray("BEFORE DELETE ON main.media");
        // This one fires on the second new medium, after n1 has already been inserted.
        QTest::newRow("first new medium written") << QByteArray("BEFORE INSERT ON main.media WHEN NEW.id = 'n2'");
    }

    void killedDuringASaveLeavesThePreviousProduct()
    {
        QFETCH(QByteArray, diesAt);
        {
            // The inner block releases this `shared_ptr` before the child opens the file.
            auto db = catalogue();
            waitTask(db->replaceMediaForProduct("p1", {media("o1", "p1", "photo", 0), media("o2", "p1", "photo", 1)}));
        }
        // The stored product is read through a fresh open so that it can be compared after the
        // crash.
        const LocalProduct before = *waitTask(openDb()->getProduct("p1"));

        // This program again, as a child that saves and is killed (SIGKILL) at that point.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QM_SAVE_AND_DIE"), dbPath());
        env.insert(QStringLiteral("QM_DIE_AT"), QString::fromLatin1(diesAt));
        child.setProcessEnvironment(env);
        // Starts this same binary. `main` sees `QM_SAVE_AND_DIE` and runs `saveAndDie` instead of
        // the tests.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(10000));
        // SIGKILL gives a `CrashExit`. Had the trigger never fired, the child would have exited
        // normally with 3.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // The child prints "saving" just before the save, which tells a death inside the save
        // apart from a failure while opening.
        QVERIFY2(child.readAllStandardError().contains("saving"), "the child did not reach the save");
        // It died inside the transaction: its journal is still there.
        QVERIFY(QFile::exists(dbPath() + QStringLiteral("-journal")));

        // This open must roll back the journal the killed child left, so p1 and its two old media
        // come back unchanged.
        auto db = openDb();
        QCOMPARE(waitTask(db->getProduct("p1")), std::optional<LocalProduct>(before));
        QCOMPARE(idsOf(waitTask(db->listMedia("p1"))), (QStringList{"o1", "o2"}));
    }

    void openReturnsTheFirstInstance()
    {
        const QString first = dbPath();
        const QString other = _dir->filePath("other.db");
        // The first path creates the process-wide instance.
        const auto a = waitTask(Catalogue::open(first));
        // A second `open` with another path returns the same object, keeps the first path and
        // never creates the other file.
        const auto b = waitTask(Catalogue::open(other));
        QCOMPARE(b.get(), a.get());
        QCOMPARE(b->path(), first);
        QVERIFY(!QFile::exists(other));
    }

    void badFileIsRefusedAndLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        // Each row names how the file is spoiled and the primary SQLite result code that the
        // refused open must carry.
        QTest::newRow("not a database") << "text" << SQLITE_NOTADB;
        QTest::newRow("garbage over the schema page") << "garbage" << SQLITE_CORRUPT;
        QTest::newRow("truncated") << "truncated" << SQLITE_CORRUPT;
        QTest::newRow("read-only") << "read-only" << SQLITE_READONLY;
        QTest::newRow("locked") << "locked" << SQLITE_BUSY;
    }

    void badFileIsRefusedAndLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        const QString path = dbPath();
        if (kind == "text") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Writes 200 lines of CSV text, so the file is large but is not in SQLite's format.
            for (int i = 0; i < 200; ++i) file.write("sku,title,price\nSC-1,Scarf,12.50\n");
        } else {
            // A real catalogue with 200 bulk products, each with a 300-character title, so the
            // file spans many pages for the garbage and the truncation to cut into.
            auto db = catalogue();
            for (int i = 0; i < 200; ++i) {
                waitTask(db->upsertProduct(product(QString("bulk%1").arg(i), "B", QString(300, 'x'), i)));
            }
        }
        if (kind == "garbage" || kind == "truncated") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (kind == "garbage") {
                // Past the 100-byte header: the page that holds the schema.
                QByteArray noise(3000, 0);
                // A fixed seed writes the same noise on every run.
                QRandomGenerator generator(42);
                for (char &c : noise) c = char(generator.bounded(256));
                // The noise covers bytes 500 to 3499.
                file.seek(500);
                file.write(noise);
            } else {
                // Keeps only the first 1500 bytes.
                file.resize(1500);
            }
        }
        std::unique_ptr<ReadOnlyFile> readOnly;
        if (kind == "read-only") {
            readOnly = std::make_unique<ReadOnlyFile>(path);
            // When neither the permission bits nor `chattr` made the file read-only, this row is
            // skipped.
            if (!readOnly->isReadOnly()) QSKIP("cannot make a file read-only here");
        }
        std::unique_ptr<SqliteProbe> holder;
        if (kind == "locked") {
            // A second connection holds an exclusive lock for the whole open attempt.
            holder = std::make_unique<SqliteProbe>(path);
            holder->exec("BEGIN EXCLUSIVE");
        }
        // The bytes and the directory listing, hidden files included, are taken before the open to
        // show that the refusal neither changes the file nor leaves a journal beside it.
        const QByteArray before = bytesOf(path);
        const QStringList filesBefore = QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden);

        QElapsedTimer timer;
        timer.start();
        try {
            Catalogue::openFile(path);
            QFAIL("the file was accepted");
        } catch (const DatabaseError &error) {
            // `& 0xff` takes the primary code out of an extended SQLite result code.
            QCOMPARE(error.code() & 0xff, code);
            QVERIFY2(QString::fromStdString(error.what()).contains(path), error.what());
        }
        if (kind == "locked") {
            // It waited for the other connection before giving up.
            QVERIFY(timer.elapsed() >= 1500);
            holder->exec("ROLLBACK");
        }
        // Restores write access before the checks, so the file can be deleted at cleanup even if a
        // check fails.
        readOnly.reset();
        QCOMPARE(bytesOf(path), before);
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
    }

    void shortLockIsWaitedFor()
    {
        // Creates the file with the five sample products; the returned catalogue is dropped at
        // once.
        catalogue();
        SqliteProbe holder(dbPath());
        holder.exec("BEGIN EXCLUSIVE");
        // The lock is committed after 300 ms, so the open has to wait instead of failing at once.
        std::thread release([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            holder.exec("COMMIT");
        });
        std::shared_ptr<Catalogue> db;
        try {
            db = openDb();
        } catch (...) {
            release.join();
            throw;
        }
        release.join();
        // All five sample products are there once the lock is gone.
        QCOMPARE(waitTask(db->countProducts()), 5);
    }
};

// The child of killedDuringASaveLeavesThePreviousProduct: saves p1 with new media and kills itself
// with SIGKILL at the trigger point named in QM_DIE_AT, in the middle of the save's transaction.
int saveAndDie(const QString &path, const QByteArray &diesAt)
{
    // A fresh connection on the parent's file, in this child process.
    auto db = Catalogue::openFile(path);
    // A lambda that captures nothing converts to the function pointer SQLite wants. SIGKILL cannot
    // be caught, so the process stops with the transaction still open and no rollback.
    const auto die = [](sqlite3_context *, int, sqlite3_value **) { ::raise(SIGKILL); };
    sqlite3_create_function(db->handle(), "die_now", 0, SQLITE_UTF8, nullptr, die, nullptr, nullptr);
    // A TEMP trigger exists only on this connection and is never written to the file. For example,
    // "BEFORE DELETE ON main.media" completes the statement so that `die_now()` runs as soon as
    // the save deletes the old media.
    SqliteProbe(db->handle()).exec(("CREATE TEMP TRIGGER die " + diesAt + " BEGIN SELECT die_now(); END").constData());
    std::fputs("saving\n", stderr);
    std::fflush(stderr);
    // Replaces p1 and its media with n1 and n2, so both trigger points are reached inside this one
    // save.
    waitTask(db->saveProductWithMedia(product("p1", "SC-100", "Changed", 9000),
                                      {media("n1", "p1", "photo", 0), media("n2", "p1", "photo", 1)}));
    // Reached only if no trigger fired. The parent then sees a normal exit and fails.
    return 3;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Child mode: the parent set this variable to the catalogue path.
    if (qEnvironmentVariableIsSet("QM_SAVE_AND_DIE")) {
        return saveAndDie(qEnvironmentVariable("QM_SAVE_AND_DIE"), qgetenv("QM_DIE_AT"));
    }
    TestCatalogueFile test;
    // Otherwise the binary runs as a normal Qt test.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_catalogue_file.moc"
