#include "runner/launch.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    qm::launchQuillmar(window);
    return app.exec();
}
