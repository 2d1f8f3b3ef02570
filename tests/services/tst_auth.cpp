#include "services/auth_service.h"

#include "core/api_error.h"
#include "core/local_prefs.h"
#include "core/password_hash.h"
#include "data/catalogue.h"
#include "providers/app_providers.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QCryptographicHash>
#include <QTest>

using namespace qm;

namespace {

// A hash in the older format, made independently of the program's code.
QString legacyHash(const QString &salt, const QString &password)
{
    return salt + QLatin1Char('$')
           + QString::fromLatin1(
               QCryptographicHash::hash((salt + QLatin1Char('\n') + password).toUtf8(), QCryptographicHash::Sha256)
                   .toHex());
}

QString authCode(const std::function<void()> &call)
{
    try {
        call();
    } catch (const AuthException &e) {
        return e.code();
    }
    return QStringLiteral("<no failure>");
}

} // namespace

class TestAuth : public QObject {
    Q_OBJECT

    TestHome _home;
    std::unique_ptr<AppRegistry> _registry;
    std::shared_ptr<AuthService> _auth;
    std::shared_ptr<Catalogue> _db;

    LocalPrefs &prefs() { return LocalPrefs::instance(); }

private Q_SLOTS:
    void initTestCase()
    {
        _registry = std::make_unique<AppRegistry>();
        _auth = _registry->read(authServiceProvider);
        _db = waitTask(_registry->future(databaseProvider));
    }

    void init() { waitTask(_auth->logout()); }

    void newHashesAreSaltedArgon2id()
    {
        const QString first = PasswordHash::hash(QStringLiteral("secret1"));
        const QString second = PasswordHash::hash(QStringLiteral("secret1"));
        QVERIFY(first.startsWith(QStringLiteral("$argon2id$")));
        QVERIFY(first != second);
        QVERIFY(PasswordHash::verify(QStringLiteral("secret1"), first));
        QVERIFY(!PasswordHash::verify(QStringLiteral("secret2"), first));
        QVERIFY(!PasswordHash::isLegacy(first));
    }

    void legacyHashes_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("verifies");
        const QString salt = QStringLiteral("q2Zx1F0p6mYbV_a-Pd3hTw==");
        const QString good = legacyHash(salt, QStringLiteral("hunter22"));
        QTest::newRow("matching") << good << "hunter22" << true;
        QTest::newRow("wrong password") << good << "hunter23" << false;
        QTest::newRow("upper-case digest") << salt + "$" + good.section('$', 1).toUpper() << "hunter22" << false;
        QTest::newRow("no dollar") << QString(good).remove('$') << "hunter22" << false;
        QTest::newRow("two dollars") << good + "$" << "hunter22" << false;
        QTest::newRow("empty") << QString() << "" << false;
        QTest::newRow("spaces kept") << legacyHash(salt, QStringLiteral(" pass word ")) << " pass word " << true;
        QTest::newRow("spaces not trimmed") << legacyHash(salt, QStringLiteral(" pass word ")) << "pass word" << false;
    }
    void legacyHashes()
    {
        QFETCH(QString, stored);
        QFETCH(QString, password);
        QFETCH(bool, verifies);
        QCOMPARE(PasswordHash::verify(password, stored), verifies);
        QVERIFY(PasswordHash::isLegacy(stored));
    }

    void registrationNormalisesAndStartsTheSession()
    {
        const AuthUser user = waitTask(_auth->registerUser(QStringLiteral("  Ana.Lopez@Example.COM "),
                                                           QStringLiteral(" pw123 "), QString()));
        QCOMPARE(user.email, QStringLiteral("ana.lopez@example.com"));
        const auto row = waitTask(_db->getLocalUserByEmail(user.email));
        QVERIFY(row);
        QCOMPARE(row->name, QStringLiteral("ana.lopez"));
        QVERIFY(row->passwordHash.startsWith(QStringLiteral("$argon2id$")));
        QCOMPARE(prefs().read(AuthService::kSessionKey), std::optional<QString>(row->id));

        // The password is used exactly as typed, blanks included.
        waitTask(_auth->logout());
        QCOMPARE(authCode([&] { waitTask(_auth->login(user.email, QStringLiteral("pw123"))); }),
                 QStringLiteral("invalid_credentials"));
        QCOMPARE(waitTask(_auth->login(QStringLiteral("ANA.LOPEZ@example.com"), QStringLiteral(" pw123 "))).email,
                 user.email);
    }

    void registrationRefusals()
    {
        QCOMPARE(authCode([&] { waitTask(_auth->registerUser("x@y.z", "12345", "X")); }),
                 QStringLiteral("email and password (min 6) required"));
        QCOMPARE(authCode([&] { waitTask(_auth->registerUser("   ", "123456", "X")); }),
                 QStringLiteral("email and password (min 6) required"));
        waitTask(_auth->registerUser("dup@y.z", "123456", " Dup "));
        QCOMPARE(waitTask(_db->getLocalUserByEmail("dup@y.z"))->name, QStringLiteral("Dup"));
        QCOMPARE(authCode([&] { waitTask(_auth->registerUser(" DUP@y.z", "abcdef", "")); }),
                 QStringLiteral("email_already_registered"));
        const auto noAt = waitTask(_auth->registerUser("operator", "abcdef", ""));
        QCOMPARE(waitTask(_db->getLocalUserByEmail(noAt.email))->name, QStringLiteral("operator"));
    }

    void signInChecks()
    {
        waitTask(_auth->registerUser("five@y.z", "12345x", ""));
        waitTask(_auth->logout());
        // No length rule at sign-in: a short password is simply checked.
        QCOMPARE(authCode([&] { waitTask(_auth->login("five@y.z", "12345")); }), QStringLiteral("invalid_credentials"));
        QCOMPARE(authCode([&] { waitTask(_auth->login("nobody@y.z", "12345x")); }),
                 QStringLiteral("invalid_credentials"));
        QCOMPARE(authCode([&] { waitTask(_auth->login("five@y.z", "")); }),
                 QStringLiteral("email and password (min 6) required"));
        QCOMPARE(waitTask(_auth->login("five@y.z", "12345x")).email, QStringLiteral("five@y.z"));
    }

    void legacyAccountIsUpgradedAtSignIn()
    {
        LocalUserRow row;
        row.id = QStringLiteral("legacy-user-1");
        row.email = QStringLiteral("old@shop.test");
        row.passwordHash = legacyHash(QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="), QStringLiteral("oldpass"));
        row.createdAt = row.updatedAt = 1000;
        waitTask(_db->insertLocalUser(row));

        QCOMPARE(authCode([&] { waitTask(_auth->login("old@shop.test", "wrong!")); }),
                 QStringLiteral("invalid_credentials"));
        QCOMPARE(waitTask(_db->getLocalUserById(row.id))->passwordHash, row.passwordHash);

        QCOMPARE(waitTask(_auth->login("old@shop.test", "oldpass")).email, row.email);
        const QString upgraded = waitTask(_db->getLocalUserById(row.id))->passwordHash;
        QVERIFY(upgraded.startsWith(QStringLiteral("$argon2id$")));
        waitTask(_auth->logout());
        QCOMPARE(waitTask(_auth->login("old@shop.test", "oldpass")).email, row.email);
    }

    void sessionAndObsoletePrefs()
    {
        prefs().write(QStringLiteral("quillmar_token"), QStringLiteral("t"));
        prefs().write(QStringLiteral("quillmar_user"), QStringLiteral("u"));
        QCOMPARE(waitTask(_auth->getCurrentUser()), std::nullopt);
        QCOMPARE(prefs().read(QStringLiteral("quillmar_token")), std::nullopt);
        QCOMPARE(prefs().read(QStringLiteral("quillmar_user")), std::nullopt);

        waitTask(_auth->registerUser("me@y.z", "abcdef", ""));
        QCOMPARE(waitTask(_auth->getCurrentUser()), std::optional<AuthUser>(AuthUser{"me@y.z"}));

        // A session naming an account that no longer exists is dropped.
        prefs().write(AuthService::kSessionKey, QStringLiteral("deleted-account"));
        QCOMPARE(waitTask(_auth->getCurrentUser()), std::nullopt);
        QCOMPARE(prefs().read(AuthService::kSessionKey), std::nullopt);
    }

    void signInGuard_data()
    {
        QTest::addColumn<int>("state");  // 0 loading, 1 user, 2 no user, 3 error
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("target");
        QTest::newRow("loading, products") << 0 << "/products" << "";
        QTest::newRow("loading, login") << 0 << "/login" << "";
        QTest::newRow("user, login") << 1 << "/login" << "/";
        QTest::newRow("user, products") << 1 << "/products" << "";
        QTest::newRow("no user, products") << 2 << "/products" << "/login";
        QTest::newRow("no user, stores") << 2 << "/stores" << "/login";
        QTest::newRow("no user, login") << 2 << "/login" << "";
        QTest::newRow("error, workstation") << 3 << "/" << "/login";
    }
    void signInGuard()
    {
        QFETCH(int, state);
        QFETCH(QString, path);
        QFETCH(QString, target);
        using State = AsyncValue<std::optional<AuthUser>>;
        const State value = state == 0   ? State::loading()
                            : state == 1 ? State::data(AuthUser{"a@b.c"})
                            : state == 2 ? State::data(std::nullopt)
                                         : State::failure(std::make_exception_ptr(std::runtime_error("x")));
        QCOMPARE(signInRedirect(value, path).value_or(QString()), target);
    }
};

QTEST_GUILESS_MAIN(TestAuth)
#include "tst_auth.moc"
