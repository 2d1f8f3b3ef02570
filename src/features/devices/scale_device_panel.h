#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace qm {

class AppRegistry;
class ScaleLamp;
class WsActionButton;

// "Device connection": pick or type the scale's serial port, connect and disconnect, and watch
// the link's counters.
class ScaleDevicePanel : public QWidget {
    Q_OBJECT
public:
    explicit ScaleDevicePanel(AppRegistry &registry, QWidget *parent = nullptr);

    // Whether the port list has been read at least once.
    bool portsListed() const { return _listed; }
    QComboBox *portCombo() const { return _combo; }

    // Lists the ports again and selects: the open port, the saved one when listed, the first.
    QCoro::Task<> refreshPorts();
    QCoro::Task<> connectPort();
    void disconnectPort();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void redraw();
    void syncButtons();

    AppRegistry &_registry;
    QLabel *_portLabel;
    QComboBox *_combo;
    QPushButton *_refresh;
    WsActionButton *_connect;
    WsActionButton *_disconnect;
    ScaleLamp *_dot;
    QLabel *_status;
    QLabel *_counters;
    QLabel *_protocol;
    bool _listed = false;
    bool _refreshScheduled = false;
    bool _connecting = false;
};

QCoro::Task<> showScaleDevicePopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
