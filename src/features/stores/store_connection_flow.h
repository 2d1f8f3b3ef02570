#pragma once

// The Stores panel's work without its widgets: testing and saving a connection from what the
// operator typed, and telling which saved connections can still open their secrets.

#include "connectors/store_connector.h"
#include "core/l10n.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Catalogue;

// How the panel reaches the stores; tests give scripted ones.
struct StoreSetupPeers {
    std::function<std::unique_ptr<StoreConnector>(const StoreConnection &)> connectorFor = buildConnector;
    // Signs in to the marketplace and answers its token.
    std::function<QCoro::Task<QString>(QString baseUrl, QString username, QString password)> marketplaceLogin;
    // The marketplace's site address.
    std::function<QString()> marketplaceUrl;
};

// "WooCommerce", "Shopify", "KORVANE": a store kind as the lists name it.
QString storeKindName(StorePlatform platform);

// The form's fields as typed for one store kind. The same boxes mean different things per kind
// (consumer key or seller name; consumer secret, access token or seller password).
struct StoreFields {
    QString name;
    QString url;
    QString key;
    QString secret;
    QString wpUser;
    QString wpPassword;

    friend bool operator==(const StoreFields &, const StoreFields &) = default;
};

// The fields of a saved connection as far as they can be shown again: every secret is left
// empty, whether or not it can be opened.
StoreFields editableFields(const StoreConnection &store);

struct StoreSaveRequest {
    StorePlatform platform = StorePlatform::woocommerce;
    StoreFields fields;
    // Set when the operator enters the secrets of this saved connection again: it keeps its id.
    std::optional<StoreConnection> replacing;
};

struct StoreSaveOutcome {
    bool saved = false;
    // The connection as stored.
    std::optional<StoreConnection> connection;
    // Why nothing was saved, for the operator; never holds a typed secret.
    QString problem;
};

// Asked when the store answers at another address than the one typed (from, to); true saves
// the connection with `to`.
using MovedAddressQuestion = std::function<QCoro::Task<bool>(QString from, QString to)>;

// Seals the secrets, has the store test them and saves the connection only when it accepted
// them; a moved address is saved only when `askMoved` says yes.
QCoro::Task<StoreSaveOutcome> testAndSaveStore(StoreSaveRequest request, StoreSetupPeers peers,
                                               std::shared_ptr<Catalogue> database, L10n l10n,
                                               MovedAddressQuestion askMoved);

enum class StoreSecretState {
    readable,
    // Sealed with a key this installation no longer has: the operator enters them again.
    enterAgain,
    // The key cannot be had now (the credential service does not answer); they are kept.
    waiting,
};

struct StoreSecretStates {
    QHash<QString, StoreSecretState> byStore;
    // Why the waiting ones wait, for the operator.
    QString waitingReason;

    StoreSecretState of(const QString &storeId) const { return byStore.value(storeId, StoreSecretState::readable); }
};

// Opens each connection's sealed secrets (loading the key, never making one) and tells which
// cannot be opened.
QCoro::Task<StoreSecretStates> checkStoreSecrets(QList<StoreConnection> stores, L10n l10n);

} // namespace qm
