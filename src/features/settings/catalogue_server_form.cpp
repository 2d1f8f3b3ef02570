/*
 * Builds the form that chooses where the station's catalogue lives and runs its three actions:
 * Test, switch to a server, and switch back to the station's file. Each action runs as a detached
 * coroutine. It returns at once if isBusy(), sets _testing or _switching, calls refresh() and
 * awaits a copy of _choice. After the await it carries on only if a QPointer shows the form still
 * exists. refresh() is the one place that derives the status line, the button states and the
 * result line from _choice, the typed fields, the last check (_check with _checked) and _problem.
 * retranslate() sets the fixed texts and then calls it. showCatalogueServerPopup puts the form in
 * a pop-up that closes with a snack bar after a successful switch.
 */
#include "features/settings/catalogue_server_form.h"

#include "core/async.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "providers/app_providers.h"
#include "theme/flow_layout.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_popup.h"
#include "theme/ws_snack_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace qm {
namespace {

// Makes a small secondary-styled caption whose buddy is the given field, so the caption's shortcut
// focuses that field; its text is set later by the caller's retranslate().
QLabel *caption(QWidget *parent, QWidget *buddy)
{
    auto *label = new QLabel(parent);
    label->setFont(wsFont(12, QFont::DemiBold));
    label->setProperty("wsSecondary", true);
    label->setBuddy(buddy);
    return label;
}

// Makes a word-wrapping, mouse-selectable label with an object name and point size, used for the
// hint, status and result lines.
QLabel *wrapped(QWidget *parent, const char *name, int size)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setFont(wsFont(size));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// With no current server address the station now uses its file; otherwise the message names the
// address in its shown form.
QString switchedText(const L10n &l10n, const std::optional<CatalogueServerAddress> &now)
{
    if (!now) return l10n.t(QStringLiteral("settings.catalogue_switched_file"));
    return l10n.t(QStringLiteral("settings.catalogue_switched"), {{QStringLiteral("address"), now->shown()}});
}

} // namespace

// _choice is built from the registry, the station's stored server prefs and the limits a Test runs
// under; the header defaults those limits to empty.
CatalogueServerForm::CatalogueServerForm(AppRegistry &registry, pg::Limits testLimits, QWidget *parent)
    : QWidget(parent), _registry(registry), _choice(registry, CatalogueServerPrefs::station(), testLimits)
{
    setObjectName(QStringLiteral("CatalogueServerForm"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _hint = wrapped(this, "catalogueHint", 13);
    _hint->setProperty("wsSecondary", true);
    layout->addWidget(_hint);
    layout->addSpacing(8);
    _status = wrapped(this, "catalogueStatus", 14);
    layout->addWidget(_status);
    layout->addSpacing(12);

    _address = new QLineEdit(this);
    _address->setObjectName(QStringLiteral("catalogueAddress"));
    _address->setFont(wsFont(14));
    _addressCaption = caption(this, _address);
    layout->addWidget(_addressCaption);
    layout->addSpacing(5);
    layout->addWidget(_address);
    layout->addSpacing(12);

    // The echo mode keeps the password hidden on screen; a password typed inside the address is
    // moved here by test().
    _password = new QLineEdit(this);
    _password->setObjectName(QStringLiteral("cataloguePassword"));
    _password->setFont(wsFont(14));
    _password->setEchoMode(QLineEdit::Password);
    _passwordCaption = caption(this, _password);
    layout->addWidget(_passwordCaption);
    layout->addSpacing(5);
    layout->addWidget(_password);
    layout->addSpacing(14);

    auto *buttons = new QWidget(this);
    auto *row = new FlowLayout(buttons, 10);
    row->setContentsMargins(0, 0, 0, 0);
    // Button texts start empty: retranslate() sets the Use buttons, and refresh() sets Test
    // because its text flips between Test and Testing.
    _test = new WsActionButton(QString(), WsActionTone::blue, buttons);
    _test->setObjectName(QStringLiteral("catalogueTest"));
    _test->setIconName(QStringLiteral("link_outlined"));
    // The click only starts the coroutine; test() itself ignores clicks while a Test or switch is
    // under way.
    _test->setAction([this] { runDetached(test(), QStringLiteral("catalogue server test")); });
    row->addWidget(_test);
    _useServer = new WsActionButton(QString(), WsActionTone::green, buttons);
    _useServer->setObjectName(QStringLiteral("catalogueUseServer"));
    _useServer->setAction([this] { runDetached(useServer(), QStringLiteral("catalogue server switch")); });
    row->addWidget(_useServer);
    _useFile = new WsActionButton(QString(), WsActionTone::ghost, buttons);
    _useFile->setObjectName(QStringLiteral("catalogueUseFile"));
    _useFile->setAction([this] { runDetached(useFile(), QStringLiteral("catalogue file switch")); });
    row->addWidget(_useFile);
    layout->addWidget(buttons);
    layout->addSpacing(10);

    _result = wrapped(this, "catalogueResult", 14);
    _result->hide();
    layout->addWidget(_result);

    // Only a saved address prefills a field; the password field stays empty, and refresh() shows a
    // placeholder when a password is saved.
    if (const std::optional<CatalogueServerAddress> saved = _choice.saved()) _address->setText(saved->url);
    // Enter in a field tests; a passing Test is what "Use this server" asks for.
    for (QLineEdit *field : {_address, _password}) {
        // Any edit drops a switch problem and re-runs refresh(), which hides a Test outcome once
        // the text differs from what was tested.
        connect(field, &QLineEdit::textChanged, this, [this] {
            _problem.clear();
            refresh();
        });
        connect(field, &QLineEdit::returnPressed, this, [this] { runDetached(test(), QStringLiteral("catalogue server test")); });
    }
    // retranslate() ends in refresh(), so this first call also sets the initial status and button
    // states.
    retranslate();
    _registry.listen(l10nProvider, this, [this] { retranslate(); });
}

CatalogueChoice::Typed CatalogueServerForm::typed() const
{
    return CatalogueChoice::typed(_address->text(), _password->text());
}

QString CatalogueServerForm::resultText() const
{
    // Returns empty while the result line is hidden, so text left in the hidden label is never
    // reported.
    return _result->isHidden() ? QString() : _result->text();
}

// The ready and newer texts get both schema numbers, the one found on the server and
// Catalogue::kSchemaVersion. The failed case leaves the switch and gives the unreachable text,
// with a reason from serverFailureReason.
QString CatalogueServerForm::checkText(const CatalogueServerCheck &check) const
{
    const L10n l10n = _registry.read(l10nProvider);
    const L10nParams versions{{QStringLiteral("found"), QString::number(check.version)},
                              {QStringLiteral("known"), QString::number(Catalogue::kSchemaVersion)}};
    switch (check.outcome) {
    case CatalogueServerCheck::Outcome::ready: return l10n.t(QStringLiteral("settings.catalogue_ready"), versions);
    case CatalogueServerCheck::Outcome::empty: return l10n.t(QStringLiteral("settings.catalogue_empty"));
    case CatalogueServerCheck::Outcome::newer: return l10n.t(QStringLiteral("settings.catalogue_newer"), versions);
    case CatalogueServerCheck::Outcome::failed: break;
    }
    return l10n.t(QStringLiteral("app.server_unreachable"),
                  {{QStringLiteral("reason"), serverFailureReason(check.failure, l10n)}});
}

void CatalogueServerForm::showResult(const QString &text, Tone tone)
{
    // Indexed by int(tone), so the entries follow the Tone order plain, good, warning, bad; plain
    // adds no colour. An empty text hides the label.
    static const char *const colours[] = {"", "color: #2E7D32;", "color: #E65100;", "color: #F44336;"};
    _result->setText(text);
    _result->setStyleSheet(QString::fromLatin1(colours[int(tone)]));
    _result->setVisible(!text.isEmpty());
}

void CatalogueServerForm::refresh()
{
    const L10n l10n = _registry.read(l10nProvider);
    const std::optional<CatalogueServerAddress> current = _choice.current();
    // While the environment decides, the status names its address and both Use buttons stay
    // disabled whatever the fields hold.
    const bool environment = _choice.environmentDecides();
    if (environment) {
        _status->setText(l10n.t(QStringLiteral("settings.catalogue_env_note"), {{QStringLiteral("address"), current->shown()}}));
    } else if (current) {
        _status->setText(l10n.t(QStringLiteral("settings.catalogue_uses_server"), {{QStringLiteral("address"), current->shown()}}));
    } else {
        _status->setText(l10n.t(QStringLiteral("settings.catalogue_uses_file")));
    }
    const std::optional<CatalogueServerAddress> saved = _choice.saved();
    // The placeholder tells the operator that a saved password is kept, so an empty password field
    // does not read as no password.
    _password->setPlaceholderText(saved && saved->passwordSaved ? l10n.t(QStringLiteral("settings.catalogue_password_kept"))
                                                                : QString());

    const CatalogueChoice::Typed now = typed();
    // True only if a Test has finished and both fields still hold exactly the text it tested;
    // testing "host" and then typing "host2" makes it false, which hides the outcome and disables
    // "Use this server".
    const bool stillTheTested = _check && now.address == _checked.address && now.password == _checked.password;
    _test->setText(l10n.t(_testing ? QStringLiteral("settings.catalogue_testing") : QStringLiteral("settings.catalogue_test")));
    // Test needs a non-empty address; all three buttons stay disabled while a Test or switch is
    // under way.
    _test->setEnabled(!isBusy() && !now.address.isEmpty());
    _useServer->setEnabled(!isBusy() && !environment && stillTheTested && _check->passed());
    _useFile->setEnabled(!isBusy() && !environment && saved.has_value());

    // A switch problem outranks the Test outcome; it stays until a field is edited or a Test
    // starts.
    if (!_problem.isEmpty()) {
        showResult(_problem, Tone::bad);
    } else if (stillTheTested) {
        // A passing check shows as good; otherwise a newer outcome shows as a warning and any
        // other outcome as bad.
        const Tone tone = _check->passed() ? Tone::good
                          : _check->outcome == CatalogueServerCheck::Outcome::newer ? Tone::warning
                                                                                    : Tone::bad;
        showResult(checkText(*_check), tone);
    } else {
        // An outcome stands for the text it tested only.
        showResult({}, Tone::plain);
    }
}

void CatalogueServerForm::retranslate()
{
    const L10n l10n = _registry.read(l10nProvider);
    _hint->setText(l10n.t(QStringLiteral("settings.catalogue_hint")));
    _addressCaption->setText(l10n.t(QStringLiteral("settings.catalogue_address")));
    _address->setAccessibleName(_addressCaption->text());
    _address->setPlaceholderText(l10n.t(QStringLiteral("settings.catalogue_address_hint")));
    _passwordCaption->setText(l10n.t(QStringLiteral("settings.catalogue_password")));
    _password->setAccessibleName(_passwordCaption->text());
    _useServer->setText(l10n.t(QStringLiteral("settings.catalogue_use_server")));
    _useFile->setText(l10n.t(QStringLiteral("settings.catalogue_use_file")));
    refresh();
}

// Copies _choice before the first await, so the awaited call does not depend on the form's
// members.
QCoro::Task<> CatalogueServerForm::test()
{
    if (isBusy()) co_return;
    QPointer<CatalogueServerForm> self(this);
    CatalogueChoice choice = _choice;
    const CatalogueChoice::Typed asTyped = typed();
    // Nothing has been set yet, so an empty address just returns.
    if (asTyped.address.isEmpty()) co_return;
    // A password written in the address moves to the password field, where it is not shown.
    if (asTyped.address != _address->text()) {
        // With signals blocked, the rewrite does not run the textChanged handlers; the flags and
        // refresh() below are set up in one place instead.
        const QSignalBlocker addressQuiet(_address);
        const QSignalBlocker passwordQuiet(_password);
        _address->setText(asTyped.address);
        _password->setText(asTyped.password);
    }
    _testing = true;
    _problem.clear();
    refresh();
    // The fields stay editable during the await; _checked keeps the text as it was sent, so an
    // edit made meanwhile hides this outcome in refresh().
    const CatalogueServerCheck check = co_await choice.test(asTyped.address, asTyped.password);
    // If the form was destroyed while waiting, no member is touched.
    if (!self) co_return;
    _testing = false;
    _check = check;
    _checked = asTyped;
    refresh();
}

// Sends whatever the fields hold now; settleSwitch clears _switching and shows how the switch
// ended.
QCoro::Task<> CatalogueServerForm::useServer()
{
    if (isBusy()) co_return;
    CatalogueChoice choice = _choice;
    const CatalogueChoice::Typed asTyped = typed();
    _switching = true;
    refresh();
    // The switch task starts from the copied choice, and that same copy goes to settleSwitch so it
    // can read the result afterwards.
    co_await settleSwitch(choice.useServer(asTyped.address, asTyped.password), choice);
}

QCoro::Task<> CatalogueServerForm::useFile()
{
    if (isBusy()) co_return;
    CatalogueChoice choice = _choice;
    _switching = true;
    refresh();
    co_await settleSwitch(choice.useFile(), choice);
}

QCoro::Task<> CatalogueServerForm::settleSwitch(QCoro::Task<CatalogueSwitchOutcome> switching, CatalogueChoice choice)
{
    QPointer<CatalogueServerForm> self(this);
    // The registry pointer is taken before the await and used only after self has been checked.
    AppRegistry *registry = &_registry;
    const CatalogueSwitchOutcome outcome = co_await std::move(switching);
    if (!self) co_return;
    _switching = false;
    // A refused or failed switch keeps the fields as typed and shows outcome.problem until the
    // next edit or Test.
    if (!outcome.switched) {
        _problem = outcome.problem;
        refresh();
        co_return;
    }
    // The address is cleared only when the choice has no saved server after the switch; the
    // password and the old check are always dropped, because the check described the set-up before
    // the switch.
    if (!choice.saved()) _address->clear();
    _password->clear();
    _check.reset();
    refresh();
    // Listeners close the surrounding pop-up on this signal, both here and in the Settings panel.
    Q_EMIT switched(switchedText(registry->read(l10nProvider), choice.current()));
}

QCoro::Task<> showCatalogueServerPopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    auto *form = new CatalogueServerForm(registry);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(2, 2, 2, 4);
    layout->addWidget(form);
    QWidget *window = anchor->window();
    // The window is held as a QPointer so the snack bar is skipped if it is gone; content is the
    // connection's context, so the handler lives only as long as the pop-up's content.
    QObject::connect(form, &CatalogueServerForm::switched, content, [window = QPointer<QWidget>(window), content](const QString &message) {
        if (window) showSnackBar(window, message);
        closeWsPopupOf(content);
    });
    const WsPopupOptions options{.iconName = QStringLiteral("inventory_2_outlined"), .maxWidth = 560, .fitContent = true};
    const QString title = l10n.t(QStringLiteral("settings.section.catalogue"));
    // The coroutine ends when the pop-up closes, whether by a switch or by the operator.
    co_await showWsPopup(anchor, content, title, options);
}

} // namespace qm
