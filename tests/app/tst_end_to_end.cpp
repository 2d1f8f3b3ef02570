#include <QtTest>

class TstEndToEnd : public QObject {
    Q_OBJECT
};

QTEST_MAIN(TstEndToEnd)
#include "tst_end_to_end.moc"
