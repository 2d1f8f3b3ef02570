#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;

namespace qm {

class AppRegistry;

// Product name, version and what the program is for.
class AboutPanel : public QWidget {
    Q_OBJECT
public:
    explicit AboutPanel(AppRegistry &registry, QWidget *parent = nullptr);

private:
    void retranslate();

    AppRegistry &_registry;
    QLabel *_name;
    QLabel *_version;
    QLabel *_description;
};

QCoro::Task<> showAboutPopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
