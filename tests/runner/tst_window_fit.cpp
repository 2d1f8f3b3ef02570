#include "runner/window_fit.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

class TestWindowFit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fillsTheUsableAreaOfItsScreen()
    {
        QMainWindow window;
        window.resize(300, 200);
        qm::fitWindowToScreen(window);
        window.show();
        qm::fitWindowToScreen(window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.frameGeometry(), window.screen()->availableGeometry());
    }
};

QTEST_MAIN(TestWindowFit)
#include "tst_window_fit.moc"
