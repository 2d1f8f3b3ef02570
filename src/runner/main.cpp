#include "app/app_entry.h"
#include "runner/window_fit.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qm::prepareApplication();
    // Closing the main window ends the process, whatever work is still running.
    QApplication::setQuitOnLastWindowClosed(true);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillmar"));
    qm::PlatformFacilities facilities;
    qm::registerNativeFacilities(facilities);
    qm::fitWindowToScreen(window);
    window.show();
    // Decorations are known only once the window is shown.
    qm::fitWindowToScreen(window);

    qm::startQuillmar(window, std::move(facilities));
    return app.exec();
}
