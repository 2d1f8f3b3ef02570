#pragma once

#include <QWidget>

class QToolButton;

namespace qm {

class AppRegistry;
class ElidedLabel;

// The rail's account footer: the signed-in e-mail and the sign-out button.
class AccountFooter : public QWidget {
    Q_OBJECT
public:
    explicit AccountFooter(AppRegistry &registry, QWidget *parent = nullptr);

    QString shownEmail() const;
    QToolButton *signOutButton() const { return _signOut; }

private:
    void refresh();
    void signOut();

    AppRegistry &_registry;
    ElidedLabel *_email;
    QToolButton *_signOut;
};

} // namespace qm
