#pragma once

#include <QWidget>

namespace qm {

class AppRegistry;

// The sign-in page ("/login"), outside the shell.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(AppRegistry &registry, QWidget *parent = nullptr);

private:
    AppRegistry &_registry;
};

} // namespace qm
