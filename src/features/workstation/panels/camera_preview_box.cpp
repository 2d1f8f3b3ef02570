/*
 * Draws the camera preview area: a rounded, light grey box whose height follows its width by a
 * fixed aspect ratio, holding either an open camera's live frames or centred placeholder content.
 * The preview box keeps only a weak reference to the camera handle. It tells the handle the pixel
 * size and quarter turns to make frames at whenever it is built, resized or turned, and repaints
 * on each frame signal. A transparent guide child covering the box draws dashes around the centred
 * 60 % rectangle from a pixmap redrawn only on colour or size changes.
 */
#include "features/workstation/panels/camera_preview_box.h"


#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTransform>
#include <QVBoxLayout>

#include <cmath>

namespace qm {
namespace {

constexpr double kRadius = 12;
// Each dash is 8 long and a new one starts every 13, leaving gaps of 5.
constexpr double kDash = 8;
constexpr double kDashStep = 13;
constexpr double kGuideShare = 0.6;
const QColor kGround(0xEE, 0xEE, 0xEE);

// Appends dashes from `from` towards `to`, cutting the last one at the end: a side 20 long gives
// dashes 0–8 and 13–20. A zero-length side adds none.
void addSide(QList<QLineF> &out, QPointF from, QPointF to)
{
    const double length = QLineF(from, to).length();
    if (length <= 0) return;
    const QPointF unit = (to - from) / length;
    for (double start = 0; start < length; start += kDashStep) {
        const double end = std::min(start + kDash, length);
        out.append(QLineF(from + unit * start, from + unit * end));
    }
}

} // namespace

// The default colour is white with alpha 217. Mouse events pass through to the preview below.
CameraGuideFrame::CameraGuideFrame(QWidget *parent) : QWidget(parent), _color(255, 255, 255, 217)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void CameraGuideFrame::setColor(const QColor &color)
{
    if (_color == color) return;
    _color = color;
    // Dropping the cache makes the next paint draw the dashes again in the new colour.
    _cache = QPixmap();
    update();
}

QRectF CameraGuideFrame::guideRect(const QSizeF &box)
{
    // A 400×300 box gives a 240×180 rectangle at (80, 60).
    const QSizeF size(box.width() * kGuideShare, box.height() * kGuideShare);
    return {QPointF((box.width() - size.width()) / 2, (box.height() - size.height()) / 2), size};
}

QList<QLineF> CameraGuideFrame::dashes(const QRectF &rect)
{
    QList<QLineF> out;
    addSide(out, rect.topLeft(), rect.topRight());
    addSide(out, rect.topRight(), rect.bottomRight());
    addSide(out, rect.bottomRight(), rect.bottomLeft());
    addSide(out, rect.bottomLeft(), rect.topLeft());
    return out;
}

void CameraGuideFrame::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    // The cache is compared in device pixels, so a move to a screen with another pixel ratio also
    // redraws it.
    if (_cache.isNull() || _cache.size() != size() * dpr) {
        _cache = QPixmap(size() * dpr);
        _cache.setDevicePixelRatio(dpr);
        _cache.fill(Qt::transparent);
        QPainter painter(&_cache);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_color, 2, Qt::SolidLine, Qt::FlatCap));
        painter.drawLines(dashes(guideRect(QSizeF(size()))));
    }
    QPainter(this).drawPixmap(0, 0, _cache);
}

// A ratio of zero or less falls back to 4:3.
CameraBox::CameraBox(double aspectRatio, QWidget *parent) : QWidget(parent), _aspect(aspectRatio > 0 ? aspectRatio : 4.0 / 3.0)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CameraBox::setAspectRatio(double aspectRatio)
{
    // Ratios of zero or less are ignored and the last valid one is kept, so heightForWidth never
    // divides by zero.
    if (aspectRatio <= 0 || aspectRatio == _aspect) return;
    _aspect = aspectRatio;
    updateGeometry();
    update();
}

int CameraBox::heightForWidth(int width) const
{
    // At 4:3, a width of 320 gives a height of 240.
    return int(std::lround(width / _aspect));
}

QSize CameraBox::sizeHint() const
{
    return {320, heightForWidth(320)};
}

void CameraBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // The clip is set before the ground and the content, so both get the rounded corners.
    clip.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.setClipPath(clip);
    painter.fillRect(rect(), kGround);
    paintContent(painter);
}

CameraPreviewBox::CameraPreviewBox(std::shared_ptr<CameraHandle> controller, double aspectRatio, int turns,
                                   QWidget *overlay, QWidget *parent)
    : CameraBox(aspectRatio, parent), _controller(controller), _turns(turns), _guide(new CameraGuideFrame(this)),
      _overlay(overlay)
{
    setObjectName(QStringLiteral("cameraPreviewBox"));
    // The overlay is reparented into the box and raised above the guide frame, which was made
    // first.
    if (_overlay) {
        _overlay->setParent(this);
        _overlay->raise();
    }
    if (controller) {
        // The frame is only stored here. It is drawn on the next paint, and each new frame
        // replaces the last.
        connect(controller.get(), &CameraHandle::previewFrame, this, [this](const QImage &frame) {
            _frame = frame;
            update();
        });
    }
    tellTarget();
}

void CameraPreviewBox::setTurns(int turns)
{
    if (_turns == turns) return;
    _turns = turns;
    tellTarget();
    update();
}

QImage CameraPreviewBox::shownFrame() const
{
    return _frame;
}

void CameraPreviewBox::resizeEvent(QResizeEvent *event)
{
    CameraBox::resizeEvent(event);
    _guide->setGeometry(rect());
    if (_overlay) _overlay->setGeometry(rect());
    tellTarget();
}

void CameraPreviewBox::tellTarget()
{
    // Frames are made at the size shown, so painting them costs no scaling.
    if (const auto controller = _controller.lock()) {
        // Asks for device pixels: a 320×240 box at pixel ratio 2 asks for 640×480.
        controller->setPreviewTarget({(QSizeF(size()) * devicePixelRatioF()).toSize(), _turns});
    }
}

void CameraPreviewBox::paintContent(QPainter &painter)
{
    if (_frame.isNull()) return;
    const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
    // A frame already at the shown pixel size is drawn one to one.
    if (_frame.size() == pixels) {
        painter.drawImage(rect(), _frame);
        return;
    }
    // A frame made for another size or turn, until the next one comes: covers the box, cut to it.
    const QSizeF box = QSizeF(size());
    // A 640×480 frame in a 300×300 box scales to 400×300 and is drawn at x = −50. The clip cuts
    // the overflow.
    const QSizeF drawn = QSizeF(_frame.size()).scaled(box, Qt::KeepAspectRatioByExpanding);
    const QRectF target(QPointF((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2), drawn);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, _frame);
}

CameraPlaceholder::CameraPlaceholder(double aspectRatio, QWidget *content, QWidget *parent)
    : CameraBox(aspectRatio, parent), _content(content)
{
    setObjectName(QStringLiteral("cameraPlaceholder"));
    if (_content) _content->setParent(this);
}

void CameraPlaceholder::resizeEvent(QResizeEvent *event)
{
    // Placed by hand: a layout would replace the box's own height for width.
    CameraBox::resizeEvent(event);
    if (!_content) return;
    const QRect inner = rect().adjusted(12, 12, -12, -12);
    // Inside a 12-pixel margin, the content is at least four fifths of the inner width, or its
    // hint if wider, but never wider than the inner area. An inner width of 200 with a hint of 100
    // gives 160.
    const int width = std::min(inner.width(), std::max(_content->sizeHint().width(), inner.width() * 4 / 5));
    // The height comes from the content's height for that width when it has one, else from its
    // hint, capped at the inner height.
    const int height = std::min(inner.height(), _content->hasHeightForWidth() ? _content->heightForWidth(width)
                                                                              : _content->sizeHint().height());
    _content->setGeometry(QRect(QPoint(0, 0), QSize(width, height)).translated(inner.center() - QPoint(width / 2, height / 2)));
}

} // namespace qm
