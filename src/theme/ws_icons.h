#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace qm {

// Icons from the bundled Material set, e.g. "dashboard_outlined"; tinted to one colour.
QPixmap wsIconPixmap(const QString &name, int size, QColor color, qreal devicePixelRatio = 1.0);
QIcon wsIcon(const QString &name, QColor color);
// One frame of the busy spinner: a three-quarter arc turned by `angle` degrees.
QPixmap wsSpinnerPixmap(int size, qreal angle, QColor color, qreal devicePixelRatio = 1.0);

} // namespace qm
