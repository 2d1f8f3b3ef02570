#include "app/app_entry.h"
#include "app/move_command.h"
#include "runner/launch.h"
#include "runner/window_fit.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    // Moving the station's catalogue to a shared server needs no window (nor a display).
    if (const std::optional<QString> address = qm::moveCatalogueTarget(argc, argv)) {
        QCoreApplication app(argc, argv);
        return qm::runMoveCatalogueCommand(*address);
    }
    QApplication app(argc, argv);
    QMainWindow window;
    // A second start hands over to the running copy instead of working on the same preferences.
    switch (qm::claimSingleRun([&window] { qm::bringWindowForward(window); })) {
    case qm::SingleRun::mine: break;
    case qm::SingleRun::handedOver: return 0;
    case qm::SingleRun::refused: return 1;
    }
    qm::launchQuillmar(window);
    return app.exec();
}
