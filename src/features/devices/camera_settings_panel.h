#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

namespace qm {

class AppRegistry;

class CameraSettingsPanel : public QWidget {
    Q_OBJECT
public:
    explicit CameraSettingsPanel(AppRegistry &registry, QWidget *parent = nullptr);

private:
    AppRegistry &_registry;
};

QCoro::Task<> showCameraSettingsPopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
