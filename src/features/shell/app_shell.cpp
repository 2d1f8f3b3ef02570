/*
 * Builds the signed-in window: a stacked page host with the navigation rail beside it, plus the
 * account footer and scale lamp placed in the rail's slots. Rail clicks reach activate, which
 * either changes the router location or opens a popup panel. Router changes come back through
 * syncSelection, so the highlighted item follows the router's location rather than the click
 * itself. The queue badge is redrawn on each queue change and each language change. The first show
 * of each shell schedules one delayed update check.
 */
#include "features/shell/app_shell.h"

#include "app/router.h"
#include "core/async.h"
#include "features/auth/account_footer.h"
#include "features/barcode/barcode_print_panel.h"
#include "features/devices/camera_settings_panel.h"
#include "features/devices/scale_device_panel.h"
#include "features/queue/queue_texts.h"
#include "providers/app_providers.h"
#include "services/publish_queue.h"
#include "features/settings/about_panel.h"
#include "features/settings/settings_panel.h"
#include "features/shell/nav_rail.h"
#include "features/shell/scale_lamp.h"
#include "features/stores/store_setup_panel.h"
#include "features/update/update_dialog.h"

#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QStackedLayout>

namespace qm {

namespace {

// Waits 800 ms, then gives up if the shell was deleted meanwhile (the QPointer becomes null) or is
// hidden. The registry pointer is used only after that check.
QCoro::Task<> startupUpdateCheck(QPointer<AppShell> shell, AppRegistry *registry)
{
    using namespace std::chrono_literals;
    co_await QCoro::sleepFor(800ms);
    if (!shell || !shell->isVisible()) co_return;
    co_await maybePromptAppUpdate(shell, *registry);
}

} // namespace

AppShell::AppShell(AppRegistry &registry, QWidget *parent)
    : QWidget(parent), _registry(registry), _router(registry.read(routerProvider))
{
    setObjectName(QStringLiteral("AppShell"));
    // Transparent, so the backdrop shows around the page and the rail.
    setAttribute(Qt::WA_TranslucentBackground);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 8, 8);
    layout->setSpacing(8);

    // The page host gets stretch 1, so the page takes all width the rail does not use.
    auto *pageHost = new QWidget(this);
    pageHost->setObjectName(QStringLiteral("shellPageHost"));
    _pageStack = new QStackedLayout(pageHost);
    _pageStack->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageHost, 1);

    _rail = new NavRail(registry, this);
    _rail->footerSlot()->layout()->addWidget(new AccountFooter(registry, _rail->footerSlot()));
    auto *lamp = new ScaleLamp(10, true, _rail->statusSlot());
    lamp->setObjectName(QStringLiteral("scaleLamp"));
    _rail->statusSlot()->layout()->addWidget(lamp);
    _rail->statusSlot()->layout()->setAlignment(lamp, Qt::AlignHCenter);
    lamp->followScale(registry);
    layout->addWidget(_rail);
    // The rail sends the item's index, in the order of NavRail::items().
    connect(_rail, &NavRail::itemActivated, this, &AppShell::activate);

    connect(_router.get(), &Router::changed, this, &AppShell::syncSelection);
    // Called once here so the highlight matches the router's current location rather than the
    // rail's default first item.
    syncSelection();

    _queue = registry.read(publishQueueProvider);
    connect(_queue.get(), &PublishQueue::changed, this, &AppShell::showQueueBadge);
    // The tooltip and description are translated, so a language change rebuilds them even when the
    // queue is unchanged.
    registry.listen(l10nProvider, this, [this] { showQueueBadge(); });
    showQueueBadge();
}

void AppShell::showQueueBadge()
{
    NavRailItem *item = _rail->item(kQueueItem);
    const QueueSummary summary = _queue->summary();
    // The badge takes the alert colour only when some entries need attention (attention > 0).
    item->setBadge(QueueText::badgeText(summary), summary.attention > 0);
    const L10n l10n = _registry.read(l10nProvider);
    const QString label = l10n.t(QStringLiteral("nav.queue"));
    const QString counts = QueueText::badgeToolTip(summary, l10n);
    // Gives "label: counts", or just the label when there is nothing to count.
    item->setToolTip(counts.isEmpty() ? label : label + QStringLiteral(": ") + counts);
    item->setAccessibleDescription(counts);
}

void AppShell::setPage(QWidget *page)
{
    // `_page` is a QPointer, so a page deleted elsewhere reads as null and is skipped. The old
    // page is taken out of the layout at once, but deleteLater defers its deletion to the event
    // loop.
    if (_page) {
        _pageStack->removeWidget(_page);
        _page->deleteLater();
    }
    _page = page;
    if (_page) {
        _pageStack->addWidget(_page);
        _pageStack->setCurrentWidget(_page);
    }
}

void AppShell::syncSelection()
{
    _rail->setSelectedIndex(Router::railIndexFor(_router->location()));
}

void AppShell::activate(int index)
{
    // Indices follow NavRail::items(). Indices 0–2 change the location, and the router's `changed`
    // signal then moves the highlight. Indices 3–8 open popups that run detached and leave the
    // highlight as it was. Unknown indices are ignored.
    switch (index) {
    case 0: _router->go(QStringLiteral("/")); break;
    case 1: _router->go(QStringLiteral("/products")); break;
    case 2: _router->go(QStringLiteral("/queue")); break;
    case 3: runDetached(showBarcodePrintPopup(this, _registry), QStringLiteral("barcode panel")); break;
    case 4: runDetached(showStoreSetupPopup(this, _registry), QStringLiteral("store panel")); break;
    case 5: runDetached(showScaleDevicePopup(this, _registry), QStringLiteral("scale panel")); break;
    case 6: runDetached(showCameraSettingsPopup(this, _registry), QStringLiteral("camera panel")); break;
    case 7: runDetached(showSettingsPopup(this, _registry), QStringLiteral("settings panel")); break;
    case 8: runDetached(showAboutPopup(this, _registry), QStringLiteral("about panel")); break;
    default: break;
    }
}

void AppShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events repeat after hiding or restoring, so the flag limits the check to the first one.
    if (_updateCheckScheduled) return;
    _updateCheckScheduled = true;
    runDetached(startupUpdateCheck(this, &_registry), QStringLiteral("start-up update check"));
}

} // namespace qm
