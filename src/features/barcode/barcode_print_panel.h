#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

namespace qm {

class AppRegistry;

class BarcodePrintPanel : public QWidget {
    Q_OBJECT
public:
    explicit BarcodePrintPanel(AppRegistry &registry, QWidget *parent = nullptr);

private:
    AppRegistry &_registry;
};

QCoro::Task<> showBarcodePrintPopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
