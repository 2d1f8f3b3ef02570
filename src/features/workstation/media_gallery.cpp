/*
 * Shows a product's pictures and videos as a wrapping grid of tiles, each with download and delete
 * actions, and opens a pop-up preview when a tile's picture is clicked. MediaGallery takes its
 * inputs, keeps tiles whose media is unchanged, places them on a grid worked out from its width,
 * answers height-for-width from the same grid and paints the tiles' shadows. A tile holds either a
 * VideoPoster or a GalleryImageView. The image view loads local files through ThumbnailLoader at
 * stepped sizes and network ones through loadMediaImage, dropping results for an older source by a
 * generation number.
 */
#include "features/workstation/media_gallery.h"

#include "core/api_error.h"
#include "core/async.h"
#include "core/export_paths.h"
#include "core/file_copy.h"
#include "core/http_client.h"
#include "features/media/inline_video_player.h"
#include "features/media/video_poster.h"
#include "platform/system_launcher.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"
#include "theme/ws_popup.h"
#include "theme/ws_snack_bar.h"
#include "theme/ws_spinner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qm {
namespace {

// Inner padding of a tile: around the picture, between the picture and the action row, below the
// row, and between the two actions.
constexpr int kPad = 4;
// Height of the download and delete buttons, and so of the action row.
constexpr int kActionHeight = 26;
// Corner radius of tiles and shadows; the picture is clipped at two pixels less so it sits inside
// the tile's rounded edge.
constexpr int kCorner = 8;
constexpr int kMiniPadding = 4;
constexpr int kMiniGap = 3;
// Below the last line, so the tiles' shadows are not cut off.
constexpr int kShadowRoom = 6;
// Fetched thumbnails never need more pixels than this on their long side.
constexpr int kThumbnailEdge = 800;
// Tiles ask for their picture in steps of this many device pixels, so a window being resized
// does not start a decode for every pixel it grows.
constexpr int kRequestStep = 32;

QColor tint(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

bool isVideo(const LocalMedia &media)
{
    return media.type == QLatin1String("video");
}

// The pop-up's content, kept 16 pixels clear of the frame.
QVBoxLayout *previewBody(QWidget **body)
{
    *body = new QWidget;
    (*body)->setObjectName(QStringLiteral("mediaPreviewBody"));
    auto *layout = new QVBoxLayout(*body);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    return layout;
}

// Builds the video preview: an inline player plus a button that opens the file in the system
// player. Without a launcher the button does nothing, and a launch that throws is swallowed.
QWidget *videoPreviewBody(const QString &path, const L10n &l10n, std::shared_ptr<SystemLauncher> launcher)
{
    QWidget *body = nullptr;
    QVBoxLayout *layout = previewBody(&body);
    auto *player = new InlineVideoPlayer(path, body);
    player->setObjectName(QStringLiteral("mediaPreviewPlayer"));
    layout->addWidget(player, 1);

    auto *open = new QToolButton(body);
    open->setObjectName(QStringLiteral("mediaPreviewOpenVideo"));
    open->setText(l10n.t(QStringLiteral("gallery.open_video")));
    open->setIcon(wsIcon(QStringLiteral("open_in_new_outlined"), QColor(ws::primary)));
    open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    open->setAutoRaise(true);
    open->setCursor(Qt::PointingHandCursor);
    open->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-weight: 600; }").arg(QColor(ws::primary).name()));
    QObject::connect(open, &QToolButton::clicked, body, [launcher, path] {
        // The system player is a convenience; the preview already plays the file.
        if (!launcher) return;
        try {
            launcher->open(path);
        } catch (...) {
        }
    });
    layout->addWidget(open, 0, Qt::AlignHCenter);
    return body;
}

// The pop-up can close while the picture loads, so both widgets are held as QPointer and checked
// after the await. A null image means the load failed: the view is hidden and the broken label
// shown instead.
QCoro::Task<> fillImagePreview(QPointer<ZoomableImageView> view, QPointer<QLabel> broken, ImageSource source,
                               std::shared_ptr<ThumbnailLoader> thumbnails, QSize box)
{
    const QImage image = co_await loadMediaImage(std::move(source), std::move(thumbnails), box);
    if (!view || !broken) co_return;
    if (image.isNull()) {
        view->hide();
        broken->show();
        co_return;
    }
    view->setImage(image);
}

// Twice the screen: room to zoom in on detail without decoding the whole picture.
QSize previewBox(QWidget *anchor)
{
    // No anchor or no screen falls back to 1920×1080 at ratio 1. For example, a 1920×1080 screen
    // at device pixel ratio 1.5 gives a 5760×3240 box.
    QScreen *screen = anchor ? anchor->screen() : nullptr;
    const QSize room = screen ? screen->size() : QSize(1920, 1080);
    return (QSizeF(room) * (anchor ? anchor->devicePixelRatioF() : 1.0) * 2).toSize();
}

QWidget *imagePreviewBody(const LocalMedia &media, const L10n &l10n, std::shared_ptr<ThumbnailLoader> thumbnails,
                          QSize box)
{
    QWidget *body = nullptr;
    QVBoxLayout *layout = previewBody(&body);
    auto *view = new ZoomableImageView(body);
    view->setObjectName(QStringLiteral("mediaPreviewImage"));
    layout->addWidget(view, 1);
    auto *broken = new QLabel(l10n.t(QStringLiteral("gallery.broken")), body);
    broken->setObjectName(QStringLiteral("mediaPreviewBroken"));
    broken->setAlignment(Qt::AlignCenter);
    broken->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(ws::textSecondary).name()));
    broken->hide();
    layout->addWidget(broken, 1);
    // Starts the load without waiting, so the body is returned at once with an empty view, which
    // is filled when the picture arrives.
    runDetached(fillImagePreview(view, broken, MediaGallery::imageSourceFor(media), std::move(thumbnails), box),
                QStringLiteral("media preview"));
    return body;
}

} // namespace

// Local pictures go to the loader, scaled to fit box. Network pictures are fetched with an
// HttpClient that uses the location as the request path, then decoded by the loader to fit box. A
// failed request or an empty body gives a null QImage, which callers show as broken.
QCoro::Task<QImage> loadMediaImage(ImageSource source, std::shared_ptr<ThumbnailLoader> loader, QSize box)
{
    if (!source.network) {
        const ThumbnailTarget target{source.location, box, ThumbnailFit::fit};
        const Thumbnail shown = co_await loader->load(target);
        co_return shown.image;
    }
    QByteArray body;
    try {
        HttpClient client;
        HttpRequest request;
        request.path = source.location;
        const HttpResponse response = co_await client.send(std::move(request));
        body = response.body;
    } catch (...) {
        // A picture that cannot be fetched shows as broken; there is nothing else to tell.
        body.clear();
    }
    if (body.isEmpty()) co_return QImage();
    const QImage image = co_await loader->decode(std::move(body), box, ThumbnailFit::fit);
    co_return image;
}

// ---- GalleryImageView ----

GalleryImageView::GalleryImageView(std::shared_ptr<ThumbnailLoader> loader, QWidget *parent)
    : QWidget(parent), _loader(std::move(loader))
{
    setObjectName(QStringLiteral("galleryImage"));
    // Mouse events pass through to the tile, which opens the preview on a click over the picture.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GalleryImageView::setSource(const ImageSource &source)
{
    // Setting the same source again is ignored, except on the first call, when _generation is
    // still 0.
    if (_generation > 0 && source == _source) return;
    _source = source;
    // A new generation makes present drop every load still running for the old source; the ticket
    // is cancelled and _requested cleared so that the next request asks afresh.
    ++_generation;
    _state = State::loading;
    _image = {};
    _requested = {};
    _ticket.cancel();
    update();
    // Network pictures are fetched once at a fixed 800-pixel edge, not in size steps.
    if (_source.network) {
        runDetached(fetch(this, source, _generation), QStringLiteral("gallery picture"));
        return;
    }
    // The host places a new tile right after making it: ask once its geometry is known.
    if (_requestQueued) return;
    _requestQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _requestQueued = false;
            requestAtSize();
        },
        Qt::QueuedConnection);
}

void GalleryImageView::requestAtSize()
{
    if (_source.network) return;
    // Rounds each side up to a multiple of kRequestStep, at least one step. A 150×100 tile at
    // ratio 2 is 300×200 device pixels and asks for 320×224. A tile that shrinks, or grows within
    // what was already asked for, makes no new request.
    const auto stepUp = [](double pixels) { return std::max(1, int(std::ceil(pixels / kRequestStep))) * kRequestStep; };
    const qreal dpr = devicePixelRatioF();
    const QSize want(stepUp(width() * dpr), stepUp(height() * dpr));
    if (_requested.width() >= want.width() && _requested.height() >= want.height()) return;
    _requested = want;
    const ThumbnailTarget target{_source.location, want, ThumbnailFit::cover};
    const int generation = _generation;
    // A cached picture is shown at once, without going through the ticket.
    if (std::optional<QImage> hit = _loader->cached(target)) {
        present(*hit, generation);
        return;
    }
    // A smaller picture already shown stays until the larger one arrives.
    _ticket = _loader->request(target, this, [this, generation](Thumbnail thumbnail) { present(thumbnail.image, generation); });
}

// Results tagged with an older generation are dropped. A null image shows the broken mark and any
// other is drawn; loaded is emitted either way.
void GalleryImageView::present(const QImage &image, int generation)
{
    if (generation != _generation) return;
    _image = image;
    _state = image.isNull() ? State::broken : State::ready;
    update();
    Q_EMIT loaded();
}

QCoro::Task<> GalleryImageView::fetch(QPointer<GalleryImageView> self, ImageSource source, int generation)
{
    // The loader is read before the first suspension, while self is certainly alive; after the
    // await self may be gone, so it is checked.
    const std::shared_ptr<ThumbnailLoader> loader = self->_loader;
    const QImage image = co_await loadMediaImage(std::move(source), loader, QSize(kThumbnailEdge, kThumbnailEdge));
    if (self) self->present(image, generation);
}

void GalleryImageView::resizeEvent(QResizeEvent *)
{
    // Before the first request the queued one reads the size.
    if (!_requested.isEmpty()) requestAtSize();
}

void GalleryImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kCorner - 2, kCorner - 2);
    painter.setClipPath(clip);
    painter.fillRect(rect(), QColor(0xF1, 0xF3, 0xF5));
    if (_state == State::ready) {
        // Cover: scale until both sides are filled, crop the overflow evenly.
        const double scale = std::max(double(width()) / _image.width(), double(height()) / _image.height());
        // For example, a 200×100 tile and an 800×800 picture give scale max(0.25, 0.125) = 0.25,
        // so an 800×400 window of the picture is drawn, centred, cutting 200 pixels off the top
        // and the bottom.
        QSizeF shown(width() / scale, height() / scale);
        QRectF source(QPointF(0, 0), shown);
        source.moveCenter(QRectF(_image.rect()).center());
        painter.drawImage(QRectF(rect()), _image, source);
    } else if (_state == State::broken) {
        // The broken mark is half the shorter side, clamped to 12..40 pixels, and centred.
        const int size = std::clamp(std::min(width(), height()) / 2, 12, 40);
        const QPixmap icon = wsIconPixmap(QStringLiteral("broken_image_outlined"), size, QColor(ws::textSecondary));
        painter.drawPixmap(QRect(QPoint(0, 0), icon.size()).translated(rect().center() - QPoint(size / 2, size / 2)), icon);
    }
}

// ---- GalleryMiniAction ----

GalleryMiniAction::GalleryMiniAction(const QPixmap &icon, QColor color, QWidget *parent)
    : QAbstractButton(parent), _icon(icon), _color(color)
{
    setCursor(Qt::PointingHandCursor);
    setFont(wsFont(11, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// Room for padding on both sides, the icon, the gap and the label.
QSize GalleryMiniAction::sizeHint() const
{
    return {2 * kMiniPadding + _icon.width() + kMiniGap + fontMetrics().horizontalAdvance(text()), kActionHeight};
}

QSize GalleryMiniAction::minimumSizeHint() const
{
    // The smallest useful width holds the icon alone with its padding.
    return {2 * kMiniPadding + _icon.width(), kActionHeight};
}

bool GalleryMiniAction::labelFits() const
{
    // Whether the label alone, with its padding and no icon, fits the current width.
    return width() >= 2 * kMiniPadding + fontMetrics().horizontalAdvance(text());
}

bool GalleryMiniAction::showsIcon() const
{
    // On narrow tiles the label tells more than the icon, so the icon gives way first; when not
    // even the whole label fits, the icon alone stands for it (the label becomes its tooltip).
    return width() >= sizeHint().width() || !labelFits();
}

QString GalleryMiniAction::shownText() const
{
    // Mirrors the three cases of showsIcon: full width shows label and icon, enough for the label
    // shows the label alone, and anything narrower shows only the icon.
    if (width() >= sizeHint().width() || labelFits()) return text();
    return {};
}

void GalleryMiniAction::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 6, 6);
    // Background tint in the button's own colour: alpha 56 pressed, 40 hovered, 26 at rest.
    painter.fillPath(box, tint(_color, isDown() ? 56 : underMouse() ? 40 : 26));

    const bool icon = showsIcon();
    const QString label = shownText();
    // The icon and label are centred as one group; the gap is only counted when both are drawn.
    const int iconRoom = icon ? _icon.width() + (label.isEmpty() ? 0 : kMiniGap) : 0;
    int x = (width() - iconRoom - fontMetrics().horizontalAdvance(label)) / 2;
    if (icon) {
        painter.drawPixmap(x, (height() - _icon.height()) / 2, _icon);
        x += iconRoom;
    }
    painter.setPen(_color);
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
}

// ---- GalleryTile ----

GalleryTile::GalleryTile(LocalMedia media, std::shared_ptr<SystemLauncher> launcher,
                         std::shared_ptr<ThumbnailLoader> thumbnails, QWidget *parent)
    : QWidget(parent), _media(std::move(media)), _launcher(std::move(launcher)), _thumbnails(std::move(thumbnails))
{
    setObjectName(QStringLiteral("galleryTile"));
    // A tile holds exactly one media view, a poster for videos and an image view for everything
    // else; mediaView returns whichever exists.
    if (isVideo(_media)) {
        _poster = new VideoPoster(_media.localPath, this);
        _poster->setObjectName(QStringLiteral("galleryPoster"));
    } else {
        _image = new GalleryImageView(_thumbnails, this);
        _image->setSource(MediaGallery::imageSourceFor(_media));
    }
    setCursor(Qt::PointingHandCursor);

    _download = new GalleryMiniAction(wsIconPixmap(QStringLiteral("download_outlined"), 14, QColor(ws::primary)),
                                      QColor(ws::primary), this);
    _download->setObjectName(QStringLiteral("galleryDownload"));
    connect(_download, &QAbstractButton::clicked, this, &GalleryTile::download);

    _delete = new GalleryMiniAction(wsIconPixmap(QStringLiteral("delete_outlined"), 14, QColor(ws::error)),
                                    QColor(ws::error), this);
    _delete->setObjectName(QStringLiteral("galleryDelete"));
    connect(_delete, &QAbstractButton::clicked, this, [this] {
        // The host usually redraws the gallery from inside the action, replacing `_onDelete`.
        const auto action = _onDelete;
        const QString id = _media.id;
        if (action) action(id);
    });
    // Fills the action texts and tooltips from the tile's current _l10n until the gallery passes
    // its own.
    setL10n(_l10n);
}

QWidget *GalleryTile::mediaView() const
{
    return _poster ? static_cast<QWidget *>(_poster) : _image;
}

void GalleryTile::setL10n(const L10n &l10n)
{
    _l10n = l10n;
    _download->setText(_l10n.t(QStringLiteral("gallery.download")));
    _download->setToolTip(_download->text());
    _delete->setText(_l10n.t(QStringLiteral("gallery.delete")));
    _delete->setToolTip(_delete->text());
}

// Pad above the picture, between the picture and the actions, and below the actions. A 100-pixel
// picture gives 100 + 12 + 26 = 138.
int GalleryTile::heightFor(int mediaHeight)
{
    return mediaHeight + 3 * kPad + kActionHeight;
}

int GalleryTile::mediaWidthFor(int tileWidth)
{
    return tileWidth - 2 * kPad;
}

void GalleryTile::place(const QRect &geometry, int mediaHeight)
{
    setGeometry(geometry);
    const int inner = mediaWidthFor(geometry.width());
    mediaView()->setGeometry(kPad, kPad, inner, mediaHeight);
    const int actionsTop = kPad + mediaHeight + kPad;
    // Split by what each label needs, so a long label is not cut while a short one has room.
    const int room = inner - kPad;
    const int wanted = _download->sizeHint().width() + _delete->sizeHint().width();
    // The download button gets a share of room proportional to its preferred width, held between a
    // third and two thirds. For example, inner 192 leaves room 188; preferred widths 90 and 60
    // give 188 × 90 / 150 = 112, within 62..126, so download is 112 wide and delete 76.
    const int first = std::clamp(room * _download->sizeHint().width() / std::max(1, wanted), room / 3, room - room / 3);
    _download->setGeometry(kPad, actionsTop, first, kActionHeight);
    _delete->setGeometry(kPad + first + kPad, actionsTop, room - first, kActionHeight);
}

void GalleryTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCorner, kCorner);
    painter.fillPath(card, Qt::white);
    painter.setPen(QPen(QColor(ws::outline), 1));
    painter.drawPath(card);
}

bool GalleryTile::onMedia(QMouseEvent *event) const
{
    // Only a left-button event over the picture or poster counts; clicks on the padding do not.
    return event->button() == Qt::LeftButton && mediaView()->geometry().contains(event->position().toPoint());
}

void GalleryTile::mousePressEvent(QMouseEvent *event)
{
    // Taking the press is what brings the release here.
    if (onMedia(event)) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void GalleryTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (onMedia(event)) {
        openPreview();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// The pop-up runs detached, so this returns at once.
void GalleryTile::openPreview()
{
    runDetached(showMediaPreview(this, _media, _l10n, _launcher, _thumbnails), QStringLiteral("media preview"));
}

void GalleryTile::download()
{
    // An entry that only has a network address has nothing to copy.
    const QString source = _media.localPath;
    if (source.isEmpty() || !QFileInfo(source).isFile()) return;
    runDetached(downloadImpl(this, source, _l10n), QStringLiteral("gallery download"));
}

QCoro::Task<> GalleryTile::downloadImpl(QPointer<GalleryTile> self, QString source, L10n l10n)
{
    // A tile redrawn away during a long copy still has its outcome said, over its window.
    const QPointer<QWidget> window = self->window();
    // Copies into the export folder under the same file name; on failure the message is the
    // formatted error instead.
    QString message;
    try {
        const QString target = co_await MediaGallery::exportMediaFile(source, resolveExportDirectory());
        message = l10n.t(QStringLiteral("gallery.saved")) + QStringLiteral(": ") + QFileInfo(target).fileName();
    } catch (...) {
        message = formatApiError(std::current_exception(), l10n);
    }
    // The message is shown over the tile when it still exists, else over its window, and not at
    // all when both are gone.
    QWidget *anchor = self ? static_cast<QWidget *>(self.data()) : window.data();
    if (anchor) showSnackBar(anchor, message);
}

// ---- MediaGallery ----

MediaGallery::MediaGallery(std::shared_ptr<SystemLauncher> launcher, std::shared_ptr<ThumbnailLoader> thumbnails,
                           QWidget *parent)
    : QWidget(parent), _launcher(std::move(launcher)), _thumbnails(std::move(thumbnails)), _shadow(QColor(0, 0, 0, 30), 8, QPoint(0, 2), kCorner)
{
    setObjectName(QStringLiteral("mediaGallery"));
    // The height is fixed for a given width and worked out through heightForWidth. The gallery
    // starts hidden until it has tiles or a pending tile.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    hide();
}

int MediaGallery::tileWidthFor(int availableWidth)
{
    // Three tiles across after two gaps, clamped to 72..280 pixels; width 0 gives 72.
    return std::clamp((availableWidth - 2 * spacing) / 3, 72, 280);
}

ImageSource MediaGallery::imageSourceFor(const LocalMedia &media)
{
    // A local path that starts with "http" is itself treated as an address. A remote address is
    // used only when the local file is missing; otherwise the local path is used, even when it
    // does not exist.
    const bool urlPath = media.localPath.startsWith(QLatin1String("http"));
    if (urlPath) return {true, media.localPath};
    if (!media.remoteUrl.isEmpty() && !QFileInfo::exists(media.localPath)) return {true, media.remoteUrl};
    return {false, media.localPath};
}

QCoro::Task<QString> MediaGallery::exportMediaFile(QString sourcePath, QString targetDir)
{
    // The copy keeps the source's file name inside targetDir, and the full target path is
    // returned.
    const QString target = QDir(targetDir).filePath(QFileInfo(sourcePath).fileName());
    co_await copyFileAside(sourcePath, target);
    co_return target;
}

void MediaGallery::setInputs(Inputs inputs)
{
    _inputs = std::move(inputs);
    // Each entry takes the first unused tile with equal media, so a tile keeps its loaded picture
    // across redraws. Duplicates each get their own tile, because a match is removed from unused.
    QList<GalleryTile *> unused = _tiles;
    QList<GalleryTile *> next;
    for (const LocalMedia &media : std::as_const(_inputs.media)) {
        GalleryTile *tile = nullptr;
        for (qsizetype i = 0; i < unused.size(); ++i) {
            if (unused.at(i)->media() == media) {
                tile = unused.takeAt(i);
                break;
            }
        }
        if (!tile) {
            tile = new GalleryTile(media, _launcher, _thumbnails, this);
            // A child made after its parent is shown stays hidden until it is shown explicitly.
            tile->show();
        }
        tile->setL10n(_inputs.l10n);
        tile->setDeleteAction(_inputs.onDelete);
        next << tile;
    }
    // Later: the delete action of one of these tiles may be what is running now.
    for (GalleryTile *gone : std::as_const(unused)) {
        gone->hide();
        gone->deleteLater();
    }
    _tiles = next;
    setVisible(!_tiles.isEmpty() || _pending);
    placeTiles();
    updateGeometry();
    update();
}

void MediaGallery::setPending(std::optional<QString> text)
{
    // No text removes the pending tile at once; its label goes with it, so that pointer is cleared
    // too. A text builds the tile the first time and only updates its label after that.
    if (!text) {
        delete std::exchange(_pending, nullptr);
        _pendingText = nullptr;
    } else if (!_pending) {
        _pending = new QWidget(this);
        _pending->setObjectName(QStringLiteral("galleryPendingTile"));
        _pending->setAttribute(Qt::WA_StyledBackground);
        _pending->setStyleSheet(QStringLiteral("#galleryPendingTile { background: #F5F6F8; border-radius: %1px; }")
                                    .arg(kCorner));
        auto *column = new QVBoxLayout(_pending);
        column->setContentsMargins(kPad, kPad, kPad, kPad);
        column->addStretch(1);
        column->addWidget(new WsSpinner(24, _pending), 0, Qt::AlignHCenter);
        _pendingText = new QLabel(_pending);
        _pendingText->setObjectName(QStringLiteral("galleryPendingText"));
        _pendingText->setAlignment(Qt::AlignCenter);
        _pendingText->setWordWrap(true);
        _pendingText->setFont(wsFont(12, QFont::DemiBold));
        _pendingText->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(ws::primary).name()));
        column->addWidget(_pendingText);
        column->addStretch(1);
        _pending->show();
    }
    if (_pendingText) _pendingText->setText(*text);
    setVisible(!_tiles.isEmpty() || _pending);
    placeTiles();
    updateGeometry();
    update();
}

MediaGallery::Grid MediaGallery::gridFor(int width) const
{
    Grid grid{};
    grid.tileWidth = tileWidthFor(width);
    // An aspect ratio at or below 0.05, including zero or unset, is taken as square. The media
    // height is the tile's inner width divided by the aspect, at least 1.
    const double aspect = _inputs.aspectRatio > 0.05 ? _inputs.aspectRatio : 1.0;
    grid.mediaHeight = std::max(1, int(std::lround(GalleryTile::mediaWidthFor(grid.tileWidth) / aspect)));
    grid.perLine = std::max(1, (width + spacing) / (grid.tileWidth + spacing));
    const auto count = int(_tiles.size()) + (_pending ? 1 : 0);
    // An empty gallery keeps height 0 from the zero-initialised grid.
    if (count == 0) return grid;
    // The line count rounds up: four items at three per line give two lines. The pending tile
    // counts as an item.
    const int lines = (count + grid.perLine - 1) / grid.perLine;
    grid.height = topGap + lines * GalleryTile::heightFor(grid.mediaHeight) + (lines - 1) * spacing + kShadowRoom;
    return grid;
}

void MediaGallery::placeTiles()
{
    const Grid grid = gridFor(width());
    const int tileHeight = GalleryTile::heightFor(grid.mediaHeight);
    for (int i = 0; i < _tiles.size(); ++i) {
        const int line = i / grid.perLine;
        const int column = i % grid.perLine;
        const QRect geometry(column * (grid.tileWidth + spacing), topGap + line * (tileHeight + spacing), grid.tileWidth,
                             tileHeight);
        _tiles.at(i)->place(geometry, grid.mediaHeight);
    }
    if (_pending) {
        // The pending tile takes the slot after the last real tile.
        const auto i = int(_tiles.size());
        _pending->setGeometry((i % grid.perLine) * (grid.tileWidth + spacing),
                              topGap + (i / grid.perLine) * (tileHeight + spacing), grid.tileWidth, tileHeight);
    }
}

bool MediaGallery::hasHeightForWidth() const
{
    return true;
}

int MediaGallery::heightForWidth(int width) const
{
    return gridFor(width).height;
}

QSize MediaGallery::sizeHint() const
{
    // With no width yet, the hint is worked out for 400 pixels.
    const int width = this->width() > 0 ? this->width() : 400;
    return {width, heightForWidth(width)};
}

QSize MediaGallery::minimumSizeHint() const
{
    // Narrowest: one tile of the smallest width, tileWidthFor(0) = 72.
    return {tileWidthFor(0), heightForWidth(width())};
}

void MediaGallery::resizeEvent(QResizeEvent *)
{
    placeTiles();
}

void MediaGallery::paintEvent(QPaintEvent *)
{
    // The tiles' shadows fall into the gaps between them, which belong to the gallery.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (GalleryTile *tile : std::as_const(_tiles)) _shadow.paint(painter, tile->geometry());
}

// ---- ZoomableImageView ----

ZoomableImageView::ZoomableImageView(QWidget *parent) : QGraphicsView(parent), _item(new QGraphicsPixmapItem)
{
    // The scene is owned by the view, and the pixmap item by the scene.
    auto *scene = new QGraphicsScene(this);
    _item->setTransformationMode(Qt::SmoothTransformation);
    scene->addItem(_item);
    setScene(scene);
    setFrameShape(QFrame::NoFrame);
    setBackgroundBrush(QColor(ws::popupSurface));
    // No scroll bars; panning is done by dragging, and zooming keeps the point under the mouse
    // still.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setAlignment(Qt::AlignCenter);
}

void ZoomableImageView::setImage(const QImage &image)
{
    _item->setPixmap(QPixmap::fromImage(image));
    scene()->setSceneRect(_item->boundingRect());
    _zoom = 1.0;
    applyScale();
}

bool ZoomableImageView::hasImage() const
{
    return !_item->pixmap().isNull();
}

void ZoomableImageView::zoomBy(double factor)
{
    // Never smaller than the whole picture, never beyond eight times that.
    _zoom = std::clamp(_zoom * factor, 1.0, 8.0);
    applyScale();
}

void ZoomableImageView::applyScale()
{
    const QSizeF picture = _item->boundingRect().size();
    if (picture.isEmpty()) return;
    const QSize room = viewport()->size();
    // fit is the scale at which the whole picture fits the viewport, and the zoom multiplies it. A
    // 4000×3000 picture in an 800×600 viewport gives fit 0.2, so zoom 2 draws it at 0.4.
    const double fit = std::min(room.width() / picture.width(), room.height() / picture.height());
    setTransform(QTransform::fromScale(fit * _zoom, fit * _zoom));
}

void ZoomableImageView::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) return;
    // One notch in zooms by 1.25 and one out by 0.8, its inverse, so in then out returns to the
    // same zoom unless a clamp intervened.
    zoomBy(delta > 0 ? 1.25 : 0.8);
    event->accept();
}

void ZoomableImageView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    // The fit is recomputed from the new viewport, keeping the zoom factor.
    applyScale();
}

// ---- preview ----

QCoro::Task<> showMediaPreview(QWidget *anchor, LocalMedia media, L10n l10n, std::shared_ptr<SystemLauncher> launcher,
                               std::shared_ptr<ThumbnailLoader> thumbnails)
{
    const bool video = isVideo(media);
    // Videos play from the local path; pictures are loaded into a box twice the size of the
    // anchor's screen.
    QWidget *body = video ? videoPreviewBody(media.localPath, l10n, std::move(launcher))
                          : imagePreviewBody(media, l10n, std::move(thumbnails), previewBox(anchor));
    WsPopupOptions options;
    options.iconName = video ? QStringLiteral("videocam_outlined") : QStringLiteral("image_outlined");
    options.maxWidth = video ? 720 : 820;
    options.maxHeightFactor = 0.88;
    const QString title = l10n.t(video ? QStringLiteral("gallery.preview_video") : QStringLiteral("gallery.preview_image"));
    co_await showWsPopup(anchor, body, title, options);
}

} // namespace qm
