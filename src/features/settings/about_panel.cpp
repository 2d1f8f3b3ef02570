/*
 * Fills the About popup with the app name, version, description, an update-check button and a
 * website link, and reads all texts again from L10n when the language changes. The button starts
 * the checkForUpdates coroutine. It calls setChecking to swap the icon for a spinner turned by
 * _spin and to block a second run, then reports the result with a snack bar or the update dialog.
 * showAboutPopup wraps a new panel in a popup.
 */
#include "features/settings/about_panel.h"

#include "core/app_config.h"
#include "core/async.h"
#include "core/platform_config.h"
#include "features/update/update_dialog.h"
#include "providers/app_providers.h"
#include "services/update_service.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"
#include "theme/ws_popup.h"
#include "theme/ws_snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

AboutPanel::AboutPanel(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("AboutPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(14);

    auto *head = new QHBoxLayout;
    head->setSpacing(14);
    auto *logo = new QLabel(this);
    // Rendered at the widget's device pixel ratio, so the logo stays sharp on high-density
    // screens.
    logo->setPixmap(wsIconPixmap(QStringLiteral("storefront_filled"), 44, QColor(ws::backdropEnd), devicePixelRatioF()));
    head->addWidget(logo, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    _name = new QLabel(this);
    _name->setObjectName(QStringLiteral("aboutName"));
    _name->setFont(wsFont(22, QFont::Black));
    _version = new QLabel(this);
    _version->setObjectName(QStringLiteral("aboutVersion"));
    _version->setProperty("wsSecondary", true);
    // Lets the version text be selected and copied.
    _version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles->addWidget(_name);
    titles->addWidget(_version);
    head->addLayout(titles, 1);
    layout->addLayout(head);

    _description = new QLabel(this);
    _description->setObjectName(QStringLiteral("aboutDescription"));
    _description->setWordWrap(true);
    _description->setFont(wsFont(14));
    layout->addWidget(_description);

    auto *links = new QHBoxLayout;
    links->setSpacing(4);
    _check = new QPushButton(this);
    _check->setObjectName(QStringLiteral("aboutCheckUpdates"));
    _check->setProperty("wsTextButton", true);
    _check->setCursor(Qt::PointingHandCursor);
    _check->setIconSize(QSize(16, 16));
    _check->setIcon(wsIcon(QStringLiteral("update_outlined"), QColor(ws::primary)));
    connect(_check, &QPushButton::clicked, this,
            [this] { runDetached(checkForUpdates(), QStringLiteral("update check")); });
    links->addWidget(_check);
    _website = new QPushButton(this);
    _website->setObjectName(QStringLiteral("aboutWebsite"));
    _website->setProperty("wsTextButton", true);
    _website->setCursor(Qt::PointingHandCursor);
    _website->setIconSize(QSize(16, 16));
    _website->setIcon(wsIcon(QStringLiteral("public_outlined"), QColor(ws::primary)));
    connect(_website, &QPushButton::clicked, this, [this] {
        // Failures are not worth a message: the address is on the button.
        _registry.read(systemLauncherProvider)->open(PlatformConfig::websiteUrl().toString());
    });
    links->addWidget(_website);
    links->addStretch(1);
    layout->addLayout(links);

    // Ticks of 40 ms that add 18 degrees each turn the spinner once every 20 ticks, which is 800
    // ms.
    _spin.setInterval(40);
    connect(&_spin, &QTimer::timeout, this, [this] {
        // fmod keeps the angle within 0..360.
        _spinAngle = std::fmod(_spinAngle + 18, 360);
        _check->setIcon(QIcon(wsSpinnerPixmap(16, _spinAngle, QColor(ws::primary), devicePixelRatioF())));
    });

    retranslate();
    _registry.listen(l10nProvider, this, [this] { retranslate(); });
}

void AboutPanel::setChecking(bool checking)
{
    _checking = checking;
    // The button is disabled during a check, and checkForUpdates also returns early on _checking,
    // so only one check runs at a time.
    _check->setEnabled(!checking);
    if (checking) {
        _spin.start();
        _check->setIcon(QIcon(wsSpinnerPixmap(16, _spinAngle, QColor(ws::primary), devicePixelRatioF())));
    } else {
        _spin.stop();
        _check->setIcon(wsIcon(QStringLiteral("update_outlined"), QColor(ws::primary)));
    }
}

QCoro::Task<> AboutPanel::checkForUpdates()
{
    if (_checking) co_return;
    // The panel may be closed during an await; self becomes null then, and registry is held as a
    // reference so later steps do not go through this.
    QPointer<AboutPanel> self(this);
    AppRegistry &registry = _registry;
    setChecking(true);
    try {
        const std::shared_ptr<UpdateService> service = registry.read(updateServiceProvider);
        // A postponed version is offered again when the operator asks.
        service->clearSkippedVersion();
        const std::optional<AppUpdateInfo> info = co_await service->checkForUpdate(registry.read(l10nProvider).language());
        // The panel is gone, so there is nothing left to report to.
        if (!self) co_return;
        const L10n l10n = registry.read(l10nProvider);
        // No info means the check itself failed; info without an update means the app is up to
        // date.
        if (!info) {
            showSnackBar(this, l10n.t(QStringLiteral("update.check_fail")));
        } else if (info->updateAvailable) {
            // The dialog is awaited, so the spinner keeps turning until the dialog closes.
            co_await showAppUpdateDialog(this, registry, *info);
        } else {
            showSnackBar(this, l10n.t(QStringLiteral("update.uptodate")));
        }
    } catch (...) {
        // Any exception ends in the same failure message, shown only while the panel still exists.
        if (self) showSnackBar(this, _registry.read(l10nProvider).t(QStringLiteral("update.check_fail")));
    }
    // Reached after every outcome while the panel exists; the returns taken after self became null
    // skip it.
    if (self) setChecking(false);
}

void AboutPanel::retranslate()
{
    const L10n l10n = _registry.read(l10nProvider);
    _name->setText(l10n.t(QStringLiteral("app.name")));
    _version->setText(l10n.t(QStringLiteral("about.version"), {{QStringLiteral("version"), AppConfig::version()}}));
    _description->setText(l10n.t(QStringLiteral("about.description")));
    _check->setText(l10n.t(QStringLiteral("update.check")));
    // The button shows the website address itself; the translated text goes into the tooltip.
    _website->setText(PlatformConfig::websiteUrl().toString());
    _website->setToolTip(l10n.t(QStringLiteral("about.open")));
}

QCoro::Task<> showAboutPopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    // The panel gets no parent here; it is passed straight to showWsPopup, with a 480-pixel width
    // cap.
    co_await showWsPopup(anchor, new AboutPanel(registry), l10n.t(QStringLiteral("about.title")),
                         {.iconName = QStringLiteral("info_outlined"), .maxWidth = 480, .fitContent = true});
}

} // namespace qm
