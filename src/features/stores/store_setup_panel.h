#pragma once

#include "connectors/store_connector.h"
#include "features/stores/store_connection_flow.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace qm {

class AppRegistry;
class FormScrollArea;
class WsActionButton;

// The success or failure line of the store screen.
class StoreStatusBanner : public QWidget {
    Q_OBJECT
public:
    explicit StoreStatusBanner(QWidget *parent = nullptr);
    void present(const QString &message, bool error);
    QString message() const;
    bool isError() const { return _error; }

private:
    QLabel *_icon;
    QLabel *_text;
    bool _error = false;
};

// "Store connections": the saved stores with a delete button each, and a form that saves a new
// connection only after the store has accepted its credentials. Each store kind keeps its own
// draft of the form, so one kind's secret never shows in another kind's field. A saved store
// whose secrets can no longer be opened is marked, and its secrets can be entered again.
class StoreSetupPanel : public QWidget {
    Q_OBJECT
public:
    explicit StoreSetupPanel(AppRegistry &registry, StoreSetupPeers peers = {}, QWidget *parent = nullptr);

    // The test and save of the form; completes when it ends.
    QCoro::Task<> save();
    void choosePlatform(StorePlatform platform);
    StorePlatform platform() const { return _platform; }
    // Fills the form from a saved store, secrets empty, to enter its secrets again; saving then
    // replaces that store's secrets and keeps its id.
    void enterSecretsAgain(const QString &storeId);
    void cancelSecretsAgain();
    std::optional<QString> replacingStoreId() const;
    const StoreSecretStates &secretStates() const { return _secretStates; }
    bool isBusy() const { return _busy; }
    std::optional<QString> statusMessage() const { return _status; }
    bool statusIsError() const { return _statusError; }

    // Names of a store kind in the selector and in the list.
    static QString selectorName(StorePlatform platform);
    static QString listName(StorePlatform platform);
    // "Label (KORVANE)": how a saved store is named in the store drop-downs.
    static QString choiceLabel(const StoreConnection &store);

private:
    static QCoro::Task<> saveImpl(QPointer<StoreSetupPanel> self, AppRegistry &registry, StoreSetupPeers peers);
    static QCoro::Task<> reloadStores(QPointer<StoreSetupPanel> self, AppRegistry &registry);
    static QCoro::Task<> deleteStore(QPointer<StoreSetupPanel> self, AppRegistry &registry, QString id);
    static QCoro::Task<bool> askMovedAddress(QPointer<StoreSetupPanel> self, AppRegistry &registry, QString from, QString to);
    void showRows();
    QWidget *secretNote(const StoreConnection &store, QWidget *parent);
    StoreFields currentFields() const;
    void setFields(const StoreFields &fields);
    void setStatus(std::optional<QString> message, bool error);
    void redraw();

    AppRegistry &_registry;
    StoreSetupPeers _peers;
    StorePlatform _platform = StorePlatform::woocommerce;
    bool _busy = false;
    std::optional<QString> _status;
    bool _statusError = false;
    // The other kinds' drafts, by kind.
    QHash<int, StoreFields> _drafts;
    std::optional<StoreConnection> _replacing;
    QList<StoreConnection> _stores;
    StoreSecretStates _secretStates;

    FormScrollArea *_scroll;
    QWidget *_rowsBox;
    QVBoxLayout *_rows;
    QWidget *_replacingBar;
    QLabel *_replacingText;
    QButtonGroup *_kinds;
    QLabel *_nameLabel;
    QLineEdit *_name;
    QLabel *_urlLabel;
    QLineEdit *_url;
    QLabel *_keyLabel;
    QLineEdit *_key;
    QLabel *_secretLabel;
    QLineEdit *_secret;
    QLabel *_wpUserLabel;
    QLineEdit *_wpUser;
    QLabel *_wpPasswordLabel;
    QLineEdit *_wpPassword;
    QLabel *_wpHint;
    QLabel *_hint;
    StoreStatusBanner *_banner;
    WsActionButton *_saveButton;
};

QCoro::Task<> showStoreSetupPopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
