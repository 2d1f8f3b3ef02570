#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

namespace qm {

class AppRegistry;

class ScaleDevicePanel : public QWidget {
    Q_OBJECT
public:
    explicit ScaleDevicePanel(AppRegistry &registry, QWidget *parent = nullptr);

private:
    AppRegistry &_registry;
};

QCoro::Task<> showScaleDevicePopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
