/*
 * Declares the sign-in page widget. Its state is the mode, the busy flag and the error text,
 * exposed through the three getters; every text and visibility on the page follows from them in
 * retranslate.
 */
#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

class AppRegistry;
class WsActionButton;

// The sign-in page ("/login"): one card with a sign-in mode and a registration mode.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(AppRegistry &registry, QWidget *parent = nullptr);

    bool isRegistering() const { return _registering; }
    bool isBusy() const { return _busy; }
    QString errorText() const { return _errorText; }

private:
    void retranslate();
    void showSessionFailure();
    void toggleMode();
    void setBusy(bool busy);
    void setError(const QString &text);
    QCoro::Task<> submit();

    AppRegistry &_registry;
    // The page opens in sign-in mode.
    bool _registering = false;
    // True from a passed field check until the auth call returns; the submit button is disabled
    // meanwhile.
    bool _busy = false;
    // Kept apart from the label so retranslate can redraw it; empty hides the error line.
    QString _errorText;

    QLabel *_title;
    QLabel *_subtitle;
    QLabel *_emailLabel;
    QLineEdit *_email;
    QLabel *_passwordLabel;
    QLineEdit *_password;
    QLabel *_passwordHint;
    QLabel *_nameLabel;
    QLineEdit *_name;
    QLabel *_error;
    WsActionButton *_submit;
    QPushButton *_switchMode;
};

} // namespace qm
