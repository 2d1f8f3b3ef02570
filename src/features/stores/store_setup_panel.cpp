#include "features/stores/store_setup_panel.h"

#include "connectors/korvane_connector.h"
#include "core/api_error.h"
#include "core/async.h"
#include "core/platform_config.h"
#include "data/database.h"
#include "providers/app_providers.h"
#include "theme/form_scroll_area.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_alert.h"
#include "theme/ws_icons.h"
#include "theme/ws_popup.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace qm {

namespace {

const QList<StorePlatform> kKinds{StorePlatform::woocommerce, StorePlatform::shopify, StorePlatform::korvane};

QCoro::Task<QString> loginToMarketplace(QString baseUrl, QString username, QString password)
{
    KorvaneConnector connector(baseUrl, username, password);
    const QString token = co_await connector.login(username, password);
    co_return token;
}

QLabel *fieldLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(wsFont(13, QFont::DemiBold));
    return label;
}

QLineEdit *field(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setClearButtonEnabled(true);
    return edit;
}

} // namespace

StoreStatusBanner::StoreStatusBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("storeStatusBanner"));
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    _icon = new QLabel(this);
    row->addWidget(_icon, 0, Qt::AlignTop);
    _text = new QLabel(this);
    _text->setWordWrap(true);
    _text->setFont(wsFont(13, QFont::DemiBold));
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_text, 1);
}

void StoreStatusBanner::present(const QString &message, bool error)
{
    _error = error;
    const QColor text(error ? 0xFFD32F2F : 0xFF45A049);
    const QColor back(error ? 0xFFFFEBEE : 0xFFE8F5E9);
    setStyleSheet(QStringLiteral("#storeStatusBanner { background: %1; border-radius: 10px; } QLabel { color: %2; }")
                      .arg(back.name(), text.name()));
    _icon->setPixmap(wsIconPixmap(error ? QStringLiteral("error_filled") : QStringLiteral("check_circle_filled"), 20,
                                  text, devicePixelRatioF()));
    _text->setText(message);
}

QString StoreStatusBanner::message() const
{
    return _text->text();
}

QString StoreSetupPanel::selectorName(StorePlatform platform)
{
    switch (platform) {
    case StorePlatform::woocommerce: return QStringLiteral("Woo");
    case StorePlatform::shopify: return QStringLiteral("Shopify");
    case StorePlatform::korvane: return QStringLiteral("KORVANE");
    }
    return {};
}

QString StoreSetupPanel::listName(StorePlatform platform)
{
    switch (platform) {
    case StorePlatform::woocommerce: return QStringLiteral("WooCommerce");
    case StorePlatform::shopify: return QStringLiteral("Shopify");
    case StorePlatform::korvane: return QStringLiteral("KORVANE");
    }
    return {};
}

QString StoreSetupPanel::choiceLabel(const StoreConnection &store)
{
    return store.label + QStringLiteral(" (") + listName(store.platform) + QLatin1Char(')');
}

StoreSetupPanel::StoreSetupPanel(AppRegistry &registry, StoreSetupPeers peers, QWidget *parent)
    : QWidget(parent), _registry(registry), _peers(std::move(peers))
{
    setObjectName(QStringLiteral("StoreSetupPanel"));
    if (!_peers.marketplaceLogin) _peers.marketplaceLogin = loginToMarketplace;
    if (!_peers.marketplaceUrl) _peers.marketplaceUrl = [] { return PlatformConfig::marketplaceUrl().toString(); };

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = new FormScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(_scroll);

    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("storeForm"));
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(4, 0, 14, 4);
    layout->setSpacing(10);

    // The saved stores and the divider under them; both go when there is none.
    _rowsBox = new QWidget(form);
    auto *rowsBox = new QVBoxLayout(_rowsBox);
    rowsBox->setContentsMargins(0, 0, 0, 4);
    rowsBox->setSpacing(12);
    _rows = new QVBoxLayout;
    _rows->setSpacing(8);
    rowsBox->addLayout(_rows);
    auto *divider = new QFrame(_rowsBox);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #E0E0E0;"));
    rowsBox->addWidget(divider);
    _rowsBox->hide();
    layout->addWidget(_rowsBox);

    auto *segments = new QWidget(form);
    segments->setObjectName(QStringLiteral("storeKinds"));
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    _kinds = new QButtonGroup(this);
    _kinds->setExclusive(true);
    for (int i = 0; i < kKinds.size(); ++i) {
        auto *button = new QPushButton(selectorName(kKinds[i]), segments);
        button->setObjectName(QStringLiteral("storeKind_") + StorePlatformX::nameOf(kKinds[i]));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        const QString radius = i == 0 ? QStringLiteral("border-top-left-radius: 8px; border-bottom-left-radius: 8px;")
                               : i == kKinds.size() - 1
                                   ? QStringLiteral("border-top-right-radius: 8px; border-bottom-right-radius: 8px;")
                                   : QString();
        button->setStyleSheet(QStringLiteral("QPushButton { border-radius: 0; %1 padding: 8px 12px; font-weight: 600; }"
                                             "QPushButton:checked { background: #E3F2FD; color: #1976D2; border-color: #90CAF9; }")
                                  .arg(radius));
        _kinds->addButton(button, i);
        segmentRow->addWidget(button, 1);
    }
    connect(_kinds, &QButtonGroup::idClicked, this, [this](int id) { choosePlatform(kKinds.value(id)); });
    layout->addWidget(segments);

    _nameLabel = fieldLabel(form);
    _name = field(form, "storeDisplayName");
    _urlLabel = fieldLabel(form);
    _url = field(form, "storeBaseUrl");
    _keyLabel = fieldLabel(form);
    _key = field(form, "storeKey");
    _secretLabel = fieldLabel(form);
    _secret = field(form, "storeSecret");
    _secret->setEchoMode(QLineEdit::Password);
    _wpUserLabel = fieldLabel(form);
    _wpUser = field(form, "storeWpUser");
    _wpPasswordLabel = fieldLabel(form);
    _wpPassword = field(form, "storeWpPassword");
    _wpPassword->setEchoMode(QLineEdit::Password);
    for (auto [label, edit] : {std::pair{_nameLabel, _name}, std::pair{_urlLabel, _url}, std::pair{_keyLabel, _key},
                               std::pair{_secretLabel, _secret}, std::pair{_wpUserLabel, _wpUser},
                               std::pair{_wpPasswordLabel, _wpPassword}}) {
        layout->addWidget(label);
        layout->addWidget(edit);
        label->setBuddy(edit);
    }
    _wpHint = new QLabel(form);
    _hint = new QLabel(form);
    for (QLabel *hint : {_wpHint, _hint}) {
        hint->setWordWrap(true);
        hint->setFont(wsFont(12));
        hint->setProperty("wsSecondary", true);
        layout->addWidget(hint);
    }
    _hint->setObjectName(QStringLiteral("storeMarketplaceHint"));

    _banner = new StoreStatusBanner(form);
    layout->addWidget(_banner);

    _saveButton = new WsActionButton(QString(), WsActionTone::blue, form);
    _saveButton->setObjectName(QStringLiteral("storeTestSave"));
    _saveButton->setAction([this] { runDetached(save(), QStringLiteral("store save")); });
    layout->addWidget(_saveButton);
    _scroll->setWidget(form);

    redraw();
    _registry.listen(l10nProvider, this, [this] { redraw(); });
    _registry.listen(storesProvider, this, [this] { runDetached(reloadStores(this, _registry), QStringLiteral("store list")); });
    runDetached(reloadStores(this, _registry), QStringLiteral("store list"));
}

void StoreSetupPanel::choosePlatform(StorePlatform platform)
{
    if (platform == _platform) return;
    _platform = platform;
    // Fields keep their text; only the banner of the other kind goes.
    setStatus(std::nullopt, false);
    redraw();
}

void StoreSetupPanel::setStatus(std::optional<QString> message, bool error)
{
    _status = std::move(message);
    _statusError = error;
    redraw();
}

void StoreSetupPanel::redraw()
{
    const L10n l10n = _registry.read(l10nProvider);
    const bool woo = _platform == StorePlatform::woocommerce;
    const bool shopify = _platform == StorePlatform::shopify;
    const bool marketplace = _platform == StorePlatform::korvane;
    _kinds->button(int(kKinds.indexOf(_platform)))->setChecked(true);

    _nameLabel->setText(l10n.t(QStringLiteral("store.display_name")));
    _name->setPlaceholderText(listName(_platform));
    _urlLabel->setText(l10n.t(shopify ? QStringLiteral("store.url_shopify") : QStringLiteral("store.url_woo")));
    _url->setPlaceholderText(shopify ? QStringLiteral("my-store.myshopify.com") : QStringLiteral("https://"));
    _urlLabel->setVisible(!marketplace);
    _url->setVisible(!marketplace);
    _keyLabel->setText(l10n.t(marketplace ? QStringLiteral("store.key_korvane") : QStringLiteral("store.key_woo")));
    _key->setInputMethodHints(marketplace ? Qt::ImhEmailCharactersOnly : Qt::ImhNone);
    _keyLabel->setVisible(!shopify);
    _key->setVisible(!shopify);
    _secretLabel->setText(l10n.t(woo ? QStringLiteral("store.secret_woo")
                                     : shopify ? QStringLiteral("store.secret_shopify") : QStringLiteral("store.secret_korvane")));
    _wpUserLabel->setText(l10n.t(QStringLiteral("store.wp_user")));
    _wpPasswordLabel->setText(l10n.t(QStringLiteral("store.wp_app_password")));
    _wpHint->setText(l10n.t(QStringLiteral("store.wp_hint")));
    for (QWidget *w : std::initializer_list<QWidget *>{_wpUserLabel, _wpUser, _wpPasswordLabel, _wpPassword, _wpHint}) {
        w->setVisible(woo);
    }
    _hint->setText(l10n.t(QStringLiteral("store.korvane_hint")));
    _hint->setVisible(marketplace);

    _banner->setVisible(_status.has_value());
    if (_status) _banner->present(*_status, _statusError);
    _saveButton->setText(l10n.t(_busy ? QStringLiteral("store.testing") : QStringLiteral("store.test_save")));
    _saveButton->setEnabled(!_busy);
}

void StoreSetupPanel::showRows(const QList<StoreConnection> &stores)
{
    // Later, not now: this may run inside a click on one of these rows.
    while (QLayoutItem *item = _rows->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    for (const StoreConnection &store : stores) {
        auto *row = new QFrame(_rowsBox);
        row->setObjectName(QStringLiteral("storeRow"));
        row->setProperty("storeId", store.id);
        row->setStyleSheet(
            QStringLiteral("QFrame#storeRow { background: #FFFFFF; border: 1px solid #E0E0E0; border-radius: 10px; }"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(14, 10, 8, 10);
        line->setSpacing(10);
        auto *icon = new QLabel(row);
        icon->setPixmap(wsIconPixmap(QStringLiteral("storefront_outlined"), 22, QColor(ws::primary), devicePixelRatioF()));
        line->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new QLabel(store.label, row);
        title->setFont(wsFont(14, QFont::Bold));
        texts->addWidget(title);
        auto *subtitle = new QLabel(listName(store.platform) + QStringLiteral(" · ") + store.baseUrl, row);
        subtitle->setFont(wsFont(12));
        subtitle->setProperty("wsSecondary", true);
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("storeDelete"));
        remove->setCursor(Qt::PointingHandCursor);
        remove->setIconSize(QSize(20, 20));
        remove->setIcon(wsIcon(QStringLiteral("delete_outlined"), QColor(ws::error)));
        const QString id = store.id;
        connect(remove, &QToolButton::clicked, this, [this, row, id] {
            // The row goes at once; the list is read again when the delete has landed.
            row->hide();
            QTimer::singleShot(0, this, [this, id] { runDetached(deleteStore(this, _registry, id), QStringLiteral("store delete")); });
        });
        line->addWidget(remove);
        _rows->addWidget(row);
    }
    _rowsBox->setVisible(!stores.isEmpty());
    _scroll->updateGeometry();
}

QCoro::Task<> StoreSetupPanel::reloadStores(QPointer<StoreSetupPanel> self, AppRegistry &registry)
{
    QList<StoreConnection> stores;
    try {
        stores = co_await registry.future(storesProvider);
    } catch (...) {
        // The catalogue's own screen reports an unreadable database.
        co_return;
    }
    if (self) self->showRows(stores);
}

QCoro::Task<> StoreSetupPanel::deleteStore(QPointer<StoreSetupPanel> self, AppRegistry &registry, QString id)
{
    std::exception_ptr failure;
    try {
        const auto database = co_await registry.future(databaseProvider);
        co_await database->deleteStore(id);
    } catch (...) {
        failure = std::current_exception();
    }
    registry.invalidate(storesProvider);
    if (failure && self) {
        const L10n l10n = registry.read(l10nProvider);
        self->setStatus(l10n.t(QStringLiteral("store.err_generic")).replace(QStringLiteral("{error}"), formatApiError(failure, l10n)),
                        true);
    }
}

QCoro::Task<> StoreSetupPanel::save()
{
    if (_busy) co_return;
    co_await saveImpl(this, _registry, _peers);
}

QCoro::Task<> StoreSetupPanel::saveImpl(QPointer<StoreSetupPanel> self, AppRegistry &registry, StoreSetupPeers peers)
{
    self->_busy = true;
    self->setStatus(std::nullopt, false);

    const StorePlatform platform = self->_platform;
    const QString name = self->_name->text().trimmed();
    const QString url = self->_url->text().trimmed();
    const QString key = self->_key->text().trimmed();
    const QString secret = self->_secret->text().trimmed();
    const QString wpUser = self->_wpUser->text().trimmed();
    const QString wpPassword = self->_wpPassword->text().trimmed();

    QString stateFailure;
    std::exception_ptr failure;
    try {
        const QString baseUrl = platform == StorePlatform::korvane ? peers.marketplaceUrl() : url;
        QJsonObject credentials;
        if (platform == StorePlatform::korvane) {
            if (key.isEmpty() || secret.isEmpty()) {
                stateFailure = QStringLiteral("err_korvane_creds");
            } else {
                const QString token = co_await peers.marketplaceLogin(baseUrl, key, secret);
                credentials = {{QStringLiteral("username"), key}, {QStringLiteral("password"), secret},
                               {QStringLiteral("token"), token}};
            }
        } else if (platform == StorePlatform::woocommerce) {
            credentials = {{QStringLiteral("consumer_key"), key}, {QStringLiteral("consumer_secret"), secret}};
            if (!wpUser.isEmpty() && !wpPassword.isEmpty()) {
                credentials.insert(QStringLiteral("wp_username"), wpUser);
                credentials.insert(QStringLiteral("wp_app_password"), wpPassword);
            }
        } else {
            credentials = {{QStringLiteral("access_token"), secret}};
        }

        if (stateFailure.isEmpty()) {
            StoreConnection connection;
            connection.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            connection.platform = platform;
            connection.label = name.isEmpty() ? listName(platform) : name;
            connection.baseUrl = baseUrl;
            connection.credentialsJson = co_await sealStoreCredentials(credentials);
            connection.createdAt = QDateTime::currentMSecsSinceEpoch();

            const std::unique_ptr<StoreConnector> connector = peers.connectorFor(connection);
            const bool accepted = co_await connector->testConnection();
            if (!accepted) {
                stateFailure = QStringLiteral("err_test_failed");
            } else {
                const auto database = co_await registry.future(databaseProvider);
                co_await database->insertStore(connection);
                registry.invalidate(storesProvider);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (!self) co_return;
    self->_busy = false;
    const L10n l10n = registry.read(l10nProvider);
    if (!failure && stateFailure.isEmpty()) {
        for (QLineEdit *edit : {self->_name, self->_url, self->_key, self->_secret, self->_wpUser, self->_wpPassword}) {
            edit->clear();
        }
        self->setStatus(l10n.t(QStringLiteral("store.saved")), false);
        QTimer::singleShot(0, self, [self] { self->_scroll->reveal(self->_banner); });
        co_return;
    }

    QString message;
    if (stateFailure == QLatin1String("err_korvane_creds")) {
        message = l10n.t(QStringLiteral("store.err_korvane_creds"));
    } else if (stateFailure == QLatin1String("err_test_failed")) {
        message = l10n.t(QStringLiteral("store.err_test_failed"));
    } else {
        message = l10n.t(QStringLiteral("store.err_generic")).replace(QStringLiteral("{error}"), formatApiError(failure, l10n));
    }
    self->setStatus(message, true);
    QTimer::singleShot(0, self, [self] { self->_scroll->reveal(self->_banner); });
    runDetached(showWsAlert(self, l10n.t(QStringLiteral("store.err_title")), message, l10n.t(QStringLiteral("ws.validation_ok"))),
                QStringLiteral("store error"));
}

QCoro::Task<> showStoreSetupPopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    co_await showWsPopup(anchor, new StoreSetupPanel(registry), l10n.t(QStringLiteral("store.title")),
                         {.iconName = QStringLiteral("store_outlined"), .maxWidth = 560});
}

} // namespace qm
