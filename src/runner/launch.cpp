#include "runner/launch.h"

#include "app/app_entry.h"
#include "runner/window_fit.h"

#include <QApplication>
#include <QMainWindow>

namespace qm {

void launchQuillmar(QMainWindow &window)
{
    prepareApplication();
    // Closing the main window ends the process, whatever work is still running.
    QApplication::setQuitOnLastWindowClosed(true);

    window.setWindowTitle(QStringLiteral("Quillmar"));
    PlatformFacilities facilities;
    registerNativeFacilities(facilities);
    fitWindowToScreen(window);
    window.show();
    // Decorations are known only once the window is shown.
    fitWindowToScreen(window);

    startQuillmar(window, std::move(facilities));
}

} // namespace qm
