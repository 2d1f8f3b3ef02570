#pragma once

#include <QString>

class QWidget;

namespace qm {

// A short message floating at the bottom of the window of `anchor`; it goes away by itself.
// A new message replaces the one shown.
void showSnackBar(QWidget *anchor, const QString &text, int durationMs = 4000);
// The same on the error colour; the bar's "error" property is true.
void showErrorSnackBar(QWidget *anchor, const QString &text, int durationMs = 4000);

} // namespace qm
