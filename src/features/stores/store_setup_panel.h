#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

namespace qm {

class AppRegistry;

class StoreSetupPanel : public QWidget {
    Q_OBJECT
public:
    explicit StoreSetupPanel(AppRegistry &registry, QWidget *parent = nullptr);

private:
    AppRegistry &_registry;
};

QCoro::Task<> showStoreSetupPopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
