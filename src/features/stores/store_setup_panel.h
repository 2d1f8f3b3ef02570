#pragma once

#include "connectors/store_connector.h"

#include <QCoro/QCoroTask>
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

// How the panel reaches the stores; tests give scripted ones.
struct StoreSetupPeers {
    std::function<std::unique_ptr<StoreConnector>(const StoreConnection &)> connectorFor = buildConnector;
    // Signs in to the marketplace and answers its token.
    std::function<QCoro::Task<QString>(QString baseUrl, QString username, QString password)> marketplaceLogin;
    // The marketplace's site address.
    std::function<QString()> marketplaceUrl;
};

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
// connection only after the store has accepted its credentials.
class StoreSetupPanel : public QWidget {
    Q_OBJECT
public:
    explicit StoreSetupPanel(AppRegistry &registry, StoreSetupPeers peers = {}, QWidget *parent = nullptr);

    // The test and save of the form; completes when it ends.
    QCoro::Task<> save();
    void choosePlatform(StorePlatform platform);
    StorePlatform platform() const { return _platform; }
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
    void showRows(const QList<StoreConnection> &stores);
    void setStatus(std::optional<QString> message, bool error);
    void redraw();

    AppRegistry &_registry;
    StoreSetupPeers _peers;
    StorePlatform _platform = StorePlatform::woocommerce;
    bool _busy = false;
    std::optional<QString> _status;
    bool _statusError = false;

    FormScrollArea *_scroll;
    QWidget *_rowsBox;
    QVBoxLayout *_rows;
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
