#pragma once

#include <QImage>
#include <QSize>

class QVideoFrame;

namespace qm {

// How the live picture is shown: the box's size in device pixels and clockwise quarter turns.
struct PreviewTarget {
    QSize size;
    int turns = 0;
    friend bool operator==(const PreviewTarget &, const PreviewTarget &) = default;
};

// The part of a `source`-sized picture that, turned by `turns`, covers `target` with the aspect
// kept: the rectangle to take from the source (centred) before any turn.
QRect previewCrop(QSize source, PreviewTarget target);

// The picture as the box shows it: turned, cut to cover the box and scaled to exactly its size.
// An empty target size leaves the size alone (only the turn applies). Camera YUV frames are
// converted straight at the shown size, so a 1080p stream costs what a box-sized picture costs.
QImage shapePreview(const QVideoFrame &frame, PreviewTarget target);
QImage shapePreview(const QImage &image, PreviewTarget target);

} // namespace qm
