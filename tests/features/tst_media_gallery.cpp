#include "core/api_error.h"
#include "core/async.h"
#include "core/export_paths.h"
#include "core/l10n.h"
#include "features/media/inline_video_player.h"
#include "features/media/video_poster.h"
#include "features/shell/scale_lamp.h"
#include "features/workstation/media_gallery.h"
#include "features/workstation/workstation_header.h"
#include "support/recording_http_peer.h"
#include "support/recording_launcher.h"
#include "support/test_home.h"
#include "support/wait_task.h"
#include "theme/elided_label.h"
#include "theme/ws_popup.h"
#include "theme/workstation_theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

using namespace qm;

namespace {

enum class Tint { red, blue, other };

Tint tintOf(const QColor &c)
{
    if (c.red() > 180 && c.green() < 90 && c.blue() < 90) return Tint::red;
    if (c.blue() > 180 && c.red() < 90 && c.green() < 90) return Tint::blue;
    return Tint::other;
}

QByteArray pngOf(const QSize &size, Qt::GlobalColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

LocalMedia entry(const QString &id, const QString &type, const QString &localPath, const QString &remoteUrl = {})
{
    LocalMedia media;
    media.id = id;
    media.productId = QStringLiteral("p1");
    media.type = type;
    media.localPath = localPath;
    media.remoteUrl = remoteUrl;
    return media;
}

QCoro::Task<> previewUntilClosed(QWidget *anchor, LocalMedia media, std::shared_ptr<SystemLauncher> launcher,
                                 std::shared_ptr<ThumbnailLoader> thumbnails, bool *closed)
{
    co_await showMediaPreview(anchor, std::move(media), L10n(QStringLiteral("en")), std::move(launcher), std::move(thumbnails));
    *closed = true;
}

} // namespace

class TstMediaGallery : public QObject {
    Q_OBJECT

    TestHome _home;
    QTemporaryDir _dir;
    RecordingHttpPeer _peer;
    std::shared_ptr<RecordingLauncher> _launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<ThumbnailLoader> _thumbnails;
    std::unique_ptr<QWidget> _window;
    MediaGallery *_gallery = nullptr;
    QStringList _deleted;

    QString file(const QString &name) const { return _dir.filePath(name); }

    // Placeholders of the data tables: files of the temporary folder and addresses of the peer.
    QString expand(QString text) const
    {
        text.replace(QLatin1String("$DIR/"), _dir.path() + QLatin1Char('/'));
        text.replace(QLatin1String("$PEER"), _peer.url().toString());
        return text;
    }

    void showGallery(const QList<LocalMedia> &media, double aspect = 1.0)
    {
        _gallery->setInputs({media, aspect, L10n(QStringLiteral("en")), [this](const QString &id) { _deleted << id; }});
    }

    QString snackText() const
    {
        auto *label = _window->findChild<QLabel *>(QStringLiteral("wsSnackBarText"));
        return label && label->isVisible() ? label->text() : QString();
    }

    WsPopupOverlay *overlay() const { return _window->findChild<WsPopupOverlay *>(); }

    QString popupTitle() const
    {
        auto *title = overlay() ? overlay()->findChild<ElidedLabel *>(QStringLiteral("wsPopupTitleText")) : nullptr;
        return title ? title->text() : QString();
    }

    static QColor mediaCentre(GalleryTile *tile)
    {
        const QImage shown = tile->mediaView()->grab().toImage();
        return shown.pixelColor(shown.width() / 2, shown.height() / 2);
    }

    std::unique_ptr<WorkstationHeader> _header;
    int _signOuts = 0;

    WorkstationHeaderInputs base()
    {
        WorkstationHeaderInputs in;
        in.l10n = L10n(QStringLiteral("en"));
        in.appVersion = QStringLiteral("2.4.1");
        in.onSignOut = [this] { ++_signOuts; };
        return in;
    }

    // A header at the workstation's width in a 1366-pixel window.
    void showHeader()
    {
        _header = std::make_unique<WorkstationHeader>();
        _header->setInputs(base());
        _header->resize(1200, _header->sizeHint().height());
        _header->show();
        QVERIFY(QTest::qWaitForWindowExposed(_header.get()));
        _signOuts = 0;
    }

    template <class W>
    W *part(const char *name) const
    {
        return _header->findChild<W *>(QLatin1String(name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(writeFile(file(QStringLiteral("red.png")), pngOf({60, 60}, Qt::red)));
        // Three times wider than high: only a covering scale fills a square tile top to bottom.
        QVERIFY(writeFile(file(QStringLiteral("wide.png")), pngOf({300, 100}, Qt::red)));
        const QByteArray blue = pngOf({40, 40}, Qt::blue);
        _peer.on("GET", "/blue.png", [blue](const httplib::Request &, httplib::Response &res) {
            res.set_content(blue.toStdString(), "image/png");
        });
        _peer.start();

        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        QVERIFY2(!ffmpeg.isEmpty(), "ffmpeg must be installed");
        QProcess run;
        run.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=160x120:rate=10"),
                           QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                           file(QStringLiteral("clip.mp4"))});
        QVERIFY(run.waitForFinished(60000) && run.exitCode() == 0);
    }

    void init()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(900, 700);
        auto *layout = new QVBoxLayout(_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // A loader of each test's own: no picture comes from an earlier test's cache.
        _thumbnails = std::make_shared<ThumbnailLoader>();
        _gallery = new MediaGallery(_launcher, _thumbnails, _window.get());
        _gallery->setFixedWidth(400);
        layout->addWidget(_gallery, 0, Qt::AlignTop | Qt::AlignLeft);
        layout->addStretch(1);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        _deleted.clear();
        _launcher->opened.clear();
    }

    void cleanup()
    {
        _header.reset();
        _window.reset();
    }

    // ---- layout ----

    void tileWidth_data()
    {
        QTest::addColumn<int>("available");
        QTest::addColumn<int>("width");
        QTest::newRow("three to a line") << 400 << 128;
        QTest::newRow("narrow: the least width") << 100 << 72;
        QTest::newRow("no room at all") << 0 << 72;
        QTest::newRow("wide: the greatest width") << 2000 << 280;
    }

    void tileWidth()
    {
        QFETCH(int, available);
        QFETCH(int, width);
        QCOMPARE(MediaGallery::tileWidthFor(available), width);
    }

    void tilesFlowOntoFurtherLines()
    {
        QList<LocalMedia> media;
        for (int i = 0; i < 4; ++i) media << entry(QString::number(i), QStringLiteral("photo"), file(QStringLiteral("red.png")));
        showGallery(media, 4.0 / 3.0);
        QTRY_COMPARE(_gallery->width(), 400);
        const QList<GalleryTile *> tiles = _gallery->tiles();
        QCOMPARE(tiles.size(), 4);
        for (GalleryTile *tile : tiles) QCOMPARE(tile->width(), 128);
        // In list order, 8 apart both ways, below the gap that separates them from the preview.
        QCOMPARE(tiles[0]->pos(), QPoint(0, MediaGallery::topGap));
        QCOMPARE(tiles[1]->x(), 128 + 8);
        QCOMPARE(tiles[2]->x(), 2 * (128 + 8));
        QCOMPARE(tiles[3]->pos(), QPoint(0, tiles[0]->geometry().bottom() + 1 + 8));
        // The media part keeps the panel's shape.
        const QSize shown = tiles[0]->mediaView()->size();
        QVERIFY2(qAbs(double(shown.width()) / shown.height() - 4.0 / 3.0) < 0.02,
                 qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));
        QVERIFY(_gallery->height() > tiles[3]->geometry().bottom());
    }

    void emptyGalleryTakesNoSpace()
    {
        showGallery({entry(QStringLiteral("a"), QStringLiteral("photo"), file(QStringLiteral("red.png")))});
        QVERIFY(_gallery->isVisible());
        showGallery({});
        QVERIFY(!_gallery->isVisible());
        QCOMPARE(_gallery->heightForWidth(400), 0);
    }

    void unchangedEntriesKeepTheirTiles()
    {
        const LocalMedia a = entry(QStringLiteral("a"), QStringLiteral("photo"), file(QStringLiteral("red.png")));
        const LocalMedia b = entry(QStringLiteral("b"), QStringLiteral("photo"), file(QStringLiteral("red.png")));
        showGallery({a, b});
        GalleryTile *kept = _gallery->tiles().at(1);
        QTRY_COMPARE(kept->imageView()->state(), GalleryImageView::State::ready);
        const int decodes = _thumbnails->decodeCount();
        // Redrawn on every scale frame: a tile of the same entry must not load its picture again.
        showGallery({b});
        QCOMPARE(_gallery->tiles().size(), 1);
        QCOMPARE(_gallery->tiles().at(0), kept);
        QCOMPARE(kept->imageView()->state(), GalleryImageView::State::ready);
        QTest::qWait(20);
        QCOMPARE(_thumbnails->decodeCount(), decodes);
    }

    void aLargePhotoArrivesAtTileSize()
    {
        const QString path = file(QStringLiteral("large.jpg"));
        QImage large(3000, 2000, QImage::Format_RGB32);
        large.fill(Qt::red);
        QVERIFY(large.save(path, "JPEG"));
        showGallery({entry(QStringLiteral("l"), QStringLiteral("photo"), path)});
        GalleryImageView *view = _gallery->tiles().at(0)->imageView();
        // Decoded off the interface thread: the tile shows its ground until the picture is there.
        QCOMPARE(view->state(), GalleryImageView::State::loading);
        QCOMPARE(int(tintOf(mediaCentre(_gallery->tiles().at(0)))), int(Tint::other));
        QTRY_COMPARE(view->state(), GalleryImageView::State::ready);
        QCOMPARE(int(tintOf(mediaCentre(_gallery->tiles().at(0)))), int(Tint::red));
        // Decoded for the tile, not whole: it covers the view and is far smaller than the file.
        const QSize shown = view->size() * view->devicePixelRatioF();
        QVERIFY(view->image().width() >= shown.width() && view->image().height() >= shown.height());
        QVERIFY2(view->image().width() <= 2 * shown.width() + 64, qPrintable(QString::number(view->image().width())));
        // A new tile of the same file is drawn from the cache.
        const int decodes = _thumbnails->decodeCount();
        showGallery({});
        showGallery({entry(QStringLiteral("l2"), QStringLiteral("photo"), path)});
        QTRY_COMPARE(_gallery->tiles().at(0)->imageView()->state(), GalleryImageView::State::ready);
        QCOMPARE(_thumbnails->decodeCount(), decodes);
    }

    // ---- picture source ----

    void imageSource_data()
    {
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("remoteUrl");
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("location");
        QTest::newRow("taken here, also uploaded") << "$DIR/red.png" << "https://cdn.example/a.jpg" << false << "$DIR/red.png";
        QTest::newRow("taken here, never uploaded") << "$DIR/red.png" << "" << false << "$DIR/red.png";
        QTest::newRow("copied from the marketplace, download failed")
            << "https://cdn.example/b.jpg" << "" << true << "https://cdn.example/b.jpg";
        QTest::newRow("address as path wins over the remote address")
            << "http://cdn.example/b.jpg" << "https://cdn.example/c.jpg" << true << "http://cdn.example/b.jpg";
        QTest::newRow("file deleted, remote address known")
            << "$DIR/gone.png" << "https://cdn.example/a.jpg" << true << "https://cdn.example/a.jpg";
        QTest::newRow("file deleted, no remote address") << "$DIR/gone.png" << "" << false << "$DIR/gone.png";
    }

    void imageSource()
    {
        QFETCH(QString, localPath);
        QFETCH(QString, remoteUrl);
        QFETCH(bool, network);
        QFETCH(QString, location);
        const ImageSource source =
            MediaGallery::imageSourceFor(entry(QStringLiteral("m"), QStringLiteral("photo"), expand(localPath), remoteUrl));
        QCOMPARE(source.network, network);
        QCOMPARE(source.location, expand(location));
    }

    void tilePicture_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("remoteUrl");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<int>("tint");
        QTest::newRow("local file") << "photo" << "$DIR/red.png" << "$PEER/blue.png" << true << int(Tint::red);
        QTest::newRow("address as path") << "tryon" << "$PEER/blue.png" << "" << true << int(Tint::blue);
        QTest::newRow("deleted file, remote copy") << "photo" << "$DIR/gone.png" << "$PEER/blue.png" << true << int(Tint::blue);
        QTest::newRow("deleted file, nothing else") << "photo" << "$DIR/gone.png" << "" << false << int(Tint::other);
        QTest::newRow("remote copy missing") << "photo" << "$PEER/missing.png" << "" << false << int(Tint::other);
        QTest::newRow("not a picture") << "photo" << "$DIR/clip.mp4" << "" << false << int(Tint::other);
    }

    void tilePicture()
    {
        QFETCH(QString, type);
        QFETCH(QString, localPath);
        QFETCH(QString, remoteUrl);
        QFETCH(bool, ready);
        QFETCH(int, tint);
        showGallery({entry(QStringLiteral("m"), type, expand(localPath), expand(remoteUrl))});
        GalleryImageView *view = _gallery->tiles().at(0)->imageView();
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->state() != GalleryImageView::State::loading, 10000);
        QCOMPARE(view->state() == GalleryImageView::State::ready, ready);
        QCOMPARE(int(tintOf(mediaCentre(_gallery->tiles().at(0)))), tint);
    }

    void pictureCoversTheTile()
    {
        showGallery({entry(QStringLiteral("m"), QStringLiteral("photo"), file(QStringLiteral("wide.png")))});
        GalleryTile *tile = _gallery->tiles().at(0);
        QTRY_COMPARE(tile->imageView()->state(), GalleryImageView::State::ready);
        const QImage shown = tile->mediaView()->grab().toImage();
        // Top and bottom edges, clear of the rounded corners, are picture too.
        QCOMPARE(int(tintOf(shown.pixelColor(shown.width() / 2, 2))), int(Tint::red));
        QCOMPARE(int(tintOf(shown.pixelColor(shown.width() / 2, shown.height() - 3))), int(Tint::red));
    }

    void videoTileShowsAPoster()
    {
        showGallery({entry(QStringLiteral("v"), QStringLiteral("video"), file(QStringLiteral("clip.mp4")))});
        GalleryTile *tile = _gallery->tiles().at(0);
        QVERIFY(!tile->imageView());
        QVERIFY(tile->poster());
        QCOMPARE(tile->poster()->path(), file(QStringLiteral("clip.mp4")));
        // A click on the poster reaches the tile and opens the video's preview.
        QTest::mouseClick(tile->poster(), Qt::LeftButton);
        QTRY_VERIFY(overlay());
        QCOMPARE(popupTitle(), QStringLiteral("Video preview"));
        closeWsPopupOf(overlay()->frame()->content());
        QTRY_VERIFY(!overlay());
    }

    // ---- actions ----

    void deleteHandsTheIdToTheHost()
    {
        const QString path = file(QStringLiteral("keep.png"));
        QVERIFY(writeFile(path, pngOf({10, 10}, Qt::red)));
        const LocalMedia a = entry(QStringLiteral("a"), QStringLiteral("photo"), path);
        const LocalMedia b = entry(QStringLiteral("b"), QStringLiteral("photo"), path);
        // Like the workstation: the action removes the entry and redraws the gallery at once.
        QList<LocalMedia> media{a, b};
        _gallery->setInputs({media, 1.0, L10n(QStringLiteral("en")), [this, &media](const QString &id) {
                                 _deleted << id;
                                 media.removeIf([&id](const LocalMedia &m) { return m.id == id; });
                                 _gallery->setInputs({media, 1.0, L10n(QStringLiteral("en")), _gallery->inputs().onDelete});
                             }});
        QTest::mouseClick(_gallery->tiles().at(1)->deleteButton(), Qt::LeftButton);
        QCOMPARE(_deleted, QStringList{QStringLiteral("b")});
        QCOMPARE(_gallery->tiles().size(), 1);
        QCOMPARE(_gallery->tiles().at(0)->media().id, QStringLiteral("a"));
        QVERIFY(QFile::exists(path));
    }

    void actionLabels_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("icons");
        QTest::addColumn<bool>("labels");
        QTest::newRow("three to a line") << 400 << false << true;
        QTest::newRow("wide tiles") << 860 << true << true;
        QTest::newRow("narrowest tiles") << 100 << true << false;
    }

    void actionLabels()
    {
        QFETCH(int, width);
        QFETCH(bool, icons);
        QFETCH(bool, labels);
        _gallery->setFixedWidth(width);
        showGallery({entry(QStringLiteral("a"), QStringLiteral("photo"), file(QStringLiteral("red.png")))});
        GalleryTile *tile = _gallery->tiles().at(0);
        QTRY_COMPARE(tile->width(), MediaGallery::tileWidthFor(width));
        // Labels are never cut: the icons give way first, and where a whole label cannot fit the
        // icon stands alone with the label as its tooltip.
        QCOMPARE(tile->downloadButton()->shownText(), labels ? QStringLiteral("Download") : QString());
        QCOMPARE(tile->deleteButton()->shownText(), labels ? QStringLiteral("Delete") : QString());
        QCOMPARE(tile->downloadButton()->toolTip(), QStringLiteral("Download"));
        QCOMPARE(tile->downloadButton()->showsIcon(), icons);
        QCOMPARE(tile->deleteButton()->showsIcon(), icons);
        QVERIFY(tile->deleteButton()->geometry().left() > tile->downloadButton()->geometry().right());
        QVERIFY(tile->deleteButton()->geometry().right() < tile->width());
        _gallery->setInputs({_gallery->inputs().media, 1.0, L10n(QStringLiteral("es")), {}});
        QCOMPARE(tile->downloadButton()->text(), QStringLiteral("Descargar"));
    }

    void downloadCopiesIntoTheExportFolder_data()
    {
        QTest::addColumn<bool>("alreadyThere");
        QTest::newRow("first copy") << false;
        QTest::newRow("replaces a file of that name") << true;
    }

    void downloadCopiesIntoTheExportFolder()
    {
        QFETCH(bool, alreadyThere);
        const QString source = file(QStringLiteral("shot.png"));
        const QByteArray bytes = pngOf({20, 20}, Qt::red);
        QVERIFY(writeFile(source, bytes));
        const QString target = QDir(resolveExportDirectory()).filePath(QStringLiteral("shot.png"));
        QFile::remove(target);
        if (alreadyThere) QVERIFY(writeFile(target, "older"));

        showGallery({entry(QStringLiteral("a"), QStringLiteral("photo"), source, QStringLiteral("https://cdn.example/a"))});
        QTest::mouseClick(_gallery->tiles().at(0)->downloadButton(), Qt::LeftButton);
        // Copied off the interface thread; the outcome is said once the copy is there.
        QTRY_COMPARE(snackText(), QStringLiteral("Saved to Downloads: shot.png"));
        QCOMPARE(readFile(target), bytes);
        QVERIFY(QFile::exists(source));
        QVERIFY(!QFile::exists(target + QStringLiteral(".partial")));
    }

    void downloadWithoutALocalFileDoesNothing_data()
    {
        QTest::addColumn<QString>("localPath");
        QTest::newRow("file deleted") << "$DIR/gone.png";
        QTest::newRow("only a network address") << "https://cdn.example/gone.png";
    }

    void downloadWithoutALocalFileDoesNothing()
    {
        QFETCH(QString, localPath);
        const QDir exports(resolveExportDirectory());
        const QStringList before = exports.entryList(QDir::Files);
        showGallery({entry(QStringLiteral("a"), QStringLiteral("photo"), expand(localPath), QStringLiteral("https://cdn.example/a"))});
        QTest::mouseClick(_gallery->tiles().at(0)->downloadButton(), Qt::LeftButton);
        QCOMPARE(exports.entryList(QDir::Files), before);
        QCOMPARE(snackText(), QString());
    }

    void exportOfAFileAlreadyInTheFolderKeepsIt()
    {
        const QString path = QDir(resolveExportDirectory()).filePath(QStringLiteral("here.png"));
        QVERIFY(writeFile(path, "picture"));
        QCOMPARE(waitTask(MediaGallery::exportMediaFile(path, QFileInfo(path).absolutePath())), path);
        QCOMPARE(readFile(path), QByteArray("picture"));
    }

    void exportFailureKeepsAnEarlierFile()
    {
        QVERIFY(writeFile(file(QStringLiteral("exports-not-a-folder")), "x"));
        QVERIFY_THROWS_EXCEPTION(StateFailure, waitTask(MediaGallery::exportMediaFile(
                                                   file(QStringLiteral("red.png")), file(QStringLiteral("exports-not-a-folder")))));
        // A source that vanished fails without touching the target of the same name.
        QVERIFY(QDir().mkpath(file(QStringLiteral("exports"))));
        const QString earlier = file(QStringLiteral("exports/gone.png"));
        QVERIFY(writeFile(earlier, "earlier"));
        QVERIFY_THROWS_EXCEPTION(StateFailure, waitTask(MediaGallery::exportMediaFile(file(QStringLiteral("gone.png")),
                                                                                      file(QStringLiteral("exports")))));
        QCOMPARE(readFile(earlier), QByteArray("earlier"));
    }

    // ---- preview ----

    void imagePreview_data()
    {
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("remoteUrl");
        QTest::addColumn<bool>("loads");
        QTest::newRow("local file") << "$DIR/red.png" << "" << true;
        QTest::newRow("remote copy") << "$DIR/gone.png" << "$PEER/blue.png" << true;
        QTest::newRow("nothing to show") << "$DIR/gone.png" << "" << false;
    }

    void imagePreview()
    {
        QFETCH(QString, localPath);
        QFETCH(QString, remoteUrl);
        QFETCH(bool, loads);
        showGallery({entry(QStringLiteral("m"), QStringLiteral("photo"), expand(localPath), expand(remoteUrl))});
        GalleryTile *tile = _gallery->tiles().at(0);
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->mediaView()->geometry().center());
        QTRY_VERIFY(overlay());
        QCOMPARE(popupTitle(), QStringLiteral("Image preview"));
        QVERIFY(overlay()->frame()->width() <= 820);

        auto *view = overlay()->findChild<ZoomableImageView *>(QStringLiteral("mediaPreviewImage"));
        auto *broken = overlay()->findChild<QLabel *>(QStringLiteral("mediaPreviewBroken"));
        QVERIFY(view && broken);
        if (loads) {
            QTRY_VERIFY_WITH_TIMEOUT(view->hasImage(), 10000);
            QVERIFY(!broken->isVisible());
            // Fitted whole on open; the wheel zooms in but never out past the whole picture.
            const QRectF shown = view->mapFromScene(view->sceneRect()).boundingRect();
            QVERIFY(view->viewport()->rect().adjusted(-1, -1, 1, 1).contains(shown.toRect()));
            const QPointF middle = QRectF(view->viewport()->rect()).center();
            const auto wheel = [view, middle](int delta) {
                QWheelEvent event(middle, view->viewport()->mapToGlobal(middle), {}, {0, delta}, Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(view->viewport(), &event);
            };
            wheel(120);
            QVERIFY(view->zoom() > 1.0);
            for (int i = 0; i < 5; ++i) wheel(-120);
            QCOMPARE(view->zoom(), 1.0);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(broken->isVisible(), 10000);
            QCOMPARE(broken->text(), QStringLiteral("Unable to load image"));
        }
        closeWsPopupOf(view);
        QTRY_VERIFY(!overlay());
    }

    void videoPreviewPlaysAndHandsTheFileToTheSystem()
    {
        const LocalMedia video = entry(QStringLiteral("v"), QStringLiteral("video"), file(QStringLiteral("clip.mp4")));
        bool closed = false;
        runDetached(previewUntilClosed(_gallery, video, _launcher, _thumbnails, &closed), QStringLiteral("test preview"));
        QTRY_VERIFY(overlay());
        QCOMPARE(popupTitle(), QStringLiteral("Video preview"));
        QVERIFY(overlay()->frame()->width() <= 720);
        auto *player = overlay()->findChild<InlineVideoPlayer *>(QStringLiteral("mediaPreviewPlayer"));
        QVERIFY(player);
        auto *open = overlay()->findChild<QToolButton *>(QStringLiteral("mediaPreviewOpenVideo"));
        QVERIFY(open);
        QCOMPARE(open->text(), QStringLiteral("Open in system player"));

        _launcher->openSucceeds = false;
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(_launcher->opened, QStringList{file(QStringLiteral("clip.mp4"))});
        // A player that cannot be started leaves the preview as it was.
        QVERIFY(overlay());
        _launcher->openSucceeds = true;

        QVERIFY(!closed);
        QTest::mouseClick(overlay(), Qt::LeftButton, {}, QPoint(3, 3));
        QTRY_VERIFY(closed);
        QTRY_VERIFY(!overlay());
    }

    // ---- header ----

    void clockText_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("text");
        QTest::newRow("no frame yet") << QDateTime() << "--:--:--";
        QTest::newRow("morning, two digits each") << QDateTime(QDate(2026, 3, 1), QTime(9, 5, 3)) << "09:05:03";
        QTest::newRow("24-hour clock") << QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59)) << "23:59:59";
    }

    void clockText()
    {
        QFETCH(QDateTime, at);
        QFETCH(QString, text);
        QCOMPARE(WorkstationHeader::clockText(at.isValid() ? std::optional(at) : std::nullopt), text);
    }

    void lastFrameAndCount()
    {
        showHeader();
        QCOMPARE(part<QLabel>("headerClock")->text(), QStringLiteral("Last Update: --:--:--"));
        QCOMPARE(part<QLabel>("headerPackets")->text(), QStringLiteral("Packets: 0"));
        WorkstationHeaderInputs in = base();
        in.scaleOpen = true;
        in.frameCount = 1207;
        in.lastFrameAt = QDateTime(QDate(2026, 3, 1), QTime(14, 3, 9));
        _header->setInputs(in);
        QCOMPARE(part<QLabel>("headerClock")->text(), QStringLiteral("Last Update: 14:03:09"));
        QCOMPARE(part<QLabel>("headerPackets")->text(), QStringLiteral("Packets: 1207"));
    }

    void scaleState_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("shown");
        QTest::newRow("open, named port") << true << "/dev/ttyUSB0" << "/dev/ttyUSB0";
        QTest::newRow("open, no name") << true << "" << "Connected";
        QTest::newRow("closed") << false << "/dev/ttyUSB0" << "Disconnected";
    }

    void scaleState()
    {
        showHeader();
        QFETCH(bool, open);
        QFETCH(QString, port);
        QFETCH(QString, shown);
        WorkstationHeaderInputs in = base();
        in.scaleOpen = open;
        if (!port.isEmpty()) in.portName = port;
        _header->setInputs(in);
        QCOMPARE(part<ElidedLabel>("headerPort")->text(), shown);
        QCOMPARE(part<ScaleLamp>("headerLamp")->color(), QColor(open ? ws::success : ws::error));
        QCOMPARE(part<QLabel>("headerDevice")->text(), QStringLiteral("Device Status:"));
    }

    void busyRow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        // A negative progress stands for none.
        QTest::newRow("publish starting") << "Uploading images…" << 0.05 << true << 1000 << 50;
        QTest::newRow("length unknown") << "AI recognition…" << -1.0 << true << 0 << 0;
        QTest::newRow("nothing running") << "" << 0.5 << false << 1000 << 500;
    }

    void busyRow()
    {
        showHeader();
        QFETCH(QString, text);
        QFETCH(double, progress);
        QFETCH(bool, visible);
        QFETCH(int, maximum);
        QFETCH(int, value);
        WorkstationHeaderInputs in = base();
        in.busyText = text;
        if (progress >= 0) in.busyProgress = progress;
        _header->setInputs(in);
        auto *bar = part<QProgressBar>("headerProgress");
        QCOMPARE(part<ElidedLabel>("headerBusyText")->isVisible(), visible);
        QCOMPARE(part<QLabel>("headerBusyIcon")->isVisible(), visible);
        QCOMPARE(bar->isVisible(), visible);
        QCOMPARE(bar->maximum(), maximum);
        if (maximum > 0) QCOMPARE(bar->value(), value);
        if (visible) QCOMPARE(part<ElidedLabel>("headerBusyText")->text(), text);
    }

    void fixedParts()
    {
        showHeader();
        QCOMPARE(part<QLabel>("headerVersion")->text(), QStringLiteral("Quillmar v2.4.1"));
        QCOMPARE(part<QLabel>("headerWorkflow")->text(),
                 QStringLiteral("1: Photo → 2: Record (optional) → 3: AI image (optional) → scan the SKU and location, "
                                "enter the price, choose category, brand, size, color → 4: Weighing (optional) → 5: "
                                "Submit Product"));
        auto *signOut = part<QToolButton>("headerSignOut");
        QCOMPARE(signOut->text(), QStringLiteral("Sign out"));
        QTest::mouseClick(signOut, Qt::LeftButton);
        QCOMPARE(_signOuts, 1);
    }

    // The header's numbered steps are the workflow buttons, with the buttons' numbers.
    void workflowStepsMatchTheButtons_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "es-MX", "cn"}) QTest::newRow(language) << QString::fromLatin1(language);
    }
    void workflowStepsMatchTheButtons()
    {
        QFETCH(QString, language);
        showHeader();
        const L10n l10n(language);
        WorkstationHeaderInputs in = base();
        in.l10n = l10n;
        _header->setInputs(in);
        const QString shown = part<QLabel>("headerWorkflow")->text();
        static const QRegularExpression step(QStringLiteral("(\\d+)\\s*[:\\x{FF1A}]"));
        QList<int> numbers;
        for (auto it = step.globalMatch(shown); it.hasNext();) numbers << it.next().captured(1).toInt();
        QCOMPARE(numbers, (QList<int>{1, 2, 3, 4, 5}));
        const QStringList buttons{QStringLiteral("ws.flow_photo"), QStringLiteral("ws.flow_record"), QStringLiteral("ws.ai"),
                                  QStringLiteral("ws.weigh"), QStringLiteral("ws.publish")};
        qsizetype from = 0;
        for (int i = 0; i < buttons.size(); ++i) {
            const QString label = l10n.t(buttons.at(i));
            QCOMPARE(step.match(label).captured(1).toInt(), i + 1);
            const qsizetype at = shown.indexOf(label, from);
            QVERIFY2(at >= 0, qPrintable(label));
            from = at + label.size();
        }
    }

    void longBusyTextIsCutFirst()
    {
        showHeader();
        WorkstationHeaderInputs in = base();
        in.scaleOpen = true;
        in.portName = QStringLiteral("/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0");
        in.frameCount = 123456;
        in.lastFrameAt = QDateTime::currentDateTime();
        in.busyText = QStringLiteral("Publishing product 4006381333931: uploading image 3 of 8 and the video, then "
                                     "creating the listing on the marketplace with its category and brand");
        in.busyProgress = 0.4;
        _header->setInputs(in);
        _header->resize(1200, _header->sizeHint().height());
        QVERIFY(_header->minimumSizeHint().width() <= 1200);
        QTRY_VERIFY(part<ElidedLabel>("headerBusyText")->displayedText().endsWith(QChar(0x2026)));
        const QRect card = _header->cardRect();
        auto *signOut = part<QToolButton>("headerSignOut");
        QVERIFY(card.contains(QRect(signOut->mapTo(_header.get(), QPoint(0, 0)), signOut->size())));
        for (const char *name : {"headerClock", "headerPackets", "headerVersion"}) {
            auto *label = part<QLabel>(name);
            QVERIFY2(label->width() >= label->sizeHint().width(), name);
        }
    }
};

QTEST_MAIN(TstMediaGallery)
#include "tst_media_gallery.moc"
