#pragma once

#include "platform/camera_capture.h"

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace qm {

// The dashed guide rectangle over a camera preview: 60 % of the width and height, centred.
class CameraGuideFrame : public QWidget {
    Q_OBJECT
public:
    explicit CameraGuideFrame(QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QColor color() const { return _color; }
    // The dash strokes of one rectangle: top, right, bottom, left, each from corner to corner.
    static QList<QLineF> dashes(const QRectF &rect);
    static QRectF guideRect(const QSizeF &box);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color;
    // Painted once per colour and size; preview frames only blit it.
    QPixmap _cache;
};

// A box of fixed aspect ratio with rounded corners and a light grey ground; the base of the
// camera preview and of its placeholder.
class CameraBox : public QWidget {
    Q_OBJECT
public:
    explicit CameraBox(double aspectRatio, QWidget *parent = nullptr);

    void setAspectRatio(double aspectRatio);
    double aspectRatio() const { return _aspect; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Draws inside the rounded clip, over the ground.
    virtual void paintContent(QPainter &) {}

private:
    double _aspect;
};

// The live picture of an open camera, covering the box and turned by quarter turns, under the
// guide frame and an optional overlay of the caller's.
class CameraPreviewBox : public CameraBox {
    Q_OBJECT
public:
    CameraPreviewBox(std::shared_ptr<CameraHandle> controller, double aspectRatio, int turns,
                     QWidget *overlay = nullptr, QWidget *parent = nullptr);

    void setTurns(int turns);
    int turns() const { return _turns; }
    std::shared_ptr<CameraHandle> controller() const { return _controller.lock(); }
    CameraGuideFrame *guideFrame() const { return _guide; }
    QWidget *overlay() const { return _overlay; }
    // The last frame as painted (turned and sized by the camera), for checks.
    QImage shownFrame() const;

protected:
    void paintContent(QPainter &painter) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void tellTarget();

    std::weak_ptr<CameraHandle> _controller;
    int _turns;
    QImage _frame;
    CameraGuideFrame *_guide;
    QPointer<QWidget> _overlay;
};

// The same box shape with its content centred, shown while no camera is open.
class CameraPlaceholder : public CameraBox {
    Q_OBJECT
public:
    CameraPlaceholder(double aspectRatio, QWidget *content, QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<QWidget> _content;
};

} // namespace qm
