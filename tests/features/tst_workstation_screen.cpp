#include <QtTest>

class TstWorkstationScreen : public QObject {
    Q_OBJECT
};

QTEST_MAIN(TstWorkstationScreen)
#include "tst_workstation_screen.moc"
