/*
 * Builds the sign-in page: a card with e-mail and password fields, a name field in registration
 * mode, an error line and a submit button. All visible text and visibility come from retranslate,
 * which reads the mode, the busy flag and the stored error text, so toggleMode, setBusy and
 * setError change that state and then call it. Submit checks the fields, marks the page busy,
 * awaits login or registration through the auth service, and on success invalidates the settings
 * and auth user providers; a failure comes back as error text. The auth user provider is watched
 * so a session that cannot be read shows its error at once.
 */
#include "features/auth/login_screen.h"

#include "core/async.h"
#include "core/local_prefs.h"
#include "providers/app_providers.h"
#include "services/auth_service.h"
#include "services/device_service.h"
#include "theme/logo_tile.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_card.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {
namespace {

QLabel *fieldLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(wsFont(13, QFont::DemiBold));
    label->setProperty("wsSecondary", true);
    return label;
}

QLineEdit *field(const char *name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setFont(wsFont(14));
    return edit;
}

} // namespace

LoginScreen::LoginScreen(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("LoginScreen"));
    setAttribute(Qt::WA_TranslucentBackground);

    auto *page = new QGridLayout(this);
    auto *card = new WsCard(this);
    card->setObjectName(QStringLiteral("loginCard"));
    card->setFixedWidth(440);
    page->addWidget(card, 0, 0, Qt::AlignCenter);

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(WsCard::shadowRoom() + QMargins(28, 26, 28, 24));
    layout->setSpacing(6);

    auto *head = new QHBoxLayout;
    head->setSpacing(14);
    head->addWidget(new LogoTile(48, card), 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    _title = new QLabel(card);
    _title->setObjectName(QStringLiteral("loginTitle"));
    _title->setFont(wsFont(21, QFont::ExtraBold));
    _title->setWordWrap(true);
    _subtitle = new QLabel(card);
    _subtitle->setObjectName(QStringLiteral("loginSubtitle"));
    _subtitle->setFont(wsFont(13));
    _subtitle->setProperty("wsSecondary", true);
    _subtitle->setWordWrap(true);
    titles->addWidget(_title);
    titles->addWidget(_subtitle);
    head->addLayout(titles, 1);
    layout->addLayout(head);
    layout->addSpacing(18);

    _emailLabel = fieldLabel(card);
    _email = field("loginEmail", card);
    // Hints for on-screen keyboards: e-mail characters and no automatic capital letter.
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    layout->addWidget(_emailLabel);
    layout->addWidget(_email);
    layout->addSpacing(8);

    _passwordLabel = fieldLabel(card);
    _password = field("loginPassword", card);
    _password->setEchoMode(QLineEdit::Password);
    _password->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    layout->addWidget(_passwordLabel);
    layout->addWidget(_password);
    _passwordHint = new QLabel(card);
    _passwordHint->setObjectName(QStringLiteral("loginPasswordHint"));
    _passwordHint->setFont(wsFont(12));
    _passwordHint->setProperty("wsSecondary", true);
    layout->addWidget(_passwordHint);

    _nameLabel = fieldLabel(card);
    _name = field("loginName", card);
    layout->addSpacing(4);
    layout->addWidget(_nameLabel);
    layout->addWidget(_name);

    _error = new QLabel(card);
    _error->setObjectName(QStringLiteral("loginError"));
    _error->setWordWrap(true);
    _error->setFont(wsFont(13, QFont::DemiBold));
    _error->setStyleSheet(QStringLiteral("color: #F44336;"));
    layout->addSpacing(6);
    layout->addWidget(_error);
    layout->addSpacing(10);

    _submit = new WsActionButton(QString(), WsActionTone::blue, card);
    _submit->setObjectName(QStringLiteral("loginSubmit"));
    // The action starts submit as a detached coroutine; submit itself ignores presses while busy.
    _submit->setAction([this] { runDetached(submit(), QStringLiteral("sign-in")); });
    layout->addWidget(_submit);

    _switchMode = new QPushButton(card);
    _switchMode->setObjectName(QStringLiteral("loginSwitchMode"));
    _switchMode->setProperty("wsTextButton", true);
    _switchMode->setCursor(Qt::PointingHandCursor);
    connect(_switchMode, &QPushButton::clicked, this, &LoginScreen::toggleMode);
    layout->addWidget(_switchMode, 0, Qt::AlignHCenter);

    // Texts are set now and again on each language change.
    retranslate();
    _registry.listen(l10nProvider, this, [this] { retranslate(); });
    // Listening and then calling once means a session that has already failed is shown without
    // waiting for a change.
    _registry.listen(authUserProvider, this, [this] { showSessionFailure(); });
    showSessionFailure();
    _email->setFocus();
}

void LoginScreen::showSessionFailure()
{
    // The session could not be read (an unreadable preference file): said here at once, not
    // only after the operator has typed and pressed the button.
    const AsyncValue<std::optional<AuthUser>> user = _registry.read(authUserProvider);
    // Skipped while a submit runs; that submit reports its own outcome when it ends.
    if (user.hasError() && !_busy) setError(preferenceAwareFailureText(user.error(), _registry.read(l10nProvider)));
}

void LoginScreen::retranslate()
{
    const L10n l10n = _registry.read(l10nProvider);
    _title->setText(l10n.t(_registering ? QStringLiteral("auth.register_title") : QStringLiteral("auth.login_title")));
    _subtitle->setText(l10n.t(QStringLiteral("auth.subtitle")));
    _emailLabel->setText(l10n.t(QStringLiteral("auth.email")));
    _passwordLabel->setText(l10n.t(QStringLiteral("auth.password")));
    _passwordHint->setText(l10n.t(QStringLiteral("auth.password_hint")));
    _nameLabel->setText(l10n.t(QStringLiteral("auth.name")));
    // Busy wins over the mode: busy in registration mode shows auth.please_wait, not
    // auth.register.
    _submit->setText(l10n.t(_busy           ? QStringLiteral("auth.please_wait")
                            : _registering ? QStringLiteral("auth.register")
                                           : QStringLiteral("auth.login")));
    _switchMode->setText(l10n.t(_registering ? QStringLiteral("auth.switch_to_login")
                                             : QStringLiteral("auth.switch_to_register")));
    // The password hint and the name field belong only to registration.
    _passwordHint->setVisible(_registering);
    _nameLabel->setVisible(_registering);
    _name->setVisible(_registering);
    _error->setText(_errorText);
    // An empty text hides the line, so setError(QString()) clears it.
    _error->setVisible(!_errorText.isEmpty());
}

void LoginScreen::toggleMode()
{
    // Typed values and any error text stay.
    _registering = !_registering;
    retranslate();
}

void LoginScreen::setBusy(bool busy)
{
    _busy = busy;
    _submit->setEnabled(!busy);
    retranslate();
}

void LoginScreen::setError(const QString &text)
{
    _errorText = text;
    retranslate();
}

QCoro::Task<> LoginScreen::submit()
{
    // A second press during the await returns here; setBusy also disables the button.
    if (_busy) co_return;
    const L10n l10n = _registry.read(l10nProvider);
    // The e-mail is trimmed but the password is not, so spaces in a password are kept.
    const QString email = _email->text().trimmed();
    const QString password = _password->text();
    if (email.isEmpty() || password.isEmpty()) {
        setError(l10n.t(QStringLiteral("auth.email_password_required")));
        co_return;
    }
    // The length rule applies only to registration: "abc12" (5 characters) is refused there but
    // sent as is when signing in.
    if (_registering && password.size() < 6) {
        setError(l10n.t(QStringLiteral("auth.password_min")));
        co_return;
    }
    // The old error is cleared and the wait label shown before the await.
    setBusy(true);
    setError(QString());

    // Everything needed after the await is held in locals, since this page may be destroyed
    // meanwhile; self turns null if it is.
    QPointer<LoginScreen> self(this);
    AppRegistry &registry = _registry;
    const bool registering = _registering;
    const QString name = _name->text().trimmed();
    // The failure is kept and handled after the await, in one place, once it is known whether the
    // page still exists.
    std::exception_ptr failure;
    try {
        // Inside the try: without a readable preference file there is no service, and the
        // button must come back with the reason instead of waiting for good.
        const auto auth = registry.read(authServiceProvider);
        if (registering) {
            co_await auth->registerUser(email, password, name);
        } else {
            co_await auth->login(email, password);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Settings that failed with the preference file before it was put right are read again.
        if (registry.read(settingsProvider).hasError()) registry.invalidate(settingsProvider);
        // Read again, the signed-in user lets the guard leave this page.
        registry.invalidate(authUserProvider);
        announceDeviceAfterSignIn(registry);
    }
    // The guard may already have replaced this page.
    if (!self) co_return;
    // The success steps above run even if the page is gone; only the error text and the button
    // need the page.
    if (failure) setError(preferenceAwareFailureText(failure, registry.read(l10nProvider)));
    // The button comes back after success as well, in case the page stays.
    setBusy(false);
}

} // namespace qm
