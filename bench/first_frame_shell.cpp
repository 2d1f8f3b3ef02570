// Starts like the desktop runner and exits as soon as the navigation shell has painted once.
#include "runner/launch.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QWidget>

namespace {

class FirstShellPaint : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The loop ends once this paint is done; work the program queues after its first frame
        // (such as building the start page) is not measured.
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("AppShell") && !_seen) {
            _seen = true;
            QCoreApplication::exit(0);
        }
        return false;
    }

private:
    bool _seen = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FirstShellPaint probe;
    app.installEventFilter(&probe);
    QMainWindow window;
    qm::launchQuillmar(window);
    return app.exec();
}
