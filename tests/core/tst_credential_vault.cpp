#include "connectors/store_connector.h"
#include "core/credential_vault.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <chrono>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// A credential service in memory; it can play "nothing answers" and notes every call.
class MemorySecretStore : public SecretStore {
public:
    QHash<QString, QByteArray> values;
    bool unavailable = false;
    int reads = 0;
    int writes = 0;

    QCoro::Task<std::optional<QByteArray>> read(QString name) override
    {
        ++reads;
        // Answers later, like a service over the session bus.
        co_await QCoro::sleepFor(20ms);
        if (unavailable) throw SecretStoreUnavailable(QStringLiteral("no keyring"));
        if (!values.contains(name)) co_return std::nullopt;
        const QByteArray value = values.value(name);
        co_return value;
    }
    QCoro::Task<> write(QString name, QByteArray value) override
    {
        ++writes;
        if (unavailable) throw SecretStoreUnavailable(QStringLiteral("no keyring"));
        values.insert(name, value);
        co_return;
    }
};

QJsonObject object(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

QByteArray keyOf(char fill)
{
    return QByteArray(32, fill);
}

} // namespace

class TestCredentialVault : public QObject {
    Q_OBJECT

    TestHome _home;
    std::shared_ptr<MemorySecretStore> _store;

    QString keyFile() const { return _home.filePath(QStringLiteral("data/credentials.key")); }

private Q_SLOTS:
    void init()
    {
        _store = std::make_shared<MemorySecretStore>();
        QFile::remove(keyFile());
        CredentialKey::configure(_store, keyFile());
    }

    void sealsOnlyTheSecrets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("sealed");
        QTest::newRow("password") << "password" << "hunter2" << true;
        QTest::newRow("token") << "token" << "tok-123" << true;
        QTest::newRow("access token") << "access_token" << "shpat_abc" << true;
        QTest::newRow("consumer secret") << "consumer_secret" << "cs_abc" << true;
        QTest::newRow("application password") << "wp_app_password" << "abcd efgh ijkl" << true;
        QTest::newRow("user name") << "username" << "shop@example.com" << false;
        QTest::newRow("consumer key") << "consumer_key" << "ck_abc" << false;
        QTest::newRow("empty secret") << "token" << "" << false;
        QTest::newRow("non-ASCII secret") << "password" << "contraseña 密码" << true;
    }

    void sealsOnlyTheSecrets()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(bool, sealed);
        const QByteArray key = keyOf('k');
        const QJsonObject stored = CredentialSeal::sealObject(QJsonObject{{name, value}}, key);
        const QString text = stored.value(name).toString();
        QCOMPARE(CredentialSeal::isSealed(stored.value(name)), sealed);
        if (sealed) {
            QVERIFY(!text.contains(value));
            // A fresh nonce each time: equal secrets do not look equal.
            QVERIFY(CredentialSeal::sealValue(name, value, key) != text);
        } else {
            QCOMPARE(text, value);
        }
        QCOMPARE(CredentialSeal::openObject(stored, key).value(name).toString(), value);
    }

    void refusesWhatDoesNotOpen_data()
    {
        QTest::addColumn<QString>("openAs");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("tamper");
        QTest::newRow("another installation's key") << "password" << keyOf('x') << false;
        QTest::newRow("moved to another field") << "token" << keyOf('k') << false;
        QTest::newRow("changed text") << "password" << keyOf('k') << true;
        QTest::newRow("no key") << "password" << QByteArray() << false;
    }

    void refusesWhatDoesNotOpen()
    {
        QFETCH(QString, openAs);
        QFETCH(QByteArray, key);
        QFETCH(bool, tamper);
        QString sealed = CredentialSeal::sealValue(QStringLiteral("password"), QStringLiteral("hunter2"), keyOf('k'));
        if (tamper) sealed[sealed.size() - 6] = sealed[sealed.size() - 6] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QVERIFY_THROWS_EXCEPTION(CredentialSealError, CredentialSeal::openValue(openAs, sealed, key));
    }

    void keyComesFromTheCredentialService()
    {
        const QByteArray key = waitTask(CredentialKey::load());
        QCOMPARE(key.size(), 32);
        QCOMPARE(_store->values.value(QStringLiteral("store-credentials-key")), key);
        QVERIFY(!QFile::exists(keyFile()));

        // A later start reads the same key back.
        CredentialKey::configure(_store, keyFile());
        QCOMPARE(waitTask(CredentialKey::load()), key);
        QCOMPARE(_store->writes, 1);
    }

    void concurrentLoadsMakeOneKey()
    {
        QByteArray first, second;
        bool done1 = false, done2 = false;
        auto one = [](QByteArray *out, bool *done) -> QCoro::Task<> {
            *out = co_await CredentialKey::load();
            *done = true;
        };
        auto a = one(&first, &done1);
        auto b = one(&second, &done2);
        QTRY_VERIFY(done1 && done2);
        QCOMPARE(first, second);
        QCOMPARE(_store->writes, 1);
        QCOMPARE(_store->reads, 1);
    }

    void withoutAServiceTheKeyGoesToAPrivateFile()
    {
        _store->unavailable = true;
        const QByteArray key = waitTask(CredentialKey::load());
        QVERIFY(QFile::exists(keyFile()));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(keyFile()) & others, QFile::Permissions());
        QVERIFY(QFile::permissions(keyFile()) & QFile::ReadOwner);

        // The file stays the key, also once a service answers.
        _store->unavailable = false;
        CredentialKey::configure(_store, keyFile());
        QCOMPARE(waitTask(CredentialKey::load()), key);
        QVERIFY(_store->values.isEmpty());
    }

    void systemServiceFallsBackHere()
    {
        // No keyring runs on this headless machine: the real facility reports it and a key file
        // is made instead.
        CredentialKey::configure(systemSecretStore(), keyFile());
        QCOMPARE(waitTask(CredentialKey::load()).size(), 32);
        QVERIFY(QFile::exists(keyFile()));
    }

    void damagedKeyFileIsNotReplaced()
    {
        QDir().mkpath(QFileInfo(keyFile()).absolutePath());
        QFile file(keyFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a key");
        file.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitTask(CredentialKey::load()));
        QVERIFY(!CredentialKey::loaded());
        QCOMPARE(QFile(keyFile()).size(), qint64(9));
    }

    void storeCredentialsRoundTrip()
    {
        const QJsonObject plain{{QStringLiteral("username"), QStringLiteral("shop@example.com")},
                                {QStringLiteral("password"), QStringLiteral("hunter2")},
                                {QStringLiteral("token"), QStringLiteral("")}};
        const QString stored = waitTask(sealStoreCredentials(plain));
        QVERIFY(!stored.contains(QStringLiteral("hunter2")));
        QCOMPARE(object(stored).value(QStringLiteral("username")).toString(), QStringLiteral("shop@example.com"));

        // A fresh start has no key in memory until the credentials are prepared.
        CredentialKey::configure(_store, keyFile());
        QVERIFY_THROWS_EXCEPTION(StoreConnectorError, readStoreCredentials(stored));
        waitTask(prepareStoreCredentials(stored));
        QCOMPARE(readStoreCredentials(stored), plain);
    }

    void plainCredentialsOfEarlierVersionsStillRead()
    {
        const QString earlier = QStringLiteral(R"({"consumer_key":"ck_1","consumer_secret":"cs_1"})");
        waitTask(prepareStoreCredentials(earlier));
        // Reading them needs no key at all.
        QVERIFY(!CredentialKey::loaded());
        QCOMPARE(_store->reads, 0);
        QCOMPARE(readStoreCredentials(earlier).value(QStringLiteral("consumer_secret")).toString(), QStringLiteral("cs_1"));
        QVERIFY_THROWS_EXCEPTION(StoreConnectorError, readStoreCredentials(QStringLiteral("[1, 2]")));
    }
};

QTEST_GUILESS_MAIN(TestCredentialVault)
#include "tst_credential_vault.moc"
