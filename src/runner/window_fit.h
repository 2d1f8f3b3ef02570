#pragma once

class QWidget;

namespace qm {

// Sizes the window to the usable area (without panels and docks) of the screen it is on, or
// of the primary screen when it has none yet. Leaves it alone when there is no screen at all.
void fitWindowToScreen(QWidget &window);

// Shows the window over the others, restored when minimised, and asks for the keyboard focus
// (a window manager may only mark it as wanting attention).
void bringWindowForward(QWidget &window);

} // namespace qm
