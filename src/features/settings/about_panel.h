#pragma once

#include <QCoro/QCoroTask>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace qm {

class AppRegistry;

// Product name, version, what the program is for, the manual update check and the website.
class AboutPanel : public QWidget {
    Q_OBJECT
public:
    explicit AboutPanel(AppRegistry &registry, QWidget *parent = nullptr);

    bool isChecking() const { return _checking; }

private:
    QCoro::Task<> checkForUpdates();
    void setChecking(bool checking);
    void retranslate();

    AppRegistry &_registry;
    QLabel *_name;
    QLabel *_version;
    QLabel *_description;
    QPushButton *_check;
    QPushButton *_website;
    QTimer _spin;
    qreal _spinAngle = 0;
    bool _checking = false;
};

QCoro::Task<> showAboutPopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
