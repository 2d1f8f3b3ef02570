/*
 * Checks two helpers from window_fit.h: fitWindowToScreen, called before and after the window is
 * shown, must make the window's frame match its screen's available geometry, and
 * bringWindowForward must leave a minimised or hidden window visible and not minimised.
 */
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
        // frameGeometry includes the window decorations, so the whole frame, not just the client
        // area, must equal the available area.
        QCOMPARE(window.frameGeometry(), window.screen()->availableGeometry());
    }

    void bringingForwardRestoresAMinimisedWindow_data()
    {
        QTest::addColumn<bool>("minimised");
        QTest::addColumn<bool>("hidden");
        // Each row puts the window into one of the two states before bringWindowForward runs.
        QTest::newRow("minimised") << true << false;
        QTest::newRow("hidden") << false << true;
    }
    void bringingForwardRestoresAMinimisedWindow()
    {
        QFETCH(bool, minimised);
        QFETCH(bool, hidden);
        QMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (minimised) window.showMinimized();
        if (hidden) window.hide();
        qm::bringWindowForward(window);
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }
};

QTEST_MAIN(TestWindowFit)
#include "tst_window_fit.moc"
