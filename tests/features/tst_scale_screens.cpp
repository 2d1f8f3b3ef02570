/*
 * Drives the scale screens against a fake serial backend: the shell's rail lamp, the workstation
 * scale panel's figures, change arrow, stability line and error, and the device popup's port
 * preselection, connect and disconnect. Each test starts with a fresh registry that has the fake
 * backend installed, two listed ports and an empty saved port; cleanup drops the window before the
 * registry. Readings are fed as byte frames into the fake port, and tests wait on the scale
 * service's frame count before reading widget text. Settings are saved through the settings
 * service and the provider is invalidated, so later reads see the new values.
 */
#include "core/local_prefs.h"
#include "features/devices/scale_device_panel.h"
#include "features/shell/app_shell.h"
#include "features/shell/nav_rail.h"
#include "features/shell/scale_lamp.h"
#include "features/workstation/panels/scale_panel.h"
#include "providers/app_providers.h"
#include "support/fake_serial.h"
#include "support/test_home.h"
#include "support/wait_task.h"
#include "theme/elided_label.h"
#include "theme/ws_action_button.h"
#include "theme/ws_popup.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace qm;

namespace {

// The two ports the fake backend lists at the start of each test.
const QString kPortA = QStringLiteral("/dev/ttyUSB0");
const QString kPortB = QStringLiteral("/dev/ttyUSB1");

// A JK01 pound frame: net and tare, each three digits, a point and two.
QByteArray frame(double net, double tare = 0)
{
    // Formats the absolute value five wide with two decimals after zero padding, e.g. 1.5 gives
    // "001.50" and a tare of 0.2 gives "000.20", so frame(1.5, 0.2) is "+001.50000.20lb\r\n".
    const auto field = [](double v) { return QString::asprintf("%06.2f", std::abs(v)).toLatin1(); };
    // Only the net value sets the sign; a negative tare loses its sign.
    return QByteArray(net < 0 ? "-" : "+") + field(net) + field(tare) + "lb\r\n";
}

// Reads the "text" property of a named child. A missing widget yields a marker string, so the
// QCOMPARE fails and names it instead of crashing.
QString figure(QWidget *root, const char *name)
{
    auto *widget = root->findChild<QWidget *>(QLatin1String(name));
    return widget ? widget->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

} // namespace

class TestScaleScreens : public QObject {
    Q_OBJECT

    TestHome _home;
    std::unique_ptr<AppRegistry> _registry;
    // The test keeps its own pointer to the backend it installs into the registry, so it can feed
    // bytes, change ports, unplug and set open failures.
    std::shared_ptr<FakeSerialBackend> _serial;
    std::unique_ptr<QWidget> _window;

    // Read from the current registry on each call, so it follows the registry that init rebuilds.
    std::shared_ptr<ScaleService> scale() const { return _registry->read(scaleServiceProvider); }

    AppSettings settings() const { return waitTask(_registry->future(settingsProvider)); }

    // copyWith changes only the serial port. The invalidate makes the next settings() read the
    // saved value instead of a cached one.
    void saveSerialPort(const QString &port)
    {
        waitTask(_registry->read(settingsServiceProvider)->save(settings().copyWith({.serialPort = port})));
        _registry->invalidate(settingsProvider);
    }

    // The log messages, in the order entries() returns them.
    QStringList logLines() const
    {
        QStringList lines;
        for (const AppLogEntry &entry : _registry->read(appLogProvider)->entries()) lines << entry.message;
        return lines;
    }

    // Replaces any earlier window, puts the content edge to edge, and waits until the window is
    // exposed so clicks and visibility checks work.
    void showWindow(QWidget *content, QSize size)
    {
        _window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        _window->resize(size);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    // Opens "Device connection" over the test window and waits for its port list.
    ScaleDevicePanel *openDevicePanel()
    {
        // A blank window serves only as the popup's parent.
        showWindow(new QWidget, QSize(1000, 700));
        // The returned task is held in a local and never awaited; the test only needs the panel
        // the popup creates.
        auto task = showScaleDevicePopup(_window.get(), *_registry);
        Q_UNUSED(task);
        auto *panel = _window->findChild<ScaleDevicePanel *>();
        // Returns null if the panel is missing or its port list does not arrive within 5 s;
        // callers QVERIFY the result.
        if (!panel) return nullptr;
        if (!QTest::qWaitFor([panel] { return panel->portsListed(); }, 5000)) return nullptr;
        return panel;
    }

    void click(QWidget *widget)
    {
        // Waits until the widget is actually on screen, clicks its centre, and then processes
        // events so the handlers run before the caller checks.
        QTRY_VERIFY(!widget->visibleRegion().isEmpty());
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        QCoreApplication::processEvents();
    }

    void feedAndWait(const QByteArray &bytes, int frames)
    {
        // Counts decoded frames relative to the current total, so it works after earlier feeds;
        // frames gives how many the bytes should decode to.
        const int before = scale()->frameCount();
        _serial->feed(kPortA, bytes);
        QTRY_COMPARE(scale()->frameCount(), before + frames);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Nothing listens there: the shell's start-up update check ends at once.
        qputenv("QUILLMAR_PLATFORM_URL", "http://127.0.0.1:9");
    }

    void init()
    {
        // English texts each time, since every expected string is English.
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        _registry = std::make_unique<AppRegistry>();
        _serial = std::make_shared<FakeSerialBackend>();
        _serial->ports = {kPortA, kPortB};
        // The fake backend is installed before anything reads the scale service.
        _registry->set(serialBackendProvider, std::shared_ptr<SerialBackend>(_serial));
        // Clears the saved port so no test starts with a remembered device.
        saveSerialPort(QString());
    }

    void cleanup()
    {
        _window.reset();
        _registry.reset();
    }

    void railLampFollowsTheLink()
    {
        auto *shell = new AppShell(*_registry);
        showWindow(shell, QSize(1200, 800));
        auto *lamp = shell->rail()->statusSlot()->findChild<ScaleLamp *>(QStringLiteral("scaleLamp"));
        QVERIFY(lamp);
        QVERIFY(!lamp->property("lit").toBool());
        // An unlit lamp uses the ws::error colour; a lit one uses ws::success.
        QCOMPARE(lamp->color(), QColor(ws::error));

        scale()->open(kPortA);
        QVERIFY(lamp->property("lit").toBool());
        QCOMPARE(lamp->color(), QColor(ws::success));
        scale()->close(true);
        QVERIFY(!lamp->property("lit").toBool());

        scale()->open(kPortA);
        QVERIFY(lamp->property("lit").toBool());
        // A pulled cable is noticed on the next poll.
        _serial->unplug(kPortA);
        QTRY_VERIFY(!lamp->property("lit").toBool());
    }

    void emptyPanelShowsZeros()
    {
        // The callback fails the test if it ever runs: with no reading, Apply is disabled and
        // clicking it must do nothing.
        auto *panel = new ScalePanel(*_registry, QStringLiteral("lb"), [](double) { QFAIL("applied without reading"); });
        showWindow(panel, QSize(700, 320));
        for (const char *name : {"scaleNetValue", "scaleTareValue", "scaleGrossValue"}) QCOMPARE(figure(panel, name), "0.00");
        // The change figure carries its sign even at zero.
        QCOMPARE(figure(panel, "scaleChangeValue"), "+0.00");
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("scaleChangeArrow"))->text(), QStringLiteral("→"));
        auto *apply = panel->findChild<WsActionButton *>(QStringLiteral("scaleApply"));
        QVERIFY(!apply->isEnabled());
        click(apply);
        // Clicking the disabled button shows no error either.
        QVERIFY(panel->findChild<QWidget *>(QStringLiteral("scaleError"))->isHidden());
        QVERIFY(!panel->findChild<ScaleLamp *>(QStringLiteral("scaleStatusDot"))->isLit());
    }

    void tilesInTheUnit_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("before");
        QTest::addColumn<double>("after");
        QTest::addColumn<QString>("net");
        QTest::addColumn<QString>("tare");
        QTest::addColumn<QString>("gross");
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<QString>("change");
        QTest::addColumn<double>("passed");

        // Gross is net plus tare: 1.50 + 0.20 = 1.70. The change from 1.48 to 1.50 is +0.02 with a
        // rising arrow.
        QTest::newRow("lb, rising") << "lb" << 1.48 << 1.5 << "1.50" << "0.20" << "1.70" << "↗" << "+0.02" << 1.5;
        // These rows imply 0.453592 kg per lb: net 1.5 × 0.453592 = 0.680388 is shown as 0.68,
        // tare 0.2 lb as 0.09, gross 1.7 lb as 0.77, and a change of +0.02 lb as +0.01.
        QTest::newRow("kg, rising") << "kg" << 1.48 << 1.5 << "0.68" << "0.09" << "0.77" << "↗" << "+0.01" << 0.680388;
        QTest::newRow("lb, falling") << "lb" << 2.0 << 1.5 << "1.50" << "0.20" << "1.70" << "↘" << "-0.50" << 1.5;
        // A fall of 0.5 lb is −0.2268 kg, shown as -0.23.
        QTest::newRow("kg, falling") << "kg" << 2.0 << 1.5 << "0.68" << "0.09" << "0.77" << "↘" << "-0.23" << 0.680388;
        // The unknown unit oz falls back to pounds; equal readings give a flat arrow and +0.00.
        QTest::newRow("other unit as pounds") << "oz" << 1.5 << 1.5 << "1.50" << "0.20" << "1.70" << "→" << "+0.00"
                                              << 1.5;
    }

    void tilesInTheUnit()
    {
        QFETCH(QString, unit);
        QFETCH(double, before);
        QFETCH(double, after);
        std::optional<double> applied;
        auto *panel = new ScalePanel(*_registry, QStringLiteral("lb"), [&applied](double value) { applied = value; });
        showWindow(panel, QSize(700, 320));
        // The unit is switched after the panel was built with lb.
        panel->setUnit(unit);
        scale()->open(kPortA);
        feedAndWait(frame(before, 0.2), 1);
        // An unmoved reading is not published, so the change is 0 as it was.
        feedAndWait(frame(after, 0.2), 1);

        QTEST(figure(panel, "scaleNetValue"), "net");
        QTEST(figure(panel, "scaleTareValue"), "tare");
        QTEST(figure(panel, "scaleGrossValue"), "gross");
        QTEST(panel->findChild<QLabel *>(QStringLiteral("scaleChangeArrow"))->text(), "arrow");
        QTEST(figure(panel, "scaleChangeValue"), "change");

        auto *apply = panel->findChild<WsActionButton *>(QStringLiteral("scaleApply"));
        QVERIFY(apply->isEnabled());
        click(apply);
        QVERIFY(applied);
        QFETCH(double, passed);
        // The applied value is the unrounded figure in the panel's unit (0.680388 for kg, not the
        // shown 0.68). The check allows 1e-9 and prints the value on failure.
        QVERIFY2(std::abs(*applied - passed) < 1e-9, qPrintable(QString::number(*applied, 'g', 12)));
        // The page logs the weight once it has taken a stable one; the panel only asks.
        QVERIFY(logLines().isEmpty());
    }

    // Settling while readings move, stable once they agree, and the scale's own figure when it
    // weighs in another unit than the panel shows.
    void stabilityAndTheScalesUnit_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QByteArray>("frames");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("shown");
        // A raw frame that the scale reports in kilograms; the rows below expect it shown as 0.68
        // kg.
        const QByteArray kg("+0000.68000.000kg\r\n");
        // A single reading is not yet stable; five equal readings are.
        QTest::newRow("one reading settles") << "lb" << frame(1.5) << 1 << "Settling…";
        QTest::newRow("five agree") << "lb" << frame(1.5).repeated(5) << 5 << "Stable";
        // When the scale weighs in another unit than the panel shows, the scale's own figure and
        // unit are appended.
        QTest::newRow("kilograms on a pound panel") << "lb" << kg.repeated(5) << 5 << "Stable · Scale: 0.68 kg";
        QTest::newRow("kilograms on a kilogram panel") << "kg" << kg.repeated(5) << 5 << "Stable";
        QTest::newRow("pounds on a kilogram panel") << "kg" << frame(1.5) << 1 << "Settling… · Scale: 1.50 lb";
    }

    void stabilityAndTheScalesUnit()
    {
        QFETCH(QString, unit);
        QFETCH(QByteArray, frames);
        QFETCH(int, count);
        auto *panel = new ScalePanel(*_registry, unit, {});
        showWindow(panel, QSize(700, 320));
        auto *stability = panel->findChild<ElidedLabel *>(QStringLiteral("scaleStability"));
        // The stability line is empty before any port opens, and it is emptied again on close.
        QCOMPARE(stability->text(), QString());
        scale()->open(kPortA);
        feedAndWait(frames, count);
        QTEST(stability->text(), "shown");
        scale()->close();
        QCOMPARE(stability->text(), QString());
    }

    void panelHeaderAndError()
    {
        auto *panel = new ScalePanel(*_registry, QStringLiteral("lb"), {});
        showWindow(panel, QSize(700, 320));
        auto *dot = panel->findChild<ScaleLamp *>(QStringLiteral("scaleStatusDot"));
        auto *status = panel->findChild<ElidedLabel *>(QStringLiteral("scaleStatusText"));
        QCOMPARE(status->text(), QStringLiteral("Disconnected"));
        scale()->open(kPortA);
        // Once connected, the lamp lights and the status text is the port name.
        QVERIFY(dot->isLit());
        QCOMPARE(status->text(), kPortA);
        // After an unplug, the next poll turns the lamp off, restores "Disconnected" and shows the
        // error label.
        _serial->unplug(kPortA);
        QTRY_VERIFY(!dot->isLit());
        QCOMPARE(status->text(), QStringLiteral("Disconnected"));
        auto *error = panel->findChild<ElidedLabel *>(QStringLiteral("scaleError"));
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("device unplugged"));
    }

    void devicePreselection_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("selected");

        // Preselection order: an open port beats the saved one (saved A, open B selects B); next a
        // saved port that is still listed; otherwise the first listed port; with no ports,
        // nothing.
        QTest::newRow("open port first") << QStringList{kPortA, kPortB} << kPortA << kPortB << kPortB;
        QTest::newRow("saved and listed") << QStringList{kPortA, kPortB} << kPortB << QString() << kPortB;
        QTest::newRow("saved but gone") << QStringList{kPortA, kPortB} << "/dev/ttyACM9" << QString() << kPortA;
        QTest::newRow("nothing saved") << QStringList{kPortA, kPortB} << QString() << QString() << kPortA;
        QTest::newRow("no ports") << QStringList{} << kPortB << QString() << QString();
    }

    void devicePreselection()
    {
        QFETCH(QStringList, ports);
        QFETCH(QString, saved);
        QFETCH(QString, open);
        // The port is opened before the listed ports change, while port B is still listed.
        if (!open.isEmpty()) scale()->open(open);
        _serial->ports = ports;
        saveSerialPort(saved);

        ScaleDevicePanel *panel = openDevicePanel();
        QVERIFY(panel);
        QTEST(panel->portCombo()->currentText(), "selected");
        auto *connect = panel->findChild<WsActionButton *>(QStringLiteral("scaleConnect"));
        auto *disconnect = panel->findChild<WsActionButton *>(QStringLiteral("scaleDisconnect"));
        // Connect is enabled only when nothing is open and a port is listed; Disconnect only when
        // a port is open.
        QCOMPARE(connect->isEnabled(), open.isEmpty() && !ports.isEmpty());
        QCOMPARE(disconnect->isEnabled(), !open.isEmpty());
    }

    void connectAndDisconnect()
    {
        ScaleDevicePanel *panel = openDevicePanel();
        QVERIFY(panel);
        // A device the system does not list can be typed.
        _serial->ports << QStringLiteral("/tmp/ttyV0");
        panel->portCombo()->setEditText(QStringLiteral("/tmp/ttyV0"));
        auto *connect = panel->findChild<WsActionButton *>(QStringLiteral("scaleConnect"));
        auto *disconnect = panel->findChild<WsActionButton *>(QStringLiteral("scaleDisconnect"));
        QVERIFY(!disconnect->isEnabled());
        click(connect);

        QTRY_VERIFY(scale()->isOpen());
        QCOMPARE(*scale()->openPortName(), QStringLiteral("/tmp/ttyV0"));
        // The settings save finishes asynchronously, so the saved port is polled.
        QTRY_COMPARE(settings().serialPort, QStringLiteral("/tmp/ttyV0"));
        QTRY_VERIFY(logLines().contains(QStringLiteral("Scale connected: /tmp/ttyV0")));
        QVERIFY(!connect->isEnabled());
        QVERIFY(disconnect->isEnabled());
        auto *status = panel->findChild<QWidget *>(QStringLiteral("scaleDeviceStatus"));
        QVERIFY(status->findChild<ScaleLamp *>()->isLit());

        click(disconnect);
        QVERIFY(!scale()->isOpen());
        QVERIFY(connect->isEnabled());
        QVERIFY(!disconnect->isEnabled());
        QCOMPARE(logLines().value(0), QStringLiteral("Scale disconnected"));
        // The operator's pick stays remembered for the next start.
        QCOMPARE(settings().serialPort, QStringLiteral("/tmp/ttyV0"));
    }

    void failingConnect()
    {
        // Opening port A fails with the reason "busy".
        _serial->openFailures[kPortA] = QStringLiteral("busy");
        ScaleDevicePanel *panel = openDevicePanel();
        QVERIFY(panel);
        QCOMPARE(panel->portCombo()->currentText(), kPortA);
        click(panel->findChild<WsActionButton *>(QStringLiteral("scaleConnect")));

        QLabel *snack = nullptr;
        // The snack bar appears asynchronously; the assignment inside the QTRY keeps the label for
        // the next check.
        QTRY_VERIFY((snack = _window->findChild<QLabel *>(QStringLiteral("wsSnackBarText"))));
        QCOMPARE(snack->text(), QStringLiteral("Could not open serial port /dev/ttyUSB0: busy"));
        // The log records a coded reason, while the snack bar shows a sentence.
        QTRY_VERIFY(logLines().contains(QStringLiteral("Scale connect failed: open_port_failed:/dev/ttyUSB0:busy")));
        QVERIFY(!scale()->isOpen());
        // A failed connect does not save the port, and Connect stays enabled for another try.
        QCOMPARE(settings().serialPort, QString());
        QVERIFY(panel->findChild<WsActionButton *>(QStringLiteral("scaleConnect"))->isEnabled());
    }
};

QTEST_MAIN(TestScaleScreens)
#include "tst_scale_screens.moc"
