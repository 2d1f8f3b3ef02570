/*
 * Builds the store setup form and drives the connection flow functions from it. redraw sets every
 * text, visibility and enabled state from _platform, _replacing, _busy and _status. showRows
 * rebuilds the saved-store list from _stores and _secretStates. The coroutines are static and take
 * the panel as a QPointer, checking it after awaits because the panel may be destroyed while they
 * wait. Saving and deleting invalidate the stores provider, and a change to that provider starts a
 * reload of the list.
 */
#include "features/stores/store_setup_panel.h"

#include "connectors/korvane_connector.h"
#include "core/api_error.h"
#include "core/async.h"
#include "core/platform_config.h"
#include "data/catalogue.h"
#include "providers/app_providers.h"
#include "theme/form_scroll_area.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_alert.h"
#include "theme/ws_icons.h"
#include "theme/ws_popup.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace {

// Button ids are indexes into this list: choosePlatform maps an id back through it, redraw maps
// _platform to an id with indexOf, and the first and last entries get the rounded ends.
const QList<StorePlatform> kKinds{StorePlatform::woocommerce, StorePlatform::shopify, StorePlatform::korvane};

// Signs in with a connector built for this call only and answers the token it returns; used when
// the panel's peers bring no login of their own.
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

// Icon and wrapping text side by side; their colours come only from present.
StoreStatusBanner::StoreStatusBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("storeStatusBanner"));
    // A plain QWidget paints a style-sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    _icon = new QLabel(this);
    row->addWidget(_icon, 0, Qt::AlignTop);
    _text = new QLabel(this);
    _text->setWordWrap(true);
    _text->setFont(wsFont(13, QFont::DemiBold));
    // Selectable so a failure's text can be copied.
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_text, 1);
}

void StoreStatusBanner::present(const QString &message, bool error)
{
    _error = error;
    // ARGB values: dark red on light red for an error, green on light green otherwise. The text
    // colour is also passed for the icon.
    const QColor text(error ? 0xFFD32F2F : 0xFF45A049);
    const QColor back(error ? 0xFFFFEBEE : 0xFFE8F5E9);
    // Scoped to the banner's object name, so the background does not spread to its child labels,
    // which take only the text colour.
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

// Short names for the kind buttons; lists use listName, where Woo reads WooCommerce.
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
    return storeKindName(platform);
}

// Example: a WooCommerce store labelled Main gives "Main (WooCommerce)".
QString StoreSetupPanel::choiceLabel(const StoreConnection &store)
{
    return store.label + QStringLiteral(" (") + listName(store.platform) + QLatin1Char(')');
}

StoreSetupPanel::StoreSetupPanel(AppRegistry &registry, StoreSetupPeers peers, QWidget *parent)
    : QWidget(parent), _registry(registry), _peers(std::move(peers))
{
    setObjectName(QStringLiteral("StoreSetupPanel"));
    // Peers not given fall back to signing in through KorvaneConnector and to PlatformConfig's
    // marketplace address; connectorFor already has a default in StoreSetupPeers.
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
    // Hidden until showRows finds at least one saved store.
    _rowsBox->hide();
    layout->addWidget(_rowsBox);

    // Shown while the secrets of a saved store are entered again.
    _replacingBar = new QFrame(form);
    _replacingBar->setObjectName(QStringLiteral("storeReplacingBar"));
    _replacingBar->setStyleSheet(QStringLiteral("QFrame#storeReplacingBar { background: #FFF8E1; border-radius: 10px; }"));
    auto *replacingRow = new QHBoxLayout(_replacingBar);
    replacingRow->setContentsMargins(12, 8, 8, 8);
    replacingRow->setSpacing(10);
    _replacingText = new QLabel(_replacingBar);
    _replacingText->setWordWrap(true);
    _replacingText->setFont(wsFont(13, QFont::DemiBold));
    replacingRow->addWidget(_replacingText, 1);
    auto *cancelReplacing = new QPushButton(_replacingBar);
    cancelReplacing->setObjectName(QStringLiteral("storeReplacingCancel"));
    cancelReplacing->setCursor(Qt::PointingHandCursor);
    // The button's text is set in redraw, which also disables it while a save runs.
    connect(cancelReplacing, &QPushButton::clicked, this, [this] { cancelSecretsAgain(); });
    replacingRow->addWidget(cancelReplacing, 0, Qt::AlignVCenter);
    _replacingBar->hide();
    layout->addWidget(_replacingBar);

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
        // With three kinds, Woo gets the left rounded corners, KORVANE the right ones and Shopify
        // none, so the buttons read as one segmented bar.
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
        // The buddy lets a label's mnemonic move focus to its box.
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
    // The click only starts the save; save itself returns at once while one is running.
    _saveButton->setAction([this] { runDetached(save(), QStringLiteral("store save")); });
    layout->addWidget(_saveButton);
    _scroll->setWidget(form);

    // Drawn once now, then again on each language change. Every change of the store list starts a
    // new reload, and the first reload starts here.
    redraw();
    _registry.listen(l10nProvider, this, [this] { redraw(); });
    _registry.listen(storesProvider, this, [this] { runDetached(reloadStores(this, _registry), QStringLiteral("store list")); });
    runDetached(reloadStores(this, _registry), QStringLiteral("store list"));
}

void StoreSetupPanel::choosePlatform(StorePlatform platform)
{
    // While a saved store's secrets are entered again, the kind is that store's.
    if (platform == _platform || _replacing) return;
    // The boxes are shared by the kinds: each kind's text stays with its kind.
    _drafts.insert(int(_platform), currentFields());
    // Example: text typed under Woo, then Shopify chosen: the Woo text waits in _drafts. Shopify's
    // own draft is taken out, or empty boxes if it has none. Choosing Woo again restores the Woo
    // text.
    _platform = platform;
    setFields(_drafts.take(int(platform)));
    // Clearing the status also redraws, which checks the new kind's button and shows only its
    // boxes.
    setStatus(std::nullopt, false);
}

StoreFields StoreSetupPanel::currentFields() const
{
    // Listed in the order of StoreFields' members, which the braces fill in turn.
    return {_name->text(), _url->text(), _key->text(), _secret->text(), _wpUser->text(), _wpPassword->text()};
}

void StoreSetupPanel::setFields(const StoreFields &fields)
{
    _name->setText(fields.name);
    _url->setText(fields.url);
    _key->setText(fields.key);
    _secret->setText(fields.secret);
    _wpUser->setText(fields.wpUser);
    _wpPassword->setText(fields.wpPassword);
}

void StoreSetupPanel::enterSecretsAgain(const QString &storeId)
{
    const auto found = std::find_if(_stores.begin(), _stores.end(), [&](const StoreConnection &s) { return s.id == storeId; });
    // Ignored while a save runs or when the id is no longer listed.
    if (found == _stores.end() || _busy) return;
    // Cleared first so choosePlatform's guard lets the kind switch to the store's; text of the
    // kind being left is kept as its draft.
    _replacing.reset();
    choosePlatform(found->platform);
    _replacing = *found;
    // Secrets and sealed values come back empty, so the operator types them again.
    setFields(editableFields(*found));
    // This redraw shows the replacing bar and locks the kind buttons.
    setStatus(std::nullopt, false);
    // The first empty box the store needs.
    QLineEdit *first = _key->isVisible() && _key->text().isEmpty() ? _key : _secret;
    // The key box is chosen only when it shows and is empty, which leaves the secret box for
    // Shopify and for stores whose key was kept.
    first->setFocus(Qt::OtherFocusReason);
    // Deferred to the event loop, so the scroll happens after this call has finished changing the
    // form.
    QTimer::singleShot(0, this, [this] { _scroll->reveal(_replacingBar); });
}

void StoreSetupPanel::cancelSecretsAgain()
{
    if (!_replacing || _busy) return;
    _replacing.reset();
    // All boxes are emptied, not restored from a draft; drafts of other kinds stay.
    setFields({});
    setStatus(std::nullopt, false);
}

std::optional<QString> StoreSetupPanel::replacingStoreId() const
{
    return _replacing ? std::optional<QString>(_replacing->id) : std::nullopt;
}

void StoreSetupPanel::setStatus(std::optional<QString> message, bool error)
{
    // Every status change, clearing it with nullopt included, redraws the whole panel.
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
    // Checks the button of _platform even when the change did not come from a click.
    _kinds->button(int(kKinds.indexOf(_platform)))->setChecked(true);
    // The kind is locked while a store's secrets are entered again and while a save runs.
    for (QAbstractButton *kind : _kinds->buttons()) kind->setEnabled(!_replacing && !_busy);
    _replacingBar->setVisible(_replacing.has_value());
    if (_replacing) {
        _replacingText->setText(l10n.t(QStringLiteral("store.reenter_hint"), {{QStringLiteral("name"), _replacing->label}}));
    }
    // The cancel button is found by its object name, as the panel keeps no member for it.
    _replacingBar->findChild<QPushButton *>(QStringLiteral("storeReplacingCancel"))->setText(l10n.t(QStringLiteral("store.reenter_cancel")));
    _replacingBar->findChild<QPushButton *>(QStringLiteral("storeReplacingCancel"))->setEnabled(!_busy);

    _nameLabel->setText(l10n.t(QStringLiteral("store.display_name")));
    // The placeholder is the kind name a store is saved under when the name box is left empty.
    _name->setPlaceholderText(listName(_platform));
    _urlLabel->setText(l10n.t(shopify ? QStringLiteral("store.url_shopify") : QStringLiteral("store.url_woo")));
    _url->setPlaceholderText(shopify ? QStringLiteral("my-store.myshopify.com") : QStringLiteral("https://"));
    // The marketplace's address comes from the peers, so it has no address box. Shopify has no key
    // box, and only WooCommerce shows the WordPress pair.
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
    // While busy the button shows the testing text and takes no clicks.
    _saveButton->setText(l10n.t(_busy ? QStringLiteral("store.testing") : QStringLiteral("store.test_save")));
    _saveButton->setEnabled(!_busy);
}

void StoreSetupPanel::showRows()
{
    // Later, not now: this may run inside a click on one of these rows.
    while (QLayoutItem *item = _rows->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            // Hidden at once so the row vanishes before its deferred deletion; delete item below
            // frees only the layout item.
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    for (const StoreConnection &store : std::as_const(_stores)) {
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
        line->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new QLabel(store.label, row);
        title->setFont(wsFont(14, QFont::Bold));
        texts->addWidget(title);
        auto *subtitle = new QLabel(listName(store.platform) + QStringLiteral(" · ") + store.baseUrl, row);
        subtitle->setFont(wsFont(12));
        subtitle->setProperty("wsSecondary", true);
        texts->addWidget(subtitle);
        // Only stores whose secrets are not readable get a note.
        if (QWidget *note = secretNote(store, row)) texts->addWidget(note);
        line->addLayout(texts, 1);
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("storeDelete"));
        remove->setCursor(Qt::PointingHandCursor);
        remove->setIconSize(QSize(20, 20));
        remove->setIcon(wsIcon(QStringLiteral("delete_outlined"), QColor(ws::error)));
        // The id is copied because store refers into _stores, which a reload replaces.
        const QString id = store.id;
        connect(remove, &QToolButton::clicked, this, [this, row, id] {
            // The row goes at once; the list is read again when the delete has landed.
            row->hide();
            // A re-entry for the store being removed is ended first, so the form does not keep
            // pointing at it.
            if (_replacing && _replacing->id == id) cancelSecretsAgain();
            // Started from the event loop after this click handler has returned; the reload that
            // follows rebuilds every row, this one included.
            QTimer::singleShot(0, this, [this, id] { runDetached(deleteStore(this, _registry, id), QStringLiteral("store delete")); });
        });
        line->addWidget(remove, 0, Qt::AlignTop);
        _rows->addWidget(row);
    }
    // With no stores the list and its divider are hidden together.
    _rowsBox->setVisible(!_stores.isEmpty());
    // Lets the scroll area take in the list's new height.
    _scroll->updateGeometry();
}

QWidget *StoreSetupPanel::secretNote(const StoreConnection &store, QWidget *parent)
{
    const StoreSecretState state = _secretStates.of(store.id);
    // Readable secrets need no note, so nothing is added to the row.
    if (state == StoreSecretState::readable) return nullptr;
    const L10n l10n = _registry.read(l10nProvider);
    const bool enterAgain = state == StoreSecretState::enterAgain;
    auto *note = new QWidget(parent);
    note->setObjectName(QStringLiteral("storeSecretNote"));
    auto *layout = new QVBoxLayout(note);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(6);
    auto *text = new QLabel(note);
    text->setObjectName(QStringLiteral("storeSecretNoteText"));
    text->setWordWrap(true);
    text->setFont(wsFont(12, QFont::DemiBold));
    // Red for secrets that must be entered again and orange for ones that wait. Only the first get
    // a button, and the waiting text carries the reason shared by all waiting stores.
    text->setStyleSheet(QStringLiteral("color: %1;").arg(enterAgain ? QStringLiteral("#C62828") : QStringLiteral("#E65100")));
    text->setText(enterAgain ? l10n.t(QStringLiteral("store.secrets_enter_again"))
                             : l10n.t(QStringLiteral("store.secrets_waiting"), {{QStringLiteral("reason"), _secretStates.waitingReason}}));
    layout->addWidget(text);
    if (enterAgain) {
        auto *button = new QPushButton(l10n.t(QStringLiteral("store.secrets_enter_button")), note);
        button->setObjectName(QStringLiteral("storeEnterSecrets"));
        button->setCursor(Qt::PointingHandCursor);
        const QString id = store.id;
        connect(button, &QPushButton::clicked, this, [this, id] { enterSecretsAgain(id); });
        layout->addWidget(button, 0, Qt::AlignLeft);
    }
    return note;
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
    // The panel may have been closed during the wait; the QPointer is then null.
    if (!self) co_return;
    self->_stores = stores;
    // Rows show at once with the secret states known so far; a store missing from them shows as
    // readable until the check below ends.
    self->showRows();
    // Then which of them can still open their secrets; the credential service may take a while.
    StoreSecretStates states;
    try {
        const L10n l10n = registry.read(l10nProvider);
        states = co_await checkStoreSecrets(stores, l10n);
    } catch (...) {
        co_return;
    }
    // Dropped when the panel is gone or when another reload put a different list in place during
    // the check.
    if (!self || self->_stores != stores) co_return;
    self->_secretStates = states;
    self->showRows();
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
    // Invalidated even on failure, so the reread list brings back a row hidden by a failed delete.
    registry.invalidate(storesProvider);
    // The error is shown only if the panel still exists.
    if (failure && self) {
        const L10n l10n = registry.read(l10nProvider);
        self->setStatus(l10n.t(QStringLiteral("store.err_generic")).replace(QStringLiteral("{error}"), formatApiError(failure, l10n)),
                        true);
    }
}

QCoro::Task<> StoreSetupPanel::save()
{
    if (_busy) co_return;
    // The work runs with a QPointer so it can notice the panel being destroyed at any await.
    co_await saveImpl(this, _registry, _peers);
}

QCoro::Task<> StoreSetupPanel::saveImpl(QPointer<StoreSetupPanel> self, AppRegistry &registry, StoreSetupPeers peers)
{
    // Set before the first await, so later clicks return at once; self is still valid here because
    // save calls this directly.
    self->_busy = true;
    self->setStatus(std::nullopt, false);
    // A snapshot of kind, boxes and the store being replaced; typing during the test does not
    // change what is saved.
    const StoreSaveRequest request{self->_platform, self->currentFields(), self->_replacing};
    const L10n l10n = registry.read(l10nProvider);

    StoreSaveOutcome outcome;
    try {
        const auto database = co_await registry.future(databaseProvider);
        AppRegistry *registryPointer = &registry;
        // Named, not a temporary of the awaited call: GCC 12 destroys such temporaries twice.
        const MovedAddressQuestion ask = [self, registryPointer](QString from, QString to) {
            return askMovedAddress(self, *registryPointer, std::move(from), std::move(to));
        };
        outcome = co_await testAndSaveStore(request, peers, database, l10n, ask);
    } catch (...) {
        // Reached when the database provider fails; testAndSaveStore reports its own failures in
        // outcome.problem.
        outcome.problem = l10n.t(QStringLiteral("store.err_generic")).replace(QStringLiteral("{error}"), formatApiError(std::current_exception(), l10n));
    }
    // Invalidated even when the panel is gone, so the list is reread with the new store.
    if (outcome.saved) registry.invalidate(storesProvider);

    if (!self) co_return;
    // Cleared before setStatus, whose redraw enables the kind and save buttons again.
    self->_busy = false;
    if (outcome.saved) {
        self->_replacing.reset();
        // After a save every kind's draft is dropped and the boxes emptied.
        self->_drafts.clear();
        self->setFields({});
        self->setStatus(l10n.t(QStringLiteral("store.saved")), false);
        QTimer::singleShot(0, self, [self] { self->_scroll->reveal(self->_banner); });
        co_return;
    }

    // A failure is shown twice: in the banner, scrolled into view, and in an alert with a single
    // OK button.
    self->setStatus(outcome.problem, true);
    QTimer::singleShot(0, self, [self] { self->_scroll->reveal(self->_banner); });
    runDetached(showWsAlert(self, l10n.t(QStringLiteral("store.err_title")), outcome.problem, l10n.t(QStringLiteral("ws.validation_ok"))),
                QStringLiteral("store error"));
}

QCoro::Task<bool> StoreSetupPanel::askMovedAddress(QPointer<StoreSetupPanel> self, AppRegistry &registry, QString from, QString to)
{
    // A panel already gone counts as no, so testAndSaveStore refuses the moved address.
    if (!self) co_return false;
    const L10n l10n = registry.read(l10nProvider);
    const L10nParams values{{QStringLiteral("from"), from}, {QStringLiteral("to"), to}};
    const bool yes = co_await showWsConfirm(self, l10n.t(QStringLiteral("store.moved_title")),
                                            l10n.t(QStringLiteral("store.moved_question"), values),
                                            l10n.t(QStringLiteral("store.moved_no")), l10n.t(QStringLiteral("store.moved_yes")),
                                            QStringLiteral("public_outlined"), QColor(ws::primary));
    // If the panel was destroyed while the question was open, the answer is no.
    co_return yes && self;
}

QCoro::Task<> showStoreSetupPopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    // Built with default peers, so it uses connectorFor's default, KorvaneConnector sign-in and
    // PlatformConfig's marketplace address.
    co_await showWsPopup(anchor, new StoreSetupPanel(registry), l10n.t(QStringLiteral("store.title")),
                         {.iconName = QStringLiteral("store_outlined"), .maxWidth = 560});
}

} // namespace qm
