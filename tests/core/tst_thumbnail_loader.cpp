// The thumbnail loader on real picture files in a temporary folder.
#include "core/thumbnail_loader.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "support/wait_task.h"

using namespace qm;

namespace {

// Saves a one-colour picture of the given size in the given format, and returns whether saving
// succeeded.
bool writePicture(const QString &path, QSize size, Qt::GlobalColor color, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image.save(path, format);
}

bool isRed(const QImage &image)
{
    // Samples the centre pixel with loose thresholds, because JPEG encoding and scaling shift the
    // exact colour.
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return c.red() > 180 && c.green() < 90 && c.blue() < 90;
}

} // namespace

class TstThumbnailLoader : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Builds a path inside the temporary folder, which is removed together with the test object.
    QString file(const QString &name) const { return _dir.filePath(name); }

private Q_SLOTS:
    // Runs once before the tests and creates the shared files: one 1200x900 picture as both JPEG
    // and PNG, a 60x40 JPEG, and notes.jpg, which has a picture name but text content.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(writePicture(file(QStringLiteral("wide.jpg")), {1200, 900}, Qt::red, "JPEG"));
        QVERIFY(writePicture(file(QStringLiteral("wide.png")), {1200, 900}, Qt::red, "PNG"));
        QVERIFY(writePicture(file(QStringLiteral("small.jpg")), {60, 40}, Qt::red, "JPEG"));
        QFile text(file(QStringLiteral("notes.jpg")));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("not a picture") > 0);
    }

    // Each decoded size scales the picture by one factor, chosen so it covers the box or fits
    // inside it, and never beyond the file's own size. For example, 1200x900 covering 120x120
    // scales by 120/900 to 160x120. Fitting the same box scales by 120/1200 to 120x90, and
    // covering 100x300 scales by 300/900 to 400x300.
    void decodesAtTheShownSize_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<int>("fit");
        QTest::addColumn<QSize>("size");
        QTest::newRow("JPEG covering a square") << "wide.jpg" << QSize(120, 120) << int(ThumbnailFit::cover) << QSize(160, 120);
        QTest::newRow("JPEG inside a square") << "wide.jpg" << QSize(120, 120) << int(ThumbnailFit::fit) << QSize(120, 90);
        QTest::newRow("PNG covering a tall box") << "wide.png" << QSize(100, 300) << int(ThumbnailFit::cover) << QSize(400, 300);
        // 60x40 already fits inside 600x600 and the cover factor would be 15, so the file's own
        // size is kept.
        QTest::newRow("a small picture is never enlarged") << "small.jpg" << QSize(600, 600) << int(ThumbnailFit::cover) << QSize(60, 40);
    }

    void decodesAtTheShownSize()
    {
        QFETCH(QString, name);
        QFETCH(QSize, box);
        QFETCH(int, fit);
        QFETCH(QSize, size);
        ThumbnailLoader loader;
        const Thumbnail shown = waitTask(loader.load({file(name), box, ThumbnailFit(fit)}));
        QCOMPARE(shown.status, Thumbnail::Status::ready);
        QCOMPARE(shown.image.size(), size);
        QVERIFY(isRed(shown.image));
        QVERIFY(shown.problem.isEmpty());
    }

    // Same path, box and fit twice: the second load must come from the cache, since decodeCount
    // stays at 1.
    void aSecondRequestIsACacheHit()
    {
        ThumbnailLoader loader;
        const ThumbnailTarget target{file(QStringLiteral("wide.jpg")), {200, 200}, ThumbnailFit::cover};
        QVERIFY(!loader.cached(target));
        QCOMPARE(waitTask(loader.load(target)).status, Thumbnail::Status::ready);
        // Covering 200 scales 1200x900 by 200/900, and 1200 × 2/9 = 266.7 gives 266, so the width
        // is truncated rather than rounded.
        QCOMPARE(waitTask(loader.load(target)).image.size(), QSize(266, 200));
        QCOMPARE(loader.decodeCount(), 1);
        QVERIFY(loader.cached(target));
        // Another box is another picture.
        QCOMPARE(waitTask(loader.load({target.path, {48, 48}, ThumbnailFit::cover})).image.size(), QSize(64, 48));
        // Covering 48 gives 64x48 and a second decode, because the box is part of what the cache
        // is keyed on.
        QCOMPARE(loader.decodeCount(), 2);
    }

    void aPictureTooLargeForTheCacheIsNotKept()
    {
        // 64 KiB of cache: a 200 x 150 picture (117 KiB) would push out everything else.
        ThumbnailLoader loader(64 * 1024);
        // Fitting 200x200 gives 200x150, which is 120000 bytes at four per pixel and more than the
        // 65536-byte budget, so it is returned but not kept.
        const ThumbnailTarget large{file(QStringLiteral("wide.jpg")), {200, 200}, ThumbnailFit::fit};
        QCOMPARE(waitTask(loader.load(large)).status, Thumbnail::Status::ready);
        QVERIFY(!loader.cached(large));
        // 40x30 is 4800 bytes, which fits, so it stays cached.
        const ThumbnailTarget small{file(QStringLiteral("wide.jpg")), {40, 40}, ThumbnailFit::fit};
        QCOMPARE(waitTask(loader.load(small)).status, Thumbnail::Status::ready);
        QVERIFY(loader.cached(small));
    }

    void aChangedFileIsReadAgain()
    {
        const QString path = file(QStringLiteral("changing.png"));
        QVERIFY(writePicture(path, {80, 80}, Qt::red, "PNG"));
        ThumbnailLoader loader;
        const ThumbnailTarget target{path, {40, 40}, ThumbnailFit::cover};
        QVERIFY(isRed(waitTask(loader.load(target)).image));

        // Written over in place, as an editor saves: same name, other content and time.
        QVERIFY(writePicture(path, {80, 80}, Qt::blue, "PNG"));
        QFile changed(path);
        QVERIFY(changed.open(QIODevice::ReadWrite));
        // Moves the modification time 5 s ahead, so the time differs even if both writes fall
        // within the same timestamp tick.
        QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        changed.close();
        // The cached entry no longer matches the changed file, so the next load decodes again.
        QVERIFY(!loader.cached(target));
        const Thumbnail again = waitTask(loader.load(target));
        QVERIFY(!isRed(again.image));
        QCOMPARE(loader.decodeCount(), 2);
    }

    void noPictureGivesAClearEmptyResult_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::newRow("missing file") << "gone.jpg" << int(Thumbnail::Status::missing);
        QTest::newRow("not a picture") << "notes.jpg" << int(Thumbnail::Status::unreadable);
        // An empty name makes file() return the folder itself, which counts as missing.
        QTest::newRow("a folder") << "" << int(Thumbnail::Status::missing);
    }

    void noPictureGivesAClearEmptyResult()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        ThumbnailLoader loader;
        const Thumbnail shown = waitTask(loader.load({file(name), {48, 48}, ThumbnailFit::cover}));
        QCOMPARE(int(shown.status), status);
        QVERIFY(shown.image.isNull());
        // The problem text must name the path, and a failed load leaves nothing in the cache.
        QVERIFY2(shown.problem.contains(file(name)), qPrintable(shown.problem));
        QVERIFY(!loader.cached({file(name), {48, 48}, ThumbnailFit::cover}));
    }

    void resultsArriveOnTheCallingThread()
    {
        ThumbnailLoader loader;
        QObject receiver;
        std::optional<Thumbnail> got;
        QThread *thread = nullptr;
        // The ticket is held until the end of the slot, and the result is delivered through the
        // receiver and the callback.
        const ThumbnailTicket ticket =
            loader.request({file(QStringLiteral("wide.jpg")), {64, 64}, ThumbnailFit::cover}, &receiver, [&](Thumbnail t) {
                got = std::move(t);
                thread = QThread::currentThread();
            });
        // QTRY_VERIFY runs the event loop until the callback fires, and the callback must fire on
        // this thread.
        QTRY_VERIFY(got.has_value());
        QCOMPARE(got->status, Thumbnail::Status::ready);
        QCOMPARE(thread, QThread::currentThread());
    }

    void nothingArrivesOnceNobodyWaits_data()
    {
        QTest::addColumn<bool>("receiverGone");
        QTest::newRow("receiver deleted") << true;
        QTest::newRow("ticket dropped") << false;
    }

    // In both rows the callback must never run: one row deletes the receiver, the other cancels
    // the ticket before it goes out of scope.
    void nothingArrivesOnceNobodyWaits()
    {
        QFETCH(bool, receiverGone);
        ThumbnailLoader loader;
        auto receiver = std::make_unique<QObject>();
        bool delivered = false;
        {
            ThumbnailTicket ticket = loader.request({file(QStringLiteral("wide.jpg")), {64, 64}, ThumbnailFit::cover},
                                                    receiver.get(), [&delivered](Thumbnail) { delivered = true; });
            if (receiverGone) receiver.reset();
            else ticket.cancel();
        }
        // A later request of the same loader arrives: the earlier one has had every chance.
        QObject witness;
        bool later = false;
        const ThumbnailTicket next = loader.request({file(QStringLiteral("small.jpg")), {64, 64}, ThumbnailFit::cover},
                                                    &witness, [&later](Thumbnail) { later = true; });
        // The later request acts as a witness: once the loader is idle and the witness's callback
        // has run, any delivery for the earlier request would already have happened.
        QVERIFY(loader.waitForIdle(10000));
        QTRY_VERIFY(later);
        // Drains events that are still queued, so a late delivery would set delivered before the
        // final check.
        QCoreApplication::processEvents();
        QVERIFY(!delivered);
    }

    void fetchedBytesAreDecodedAtSize()
    {
        QFile source(file(QStringLiteral("wide.jpg")));
        QVERIFY(source.open(QIODevice::ReadOnly));
        ThumbnailLoader loader;
        // Raw bytes are decoded straight to 300x225, which is 1200x900 fitted into 300x300. Bytes
        // that are not a picture give a null image.
        const QImage image = waitTask(loader.decode(source.readAll(), {300, 300}, ThumbnailFit::fit));
        QCOMPARE(image.size(), QSize(300, 225));
        QVERIFY(waitTask(loader.decode("not a picture", {300, 300}, ThumbnailFit::fit)).isNull());
    }
};

QTEST_GUILESS_MAIN(TstThumbnailLoader)
#include "tst_thumbnail_loader.moc"
