/*
 * Drives the whole application in a real main window through a cold start, registration, sign-out,
 * a failed and a successful sign-in, and a restart that should resume the remembered session.
 * start() builds a fresh AppRegistry, window and QuillmarApp each time. The helpers look up login
 * widgets by object name on whatever page the app currently shows, so they only work while the
 * login screen is current. Stored accounts and sessions live under _home, which cleanup never
 * resets. The second test therefore depends on the first having registered the account and left it
 * signed in.
 */
#include "app/quillmar_app.h"
#include "app/router.h"
#include "features/auth/account_footer.h"
#include "features/auth/login_screen.h"
#include "features/shell/app_shell.h"
#include "features/shell/nav_rail.h"
#include "support/test_home.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace qm;

class TestSignIn : public QObject {
    Q_OBJECT

    TestHome _home;
    // Replaced on every start(), so each start reads the persisted state afresh.
    std::unique_ptr<AppRegistry> _registry;
    // Owns _app as its central widget, so resetting it also destroys the app.
    std::unique_ptr<QMainWindow> _window;
    QuillmarApp *_app = nullptr;

    // Current route as the router provider of this registry reports it.
    QString location() const { return _registry->read(routerProvider)->location(); }
    // Null whenever the current page is not a LoginScreen; tests use this both as a page check and
    // as the widget root.
    LoginScreen *login() const { return qobject_cast<LoginScreen *>(_app->currentPage()); }

    void start()
    {
        // The old app holds a reference to the old registry, so it must be destroyed before the
        // registry is replaced on the next line.
        _window.reset();
        _registry = std::make_unique<AppRegistry>();
        _window = std::make_unique<QMainWindow>();
        _app = new QuillmarApp(*_registry, _window.get());
        _window->setCentralWidget(_app);
        _window->resize(1366, 768);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void type(const char *field, const QString &text)
    {
        // Clearing first makes a second call replace the text rather than append to it. keyClicks
        // sends real key events, so the field's own input handling runs.
        auto *edit = login()->findChild<QLineEdit *>(QString::fromLatin1(field));
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    void submit() { QTest::mouseClick(login()->findChild<QWidget *>(QStringLiteral("loginSubmit")), Qt::LeftButton); }

    QString shownError() const { return login()->findChild<QLabel *>(QStringLiteral("loginError"))->text(); }

    // Clicks the rail's sign-out button once it is laid out and on screen.
    void clickSignOut()
    {
        QToolButton *button = _app->shell()->rail()->findChild<AccountFooter *>()->signOutButton();
        // The shell and rail appear asynchronously after sign-in or start, so clicking before the
        // button has a visible region would miss it.
        QTRY_VERIFY(!button->visibleRegion().isEmpty());
        QTest::mouseClick(button, Qt::LeftButton);
    }

private Q_SLOTS:
    // Window before registry, for the same reference order as in start().
    void cleanup()
    {
        _window.reset();
        _registry.reset();
    }

    void coldStartRegisterSignOutAndComeBack()
    {
        start();
        // Routing after a cold start happens asynchronously, hence the retrying compare.
        QTRY_COMPARE(location(), QStringLiteral("/login"));
        QVERIFY(login());
        QVERIFY(!_app->shell());

        // Page-side checks first.
        submit();
        // An empty form is rejected on the page itself, before any sign-in is attempted.
        QCOMPARE(shownError(), QStringLiteral("Enter email and password"));
        QTest::mouseClick(login()->findChild<QPushButton *>(QStringLiteral("loginSwitchMode")), Qt::LeftButton);
        QVERIFY(login()->isRegistering());
        // Leading and trailing spaces and mixed case are typed on purpose; the footer check below
        // expects the trimmed, lower-cased address.
        type("loginEmail", QStringLiteral("  Op@Shop.TEST "));
        type("loginPassword", QStringLiteral("12345"));
        submit();
        // Five characters are one short of the six-character minimum.
        QCOMPARE(shownError(), QStringLiteral("Password must be at least 6 characters"));

        type("loginPassword", QStringLiteral("secret1"));
        type("loginName", QStringLiteral("Operator One"));
        submit();
        QTRY_COMPARE(location(), QStringLiteral("/"));
        QTRY_VERIFY(_app->shell());
        auto *footer = _app->shell()->rail()->findChild<AccountFooter *>();
        QVERIFY(footer);
        QTRY_COMPARE(footer->shownEmail(), QStringLiteral("op@shop.test"));

        clickSignOut();
        QTRY_COMPARE(location(), QStringLiteral("/login"));
        QTRY_VERIFY(!_app->shell());
        QVERIFY(login());

        // Wrong password, then the right one.
        type("loginEmail", QStringLiteral("op@shop.test"));
        type("loginPassword", QStringLiteral("secret2"));
        submit();
        QTRY_COMPARE(shownError(), QStringLiteral("Invalid email or password"));
        // A failed sign-in must clear the busy state, or the next submit could be blocked.
        QVERIFY(!login()->isBusy());
        type("loginPassword", QStringLiteral("secret1"));
        submit();
        QTRY_COMPARE(location(), QStringLiteral("/"));

        // A remembered session starts on the workstation.
        start();
        // Compared without retrying, so the remembered session must already have routed to "/" by
        // the time the window is exposed.
        QCOMPARE(location(), QStringLiteral("/"));
        QVERIFY(_app->shell());
        QCOMPARE(_app->shell()->rail()->findChild<AccountFooter *>()->shownEmail(), QStringLiteral("op@shop.test"));

        // Asking for the sign-in page while signed in lands on the workstation.
        _registry->read(routerProvider)->go(QStringLiteral("/login"));
        // The redirect away from /login is expected to happen synchronously inside go().
        QCOMPARE(location(), QStringLiteral("/"));
    }

    void registeringATakenEmailShowsTheMessage()
    {
        // Starts signed in only because the previous test left a remembered session under _home.
        start();
        clickSignOut();
        QTRY_VERIFY(login());
        QTest::mouseClick(login()->findChild<QPushButton *>(QStringLiteral("loginSwitchMode")), Qt::LeftButton);
        type("loginEmail", QStringLiteral("op@shop.test"));
        type("loginPassword", QStringLiteral("another1"));
        submit();
        QTRY_COMPARE(shownError(), QString::fromUtf8("Email already registered — sign in instead"));
        // A rejected registration keeps the operator on the sign-in page.
        QCOMPARE(location(), QStringLiteral("/login"));
    }
};

QTEST_MAIN(TestSignIn)
#include "tst_sign_in.moc"
