#pragma once

#include "core/l10n.h"
#include "core/thumbnail_loader.h"
#include "data/records.h"
#include "theme/soft_shadow.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QGraphicsView>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsPixmapItem;
class QLabel;

namespace qm {

class SystemLauncher;
class VideoPoster;

// Where the picture of a photo or try-on entry comes from.
struct ImageSource {
    bool network = false;
    // An address when `network`, else a file path.
    QString location;

    friend bool operator==(const ImageSource &, const ImageSource &) = default;
};

// The picture at `source`, decoded off the interface thread at no more than `box` device pixels
// (fitted inside); a null image when it cannot be read or fetched.
QCoro::Task<QImage> loadMediaImage(ImageSource source, std::shared_ptr<ThumbnailLoader> loader, QSize box);

// A photo thumbnail: the picture covering the widget, cropped to its shape, or a broken-image
// sign when it cannot be loaded. The picture is decoded at the shown size off the interface
// thread; until it arrives the tile shows its plain ground. Mouse clicks pass through to the parent.
class GalleryImageView : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, ready, broken };

    explicit GalleryImageView(std::shared_ptr<ThumbnailLoader> loader, QWidget *parent = nullptr);

    void setSource(const ImageSource &source);
    ImageSource source() const { return _source; }
    State state() const { return _state; }
    QImage image() const { return _image; }

Q_SIGNALS:
    // Each load that ends, ready or broken.
    void loaded();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Asks for the picture at the current size when the one held or asked for is smaller.
    void requestAtSize();
    void present(const QImage &image, int generation);
    static QCoro::Task<> fetch(QPointer<GalleryImageView> self, ImageSource source, int generation);

    std::shared_ptr<ThumbnailLoader> _loader;
    ImageSource _source;
    int _generation = 0;
    State _state = State::loading;
    QImage _image;
    // The box of the last request; empty until the first, which waits for the tile's geometry.
    QSize _requested;
    bool _requestQueued = false;
    ThumbnailTicket _ticket;
};

// A small action of a tile: icon and one-line label on a pale tint of its colour.
class GalleryMiniAction : public QAbstractButton {
    Q_OBJECT
public:
    GalleryMiniAction(const QPixmap &icon, QColor color, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // False when the width only leaves room for the label.
    bool showsIcon() const;
    // Whether the whole label fits without the icon.
    bool labelFits() const;
    // The label as painted at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap _icon;
    QColor _color;
};

// One entry of the gallery: its picture or video poster over a download and a delete action.
class GalleryTile : public QWidget {
    Q_OBJECT
public:
    GalleryTile(LocalMedia media, std::shared_ptr<SystemLauncher> launcher, std::shared_ptr<ThumbnailLoader> thumbnails,
                QWidget *parent = nullptr);

    const LocalMedia &media() const { return _media; }
    void setL10n(const L10n &l10n);
    void setDeleteAction(std::function<void(QString)> action) { _onDelete = std::move(action); }
    // Moves the tile to `geometry` with its media part `mediaHeight` tall.
    void place(const QRect &geometry, int mediaHeight);
    // Tile height for a media part of `mediaHeight`.
    static int heightFor(int mediaHeight);
    // Media part width for a tile of `tileWidth`.
    static int mediaWidthFor(int tileWidth);

    // The picture view of a photo or try-on entry; null for a video.
    GalleryImageView *imageView() const { return _image; }
    // The poster of a video entry; null otherwise.
    VideoPoster *poster() const { return _poster; }
    QWidget *mediaView() const;
    GalleryMiniAction *downloadButton() const { return _download; }
    GalleryMiniAction *deleteButton() const { return _delete; }

    void openPreview();
    // Copies the file into the export folder off the interface thread; says the outcome when done.
    void download();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool onMedia(QMouseEvent *event) const;

    static QCoro::Task<> downloadImpl(QPointer<GalleryTile> self, QString source, L10n l10n);

    LocalMedia _media;
    std::shared_ptr<SystemLauncher> _launcher;
    std::shared_ptr<ThumbnailLoader> _thumbnails;
    L10n _l10n;
    std::function<void(QString)> _onDelete;
    GalleryImageView *_image = nullptr;
    VideoPoster *_poster = nullptr;
    GalleryMiniAction *_download;
    GalleryMiniAction *_delete;
};

// The thumbnails under a camera panel's preview, flowing left to right onto further lines.
// It keeps a 10-pixel gap above the first line itself, so the host places it directly under
// the preview. An empty list hides it.
class MediaGallery : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QList<LocalMedia> media;
        // Width divided by height of the media part of each tile.
        double aspectRatio = 1.0;
        L10n l10n;
        // Removes the entry with this id from the product; no file is deleted.
        std::function<void(QString id)> onDelete;
    };

    MediaGallery(std::shared_ptr<SystemLauncher> launcher, std::shared_ptr<ThumbnailLoader> thumbnails,
                 QWidget *parent = nullptr);

    // Redraws from new inputs; tiles of unchanged entries are kept with their loaded pictures.
    void setInputs(Inputs inputs);
    // A tile after the others for an entry still being made (a clip being processed), with a
    // turning ring and `text`; none removes it.
    void setPending(std::optional<QString> text);
    QLabel *pendingText() const { return _pendingText; }
    const Inputs &inputs() const { return _inputs; }
    QList<GalleryTile *> tiles() const { return _tiles; }

    static constexpr int topGap = 10;
    static constexpr int spacing = 8;
    static int tileWidthFor(int availableWidth);
    static ImageSource imageSourceFor(const LocalMedia &media);
    // Copies `sourcePath` into `targetDir` under its own name off the interface thread, replacing
    // a file of that name; returns the copy's path. Throws StateFailure when the copy fails.
    static QCoro::Task<QString> exportMediaFile(QString sourcePath, QString targetDir);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Grid {
        int tileWidth;
        int mediaHeight;
        int perLine;
        int height;
    };
    Grid gridFor(int width) const;
    void placeTiles();

    std::shared_ptr<SystemLauncher> _launcher;
    std::shared_ptr<ThumbnailLoader> _thumbnails;
    Inputs _inputs;
    QList<GalleryTile *> _tiles;
    QWidget *_pending = nullptr;
    QLabel *_pendingText = nullptr;
    SoftShadow _shadow;
};

// The full-size picture of the preview: fitted on open, zoomed with the wheel, panned by dragging.
class ZoomableImageView : public QGraphicsView {
    Q_OBJECT
public:
    explicit ZoomableImageView(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    bool hasImage() const;
    // Scale relative to the fitted size; 1 until the operator zooms.
    double zoom() const { return _zoom; }
    void zoomBy(double factor);

protected:
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyScale();

    QGraphicsPixmapItem *_item;
    double _zoom = 1.0;
};

// Opens the preview of one entry over the window of `anchor`: the video with its player, or the
// picture in a zoomable view (decoded off the interface thread at the screen's size). Completes
// when the pop-up closes.
QCoro::Task<> showMediaPreview(QWidget *anchor, LocalMedia media, L10n l10n, std::shared_ptr<SystemLauncher> launcher,
                               std::shared_ptr<ThumbnailLoader> thumbnails);

} // namespace qm
