#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

namespace qm {

class AppRegistry;

class SettingsPanel : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPanel(AppRegistry &registry, QWidget *parent = nullptr);

private:
    AppRegistry &_registry;
};

QCoro::Task<> showSettingsPopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
