// The program over a preference file that exists but cannot be read. A process of its own: the
// process-wide preference store is read once, at first use.
#include "app/quillmar_app.h"
#include "app/router.h"
#include "core/local_prefs.h"
#include "features/auth/login_screen.h"
#include "providers/app_providers.h"
#include "theme/ws_action_button.h"

#include "support/test_home.h"
#include "support/unreadable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

using namespace qm;

// The slots run in declaration order and share one window, so each test starts where the previous
// one left the login page.
class TestUnreadablePrefs : public QObject {
    Q_OBJECT

    TestHome _home;
    QString _path;
    std::unique_ptr<AppRegistry> _registry;
    std::unique_ptr<QMainWindow> _window;
    // Parented to _window in its constructor and made its central widget, so the window owns it
    // and deleting the window deletes it.
    QuillmarApp *_app = nullptr;

    // Null when the current page is not a LoginScreen; the helpers below dereference it, so they
    // assume the login page is showing.
    LoginScreen *login() const { return qobject_cast<LoginScreen *>(_app->currentPage()); }
    QString shownError() const { return login()->findChild<QLabel *>(QStringLiteral("loginError"))->text(); }
    WsActionButton *submitButton() const { return login()->findChild<WsActionButton *>(QStringLiteral("loginSubmit")); }
    QString t(const char *key) const { return _registry->read(l10nProvider).t(QString::fromLatin1(key)); }

    void type(const char *field, const QString &text)
    {
        // The field is cleared before typing so text left by an earlier data row is not appended
        // to.
        auto *edit = login()->findChild<QLineEdit *>(QString::fromLatin1(field));
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    // What the page says starts like the catalogue text and names the file.
    void verifyNamesTheFile(const QString &shown) const
    {
        const QString text = t("error.prefs_unreadable");
        // Only the catalogue text before the {path} placeholder is compared. With "Cannot read
        // {path}" the prefix is "Cannot read "; without a placeholder indexOf gives -1 and
        // left(-1) keeps the whole text.
        QVERIFY2(shown.startsWith(text.left(text.indexOf(QStringLiteral("{path}")))), qPrintable(shown));
        // The page is expected to show the path with the platform's own separators.
        QVERIFY2(shown.contains(QDir::toNativeSeparators(_path)), qPrintable(shown));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The file is written and made unreadable before the registry and app exist, so their
        // first read of the store meets the broken file.
        _path = PreferenceStore::defaultPath();
        QDir().mkpath(QFileInfo(_path).absolutePath());
        QFile file(_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"qm_language": "en"})");
        file.close();
        makeUnreadable(_path);

        _registry = std::make_unique<AppRegistry>();
        _window = std::make_unique<QMainWindow>();
        _app = new QuillmarApp(*_registry, _window.get());
        _window->setCentralWidget(_app);
        _window->resize(1366, 768);
        _window->show();
        // Waits until the window is on screen so later clicks and key presses reach real widgets.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanupTestCase()
    {
        // The window, and the app inside it, goes before the registry the app was built on.
        _window.reset();
        _registry.reset();
    }

    void signInPageSaysWhyAtOnce()
    {
        QTRY_COMPARE(_registry->read(routerProvider)->location(), QStringLiteral("/login"));
        QVERIFY(login());
        // The error shows up without any input from the user.
        QTRY_VERIFY(!shownError().isEmpty());
        verifyNamesTheFile(shownError());
    }

    void signingInGivesTheButtonBack_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::newRow("sign in") << false;
        QTest::newRow("register") << true;
    }
    void signingInGivesTheButtonBack()
    {
        QFETCH(bool, registering);
        // The mode is toggled only when it differs, so the "register" row leaves the page in
        // register mode.
        if (login()->isRegistering() != registering) {
            QTest::mouseClick(login()->findChild<QPushButton *>(QStringLiteral("loginSwitchMode")), Qt::LeftButton);
        }
        type("loginEmail", QStringLiteral("op@shop.test"));
        type("loginPassword", QStringLiteral("secret1"));
        QTest::mouseClick(submitButton(), Qt::LeftButton);
        // The button is checked only after the busy state ends, when its label should be back.
        QTRY_VERIFY(!login()->isBusy());
        verifyNamesTheFile(shownError());
        QVERIFY(submitButton()->isEnabled());
        QCOMPARE(submitButton()->text(), t(registering ? "auth.register" : "auth.login"));
        QCOMPARE(_registry->read(routerProvider)->location(), QStringLiteral("/login"));
    }

    void aMendedFileLetsTheOperatorIn()
    {
        // Put right outside the program: the next attempt reads the file again.
        if (QFileInfo(_path).isDir()) QDir(_path).removeRecursively();
        QFile file(_path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"qm_language": "en"})");
        file.close();
        // Owner read and write are set explicitly so the rewritten file is readable whatever
        // permissions it was left with.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

        // Relies on the "register" row having run last; the email and password typed then are
        // still in the fields.
        QVERIFY(login()->isRegistering());
        QTest::mouseClick(submitButton(), Qt::LeftButton);
        // Reaching "/" shows that the file was read again on this attempt and the sign-in went
        // through.
        QTRY_COMPARE(_registry->read(routerProvider)->location(), QStringLiteral("/"));
        QCOMPARE(LocalPrefs::instance().read(QStringLiteral("qm_language")), std::optional<QString>(QStringLiteral("en")));
        QTRY_VERIFY(_registry->read(settingsProvider).hasValue());
    }
};

QTEST_MAIN(TestUnreadablePrefs)
#include "tst_unreadable_prefs.moc"
