/*
 * Two helpers for the main window: one sizes it to its screen's usable area, and the other
 * restores and raises it, which main hands to the single-run check for a second start.
 */
#include "runner/window_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace qm {

void fitWindowToScreen(QWidget &window)
{
    QScreen *screen = window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    // Window decorations count towards the usable area as well.
    if (QWindow *handle = window.windowHandle(); handle && handle->isVisible()) {
        area = area.marginsRemoved(handle->frameMargins());
    }
    window.setGeometry(area);
    window.update();
}

void bringWindowForward(QWidget &window)
{
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace qm
