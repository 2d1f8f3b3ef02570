#include <QtTest>

class TstWorkstationPublish : public QObject {
    Q_OBJECT
};

QTEST_MAIN(TstWorkstationPublish)
#include "tst_workstation_publish.moc"
