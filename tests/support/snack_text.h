#pragma once

#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

// The text of the newest snack bar in `window`; empty when none is shown. A new message replaces
// the shown one, and the replaced bar may linger until it is deleted, so the last one counts.
inline QString lastSnackText(const QWidget *window)
{
    const QList<QLabel *> labels = window->findChildren<QLabel *>(QStringLiteral("wsSnackBarText"));
    return labels.isEmpty() ? QString() : labels.last()->text();
}
