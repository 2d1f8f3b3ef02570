#include "core/credential_vault.h"
#include "core/l10n.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "providers/app_providers.h"
#include "services/auth_service.h"
#include "services/catalogue_choice.h"
#include "services/catalogue_server.h"

#include "support/memory_secret_store.h"
#include "support/pg_test_server.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTest>

using namespace qm;

Q_DECLARE_METATYPE(qm::ServerFailure)
Q_DECLARE_METATYPE(qm::CatalogueServerCheck::Outcome)

namespace {

using Outcome = CatalogueServerCheck::Outcome;

QByteArray prefsFile()
{
    QFile file(PreferenceStore::defaultPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const QString &value) : _name(name) { qputenv(name, value.toUtf8()); }
    ~ScopedVariable() { qunsetenv(_name); }

private:
    const char *_name;
};

} // namespace

// Where the station's catalogue lives: the server address and its sealed password in the
// preferences, the deployment's variable over them, the Test of an address and the switch that
// only a passing Test allows, against the throwaway server.
class TestCatalogueServer : public QObject {
    Q_OBJECT

    TestHome _home;
    PgTestServer _server;

    static CatalogueServerPrefs prefs() { return CatalogueServerPrefs(LocalPrefs::instance()); }

    // A database holding a catalogue of `version` (0: none), reached over TCP without its password.
    QString databaseWithVersion(const char *name, int version)
    {
        const QString url = _server.freshDatabase(QString::fromLatin1(name), _server.tcpUrlWithoutPassword());
        if (url.isEmpty() || version == 0) return url;
        (void)waitTask(Catalogue::openServer(url, _server.password()), 30000);
        if (version != Catalogue::kSchemaVersion) {
            const QString problem = PgTestServer::run(withSuperuser(url), "UPDATE catalogue_version SET version = " +
                                                                              QByteArray::number(version));
            if (!problem.isEmpty()) return {};
        }
        return url;
    }

    // `url`'s database reached over the server's socket as its superuser.
    QString withSuperuser(const QString &url) const
    {
        return PgTestServer::withDatabase(_server.url(), QUrl(url).path().mid(1));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_server.ready(), qPrintable(_server.error()));
        CredentialKey::configure(std::make_shared<MemorySecretStore>(), _home.filePath(QStringLiteral("credentials.key")),
                                 [] () -> QCoro::Task<bool> { co_return false; });
        qunsetenv(CatalogueServerPrefs::kEnvironmentVariable);
    }

    void cleanup()
    {
        qunsetenv(CatalogueServerPrefs::kEnvironmentVariable);
        LocalPrefs::instance().remove(CatalogueServerPrefs::kPrefKey);
    }

    void passwordTakenOutOfTheAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("password");
        QTest::newRow("user info") << "postgresql://ann:s3cret@db.example:5432/cat?sslmode=require"
                                   << "postgresql://ann@db.example:5432/cat?sslmode=require" << "s3cret";
        QTest::newRow("encoded user info") << "postgres://ann:p%40ss%3Aw%2Fd@db/cat"
                                           << "postgres://ann@db/cat" << "p@ss:w/d";
        QTest::newRow("password alone") << "postgresql://:hunter2@db/cat" << "postgresql://db/cat" << "hunter2";
        QTest::newRow("parameter") << "postgresql://ann@db/cat?sslmode=verify-full&password=a%26b&connect_timeout=5"
                                   << "postgresql://ann@db/cat?sslmode=verify-full&connect_timeout=5" << "a&b";
        QTest::newRow("parameter wins over user info") << "postgresql://ann:first@db/cat?password=second"
                                                       << "postgresql://ann@db/cat" << "second";
        QTest::newRow("key and quoted value") << "host=db password='a b\\' c' dbname=cat sslmode=require"
                                              << "host=db dbname=cat sslmode=require" << "a b' c";
        QTest::newRow("key and bare value") << "host=db  password = hunter2 user=ann"
                                            << "host=db user=ann" << "hunter2";
        QTest::newRow("sslpassword is not the password") << "host=db sslpassword=x user=ann"
                                                         << "host=db sslpassword=x user=ann" << "";
        QTest::newRow("none") << "postgresql://ann@db:5433/cat" << "postgresql://ann@db:5433/cat" << "";
    }

    void passwordTakenOutOfTheAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, address);
        QFETCH(QString, password);
        const pg::AddressParts parts = pg::splitPassword(typed);
        QCOMPARE(parts.url, address);
        QCOMPARE(parts.password, password);
        // libpq reads the rest, and finds no password left in it.
        QCOMPARE(pg::addressProblem(parts.url), QString());
    }

    void addressesLibpqCannotUse_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << "  ";
        QTest::newRow("a bare host name") << "db.example.com";
        QTest::newRow("unknown key") << "host=db colour=blue";
        QTest::newRow("unterminated quote") << "host=db password='open";
        QTest::newRow("bad percent sign") << "postgresql://db/c%zz";
    }

    void addressesLibpqCannotUse()
    {
        QFETCH(QString, address);
        const QString problem = pg::addressProblem(pg::splitPassword(address).url);
        QVERIFY(!problem.isEmpty());
        // Neither Test nor save takes it.
        const CatalogueServerCheck check = waitTask(checkCatalogueServer(address, {}, {}));
        QCOMPARE(check.outcome, Outcome::failed);
        QCOMPARE(classifyServerFailure(check.failure), ServerFailure::notAnAddress);
        CatalogueServerPrefs station = prefs();
        QVERIFY_THROWS_EXCEPTION(CatalogueAddressError, waitTask(station.save(address, {})));
        QVERIFY(!station.saved());
    }

    void addressSavedWithItsPasswordSealed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("passwordField");
        QTest::addColumn<QString>("kept");
        QTest::newRow("typed in the field") << "postgresql://ann@db.example/cat" << "fieldSecret" << "fieldSecret";
        QTest::newRow("moved out of the address") << "postgresql://ann:urlSecret@db.example/cat" << "" << "urlSecret";
        QTest::newRow("the field wins") << "postgresql://ann:urlSecret@db.example/cat" << "fieldSecret" << "fieldSecret";
        QTest::newRow("none: libpq's own") << "postgresql://ann@db.example/cat" << "" << "";
    }

    void addressSavedWithItsPasswordSealed()
    {
        QFETCH(QString, typed);
        QFETCH(QString, passwordField);
        QFETCH(QString, kept);
        CatalogueServerPrefs station = prefs();
        waitTask(station.save(typed, passwordField));

        const std::optional<CatalogueServerAddress> saved = station.current();
        QVERIFY(saved);
        QCOMPARE(saved->url, QStringLiteral("postgresql://ann@db.example/cat"));
        QVERIFY(!saved->fromEnvironment);
        QCOMPARE(saved->passwordSaved, !kept.isEmpty());
        QCOMPARE(station.holdsSealedPassword(), !kept.isEmpty());
        QCOMPARE(waitTask(station.passwordFor(*saved)), kept);
        // Never in clear in the preference file, in whichever spelling it was typed.
        const QByteArray file = prefsFile();
        QVERIFY(file.contains("postgresql://ann@db.example/cat"));
        for (const char *secret : {"urlSecret", "fieldSecret"}) QVERIFY2(!file.contains(secret), file.constData());
        if (!kept.isEmpty()) QVERIFY(file.contains("qmseal:v1:"));

        station.forget();
        QVERIFY(!station.current());
        QVERIFY(!prefsFile().contains("db.example"));
    }

    void environmentOverridesThePreferences()
    {
        CatalogueServerPrefs station = prefs();
        waitTask(station.save(QStringLiteral("postgresql://ann@saved.example/cat"), QStringLiteral("savedSecret")));
        const ScopedVariable variable(CatalogueServerPrefs::kEnvironmentVariable,
                                      QStringLiteral("postgresql://ops:envSecret@deploy.example/cat"));
        const std::optional<CatalogueServerAddress> current = station.current();
        QVERIFY(current);
        QVERIFY(current->fromEnvironment);
        // Used as the administrator gave it: its password goes to libpq inside the address.
        QCOMPARE(current->url, QStringLiteral("postgresql://ops:envSecret@deploy.example/cat"));
        QCOMPARE(current->shown(), QStringLiteral("postgresql://ops:***@deploy.example/cat"));
        QCOMPARE(waitTask(station.passwordFor(*current)), QString());
        // The saved choice stays for when the variable is gone.
        QCOMPARE(station.saved()->url, QStringLiteral("postgresql://ann@saved.example/cat"));
    }

    void savedPasswordUnderAnotherKey()
    {
        CatalogueServerPrefs station = prefs();
        waitTask(station.save(QStringLiteral("postgresql://ann@db.example/cat"), QStringLiteral("secret")));
        // Another installation's key, as after the key file was replaced.
        CredentialKey::configure(std::make_shared<MemorySecretStore>(), _home.filePath(QStringLiteral("other.key")),
                                 []() -> QCoro::Task<bool> { co_return false; });
        std::exception_ptr failure;
        try {
            (void)waitTask(station.passwordFor(*station.saved()));
        } catch (...) {
            failure = std::current_exception();
        }
        QVERIFY(failure);
        QCOMPARE(classifyServerFailure(failure), ServerFailure::passwordUnreadable);
        QCOMPARE(serverFailureReason(failure, L10n(QStringLiteral("en"))),
                 QStringLiteral("the saved password cannot be opened on this computer any more; enter it again."));
        CredentialKey::configure(std::make_shared<MemorySecretStore>(), _home.filePath(QStringLiteral("credentials.key")),
                                 []() -> QCoro::Task<bool> { co_return false; });
    }

    void testReportsWhatTheServerHolds_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("password");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("version");
        QTest::addColumn<ServerFailure>("failure");
        QTest::addColumn<QString>("reason");
        QVERIFY2(_server.ready(), qPrintable(_server.error()));
        const QString password = _server.password();
        QTest::newRow("current catalogue") << databaseWithVersion("check_current", Catalogue::kSchemaVersion) << password
                                           << Outcome::ready << Catalogue::kSchemaVersion << ServerFailure::other << "";
        QTest::newRow("empty database") << databaseWithVersion("check_empty", 0) << password << Outcome::empty << 0
                                        << ServerFailure::other << "";
        QTest::newRow("newer catalogue") << databaseWithVersion("check_newer", Catalogue::kSchemaVersion + 1) << password
                                         << Outcome::newer << Catalogue::kSchemaVersion + 1 << ServerFailure::other << "";
        QTest::newRow("password inside the address") << _server.freshDatabase(QStringLiteral("check_inline"), _server.tcpUrl())
                                                     << QString() << Outcome::empty << 0 << ServerFailure::other << "";
        QTest::newRow("wrong password") << _server.tcpUrlWithoutPassword() << "wrong" << Outcome::failed << 0
                                        << ServerFailure::passwordRefused << "it refused the password for this user.";
        QTest::newRow("no password") << _server.tcpUrlWithoutPassword() << "" << Outcome::failed << 0
                                     << ServerFailure::passwordMissing << "it asks for a password and none was given.";
        QTest::newRow("unknown database")
            << PgTestServer::withDatabase(_server.tcpUrlWithoutPassword(), QStringLiteral("qm_nowhere")) << password
            << Outcome::failed << 0 << ServerFailure::unknownDatabase << "it has no database of that name.";
        QTest::newRow("nothing listening") << QStringLiteral("postgresql://ann@127.0.0.1:%1/cat").arg(PgTestServer::closedPort()) << password
                                           << Outcome::failed << 0 << ServerFailure::notListening
                                           << "nothing answers at that host and port (is the server running?).";
        QTest::newRow("unknown host") << "postgresql://ann@no-such-host.invalid/cat" << password << Outcome::failed << 0
                                      << ServerFailure::unknownHost << "its host name cannot be found.";
    }

    void testReportsWhatTheServerHolds()
    {
        QFETCH(QString, url);
        QFETCH(QString, password);
        QFETCH(Outcome, outcome);
        QFETCH(int, version);
        QFETCH(ServerFailure, failure);
        QFETCH(QString, reason);
        QVERIFY(!url.isEmpty());
        AppRegistry registry;
        CatalogueChoice choice(registry, prefs());
        const CatalogueServerCheck check = waitTask(choice.test(url, password), 30000);
        QCOMPARE(check.outcome, outcome);
        QCOMPARE(check.version, version);
        QCOMPARE(check.passed(), outcome == Outcome::ready || outcome == Outcome::empty);
        if (outcome != Outcome::failed) return;
        QCOMPARE(classifyServerFailure(check.failure), failure);
        QCOMPARE(serverFailureReason(check.failure, L10n(QStringLiteral("en"))), reason);
        // Neither the reason nor the failure's own text quotes a password.
        try {
            std::rethrow_exception(check.failure);
        } catch (const std::exception &error) {
            if (!password.isEmpty()) QVERIFY2(!QString::fromUtf8(error.what()).contains(password), error.what());
        }
    }

    void libpqsOwnPasswordSourcesKeepWorking_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::newRow("PGPASSWORD") << QByteArray("PGPASSWORD");
        QTest::newRow("password file") << QByteArray("PGPASSFILE");
    }

    void libpqsOwnPasswordSourcesKeepWorking()
    {
        QFETCH(QByteArray, variable);
        const QString url = databaseWithVersion("libpq_password", 0);
        QString value = _server.password();
        if (variable == "PGPASSFILE") {
            value = _home.filePath(QStringLiteral("pgpass"));
            QFile file(value);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("*:*:*:*:" + _server.password().toUtf8() + "\n");
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        const ScopedVariable source(variable.constData(), value);
        // Saved without a password: none is sealed, and libpq finds its own.
        CatalogueServerPrefs station = prefs();
        waitTask(station.save(url, {}));
        QVERIFY(!station.holdsSealedPassword());
        AppRegistry registry;
        CatalogueChoice choice(registry, prefs());
        QCOMPARE(waitTask(choice.test(url, {}), 30000).outcome, Outcome::empty);
        QCOMPARE(waitTask(registry.future(databaseProvider), 30000)->serverAddress(), url);
    }

    void testEndsWhenTheServerStaysSilent()
    {
        // Accepts the connection and never says a word.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        pg::Limits limits;
        limits.connect = std::chrono::seconds(2);
        AppRegistry registry;
        CatalogueChoice choice(registry, prefs(), limits);
        const CatalogueServerCheck check =
            waitTask(choice.test(QStringLiteral("postgresql://ann@127.0.0.1:%1/cat").arg(silent.serverPort()), {}), 20000);
        QCOMPARE(check.outcome, Outcome::failed);
        QCOMPARE(classifyServerFailure(check.failure), ServerFailure::timedOut);
    }

    void emptyDatabaseStaysEmptyAfterATest()
    {
        const QString url = databaseWithVersion("check_writes_nothing", 0);
        AppRegistry registry;
        CatalogueChoice choice(registry, prefs());
        QCOMPARE(waitTask(choice.test(url, _server.password()), 30000).outcome, Outcome::empty);
        QString tables;
        QCOMPARE(PgTestServer::run(withSuperuser(url), "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'", &tables),
                 QString());
        QCOMPARE(tables, QStringLiteral("0"));
    }

    void switchingNeedsAPassingTestOfTheSameText_data()
    {
        QTest::addColumn<QString>("testedPassword");
        QTest::addColumn<QString>("switchPassword");
        QTest::addColumn<bool>("newer");
        QTest::addColumn<QString>("problem");
        const QString testFirst =
            QStringLiteral("Test this address and password first: only a passing test lets the station switch.");
        QTest::newRow("never tested") << "" << "right" << false << testFirst;
        QTest::newRow("failed test") << "wrong" << "wrong" << false << testFirst;
        QTest::newRow("passed with another password") << "right" << "other" << false << testFirst;
        QTest::newRow("newer catalogue") << "right" << "right" << true
                                         << "Its catalogue was written by a newer version of Quillmar: switching to it is refused.";
    }

    void switchingNeedsAPassingTestOfTheSameText()
    {
        QFETCH(QString, testedPassword);
        QFETCH(QString, switchPassword);
        QFETCH(bool, newer);
        QFETCH(QString, problem);
        const QString url = databaseWithVersion("switch_refused", newer ? Catalogue::kSchemaVersion + 1 : 0);
        const auto real = [this](const QString &p) { return p == QLatin1String("right") ? _server.password() : p; };
        AppRegistry registry;
        (void)waitTask(registry.future(databaseProvider));
        CatalogueChoice choice(registry, prefs());
        if (!testedPassword.isEmpty()) (void)waitTask(choice.test(url, real(testedPassword)), 30000);
        const CatalogueSwitchOutcome outcome = waitTask(choice.useServer(url, real(switchPassword)));
        QVERIFY(!outcome.switched);
        QCOMPARE(outcome.problem, problem);
        QVERIFY(!prefs().saved());
        QVERIFY(!registry.read(databaseProvider).value()->path().isEmpty());
    }

    void switchReopensTheCatalogueThereAndBack()
    {
        const QString url = databaseWithVersion("switch_there", 0);
        AppRegistry registry;
        const std::shared_ptr<AuthService> auth = registry.read(authServiceProvider);
        (void)waitTask(auth->registerUser(QStringLiteral("file@shop.test"), QStringLiteral("secret1"), {}));
        CatalogueChoice choice(registry, prefs());
        // The password typed inside the address: Test and Use take it the same way.
        QUrl inline_(url);
        inline_.setPassword(_server.password());
        const QString typed = inline_.toString();
        QVERIFY(waitTask(choice.test(typed, {}), 30000).passed());
        const CatalogueSwitchOutcome outcome = waitTask(choice.useServer(typed, {}));
        QVERIFY2(outcome.switched, qPrintable(outcome.problem));
        QCOMPARE(prefs().saved()->url, url);
        QVERIFY(prefs().holdsSealedPassword());

        const std::shared_ptr<Catalogue> there = waitTask(registry.future(databaseProvider), 30000);
        QCOMPARE(there->serverAddress(), url);
        // Accounts belong to a catalogue: nobody is signed in any more.
        QCOMPARE(waitTask(registry.future(authUserProvider)), std::optional<AuthUser>());
        QString version;
        QCOMPARE(PgTestServer::run(withSuperuser(url), "SELECT max(version) FROM catalogue_version", &version), QString());
        QCOMPARE(version.toInt(), Catalogue::kSchemaVersion);

        // A later start opens it again with the sealed password alone.
        {
            AppRegistry later;
            QCOMPARE(waitTask(later.future(databaseProvider), 30000)->serverAddress(), url);
        }

        const CatalogueSwitchOutcome back = waitTask(choice.useFile());
        QVERIFY2(back.switched, qPrintable(back.problem));
        QVERIFY(!prefs().saved());
        QVERIFY(!waitTask(registry.future(databaseProvider))->path().isEmpty());
        QVERIFY(!prefsFile().contains(_server.password().toUtf8()));
    }

    void environmentRefusesSwitching()
    {
        const ScopedVariable variable(CatalogueServerPrefs::kEnvironmentVariable, _server.tcpUrl());
        AppRegistry registry;
        CatalogueChoice choice(registry, prefs());
        QVERIFY(choice.environmentDecides());
        const QString url = databaseWithVersion("switch_env", 0);
        QVERIFY(waitTask(choice.test(url, _server.password()), 30000).passed());
        const QString decides =
            QStringLiteral("QUILLMAR_DATABASE_URL decides this computer's catalogue: it is changed there, not here.");
        QCOMPARE(waitTask(choice.useServer(url, _server.password())).problem, decides);
        QCOMPARE(waitTask(choice.useFile()).problem, decides);
        QVERIFY(!prefs().saved());
    }
};

QTEST_MAIN(TestCatalogueServer)
#include "tst_catalogue_server.moc"
