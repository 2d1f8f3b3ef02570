/*
 * Turns what the operator typed into a stored store connection, and tells which saved connections
 * can still open their sealed secrets. testAndSaveStore trims the fields and builds the platform's
 * credential object. It then seals that object and lets the store's connector test it. It asks
 * about a moved address, and only then writes the catalogue row. Every refusal passes through
 * withoutSecrets. editableFields goes the other way, back to form fields without any secret.
 * checkStoreSecrets loads the credential key once and reads each store on its own only when that
 * load worked.
 */
#include "features/stores/store_connection_flow.h"

#include "core/api_error.h"
#include "core/credential_vault.h"
#include "data/catalogue.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace qm {

namespace {

// Secrets are trimmed too, so spaces pasted around a key or password are never sent or sealed.
StoreFields trimmed(StoreFields fields)
{
    for (QString *text : {&fields.name, &fields.url, &fields.key, &fields.secret, &fields.wpUser, &fields.wpPassword}) {
        *text = text->trimmed();
    }
    return fields;
}

// A failure's text with every typed secret masked: a store may echo what it was sent. The
// marketplace's key field is the seller's name, WooCommerce's the consumer key.
QString withoutSecrets(QString text, StorePlatform platform, const StoreFields &fields)
{
    // A 12-character secret becomes "•••" wherever the message repeats it; a 7-character one is
    // left as it is.
    QStringList secrets{fields.secret, fields.wpPassword};
    if (platform == StorePlatform::woocommerce) secrets << fields.key;
    for (const QString &secret : std::as_const(secrets)) {
        // Shorter texts are too likely to be ordinary words of the message itself.
        if (secret.size() >= 8) text.replace(secret, QStringLiteral("•••"));
    }
    return text;
}

} // namespace

QString storeKindName(StorePlatform platform)
{
    switch (platform) {
    case StorePlatform::woocommerce: return QStringLiteral("WooCommerce");
    case StorePlatform::shopify: return QStringLiteral("Shopify");
    case StorePlatform::korvane: return QStringLiteral("KORVANE");
    }
    // Reached only for a value outside the enum's named cases, giving an empty name.
    return {};
}

StoreFields editableFields(const StoreConnection &store)
{
    // Text that is not a JSON object gives an empty object, so every box below comes out empty.
    const QJsonObject stored = QJsonDocument::fromJson(store.credentialsJson.toUtf8()).object();
    // Answers a stored value only when its key is not a secret one and the value is not sealed;
    // anything else shows as an empty box.
    const auto plain = [&stored](const char *key) {
        const QJsonValue value = stored.value(QLatin1String(key));
        return CredentialSeal::isSecretKey(QLatin1String(key)) || CredentialSeal::isSealed(value) ? QString()
                                                                                                   : value.toString();
    };
    StoreFields fields;
    fields.name = store.label;
    // Shopify keeps only its address and the marketplace only its seller name, so their other
    // boxes stay empty.
    switch (store.platform) {
    case StorePlatform::woocommerce:
        fields.url = store.baseUrl;
        fields.key = plain("consumer_key");
        fields.wpUser = plain("wp_username");
        break;
    case StorePlatform::shopify: fields.url = store.baseUrl; break;
    case StorePlatform::korvane: fields.key = plain("username"); break;
    }
    return fields;
}

QCoro::Task<StoreSaveOutcome> testAndSaveStore(StoreSaveRequest request, StoreSetupPeers peers,
                                               std::shared_ptr<Catalogue> database, L10n l10n,
                                               MovedAddressQuestion askMoved)
{
    const StorePlatform platform = request.platform;
    const StoreFields fields = trimmed(request.fields);
    StoreSaveOutcome outcome;
    // Copies the outcome with its problem masked; saved stays false and connection empty, since
    // every refusal comes before either is set.
    const auto refuse = [&](QString problem) {
        outcome.problem = withoutSecrets(std::move(problem), platform, fields);
        return outcome;
    };
    // Only the marketplace's sign-in is checked for empty boxes here; empty WooCommerce or Shopify
    // fields are left to the store's own test.
    if (platform == StorePlatform::korvane && (fields.key.isEmpty() || fields.secret.isEmpty())) {
        co_return refuse(l10n.t(QStringLiteral("store.err_korvane_creds")));
    }

    try {
        const QString baseUrl = platform == StorePlatform::korvane ? peers.marketplaceUrl() : fields.url;
        QJsonObject credentials;
        if (platform == StorePlatform::korvane) {
            // A failed sign-in throws outside the test's catch and ends in the generic error
            // below.
            const QString token = co_await peers.marketplaceLogin(baseUrl, fields.key, fields.secret);
            credentials = {{QStringLiteral("username"), fields.key}, {QStringLiteral("password"), fields.secret},
                           {QStringLiteral("token"), token}};
        } else if (platform == StorePlatform::woocommerce) {
            credentials = {{QStringLiteral("consumer_key"), fields.key}, {QStringLiteral("consumer_secret"), fields.secret}};
            // One WordPress field without the other is dropped.
            if (!fields.wpUser.isEmpty() && !fields.wpPassword.isEmpty()) {
                credentials.insert(QStringLiteral("wp_username"), fields.wpUser);
                credentials.insert(QStringLiteral("wp_app_password"), fields.wpPassword);
            }
        } else {
            credentials = {{QStringLiteral("access_token"), fields.secret}};
        }

        StoreConnection connection;
        // A replaced connection keeps its id, creation time and every field not overwritten below.
        if (request.replacing) {
            connection = *request.replacing;
        } else {
            connection.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            connection.createdAt = QDateTime::currentMSecsSinceEpoch();
        }
        connection.platform = platform;
        connection.label = fields.name.isEmpty() ? storeKindName(platform) : fields.name;
        connection.baseUrl = baseUrl;
        // The operator is typing secrets: a key that is gone for good may be replaced here.
        co_await CredentialKey::loadForNewSecrets();
        connection.credentialsJson = co_await sealStoreCredentials(credentials);

        std::optional<QString> moved;
        {
            // The connector lives only in this block, so it is gone before the operator is asked
            // about a moved address or the catalogue is written.
            const std::unique_ptr<StoreConnector> connector = peers.connectorFor(connection);
            bool accepted = false;
            try {
                accepted = co_await connector->testConnection();
            } catch (const StoreConnectorError &error) {
                co_return refuse(l10n.t(QStringLiteral("store.err_unusable"),
                                        {{QStringLiteral("reason"), QString::fromUtf8(error.what())}}));
            }
            if (!accepted) co_return refuse(l10n.t(QStringLiteral("store.err_test_failed")));
            moved = connector->movedAddress();
        }

        // An empty or unchanged address counts as not moved. Without askMoved the answer is no, so
        // a moved store is never saved unasked.
        if (moved && !moved->isEmpty() && *moved != connection.baseUrl) {
            bool useMoved = false;
            if (askMoved) useMoved = co_await askMoved(connection.baseUrl, *moved);
            if (!useMoved) {
                co_return refuse(l10n.t(QStringLiteral("store.moved_not_saved"),
                                        {{QStringLiteral("from"), connection.baseUrl}, {QStringLiteral("to"), *moved}}));
            }
            connection.baseUrl = *moved;
        }

        if (request.replacing) {
            co_await database->updateStore(connection);
        } else {
            co_await database->insertStore(connection);
        }
        outcome.saved = true;
        outcome.connection = connection;
        co_return outcome;
    } catch (...) {
        co_return refuse(l10n.t(QStringLiteral("store.err_generic"))
                             .replace(QStringLiteral("{error}"), formatApiError(std::current_exception(), l10n)));
    }
}

QCoro::Task<StoreSecretStates> checkStoreSecrets(QList<StoreConnection> stores, L10n l10n)
{
    StoreSecretStates states;
    QList<StoreConnection> sealed;
    for (const StoreConnection &store : stores) {
        // Connections with nothing sealed need no key and stay out of the map, so of() reports
        // them readable.
        if (CredentialSeal::anySealed(store.credentialsJson)) sealed << store;
    }
    // No key is loaded when nothing is sealed.
    if (sealed.isEmpty()) co_return states;

    std::optional<StoreSecretState> all;
    try {
        co_await CredentialKey::load();
    } catch (const CredentialKeyError &error) {
        // A key that is gone makes every sealed store enterAgain; any other key error makes them
        // all waiting.
        all = error.reason() == CredentialKeyError::Reason::keyGone ? StoreSecretState::enterAgain
                                                                    : StoreSecretState::waiting;
        states.waitingReason = formatApiError(std::current_exception(), l10n);
    } catch (...) {
        // A key that is there but cannot be read (a damaged key file) is kept for the operator to mend.
        all = StoreSecretState::waiting;
        states.waitingReason = formatApiError(std::current_exception(), l10n);
    }
    for (const StoreConnection &store : std::as_const(sealed)) {
        if (all) {
            states.byStore.insert(store.id, *all);
            continue;
        }
        try {
            // The key loaded, so each store is tried alone. A connector error marks that store
            // enterAgain, and one that reads stays out of the map, which makes it readable.
            readStoreCredentials(store.credentialsJson);
        } catch (const StoreConnectorError &) {
            states.byStore.insert(store.id, StoreSecretState::enterAgain);
        }
    }
    co_return states;
}

} // namespace qm
