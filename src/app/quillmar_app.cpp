#include "app/quillmar_app.h"

#include "app/router.h"
#include "core/api_error.h"
#include "core/async.h"
#include "data/catalogue.h"
#include "features/settings/catalogue_server_form.h"
#include "features/shell/startup_error_screen.h"
#include "providers/app_providers.h"
#include "services/catalogue_server.h"
#include "features/auth/login_screen.h"
#include "features/products/product_edit_screen.h"
#include "features/products/product_list_screen.h"
#include "features/queue/queue_screen.h"
#include "features/shell/app_shell.h"
#include "features/workstation/workstation_screen.h"
#include "theme/workstation_backdrop.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace qm {

QuillmarApp::QuillmarApp(AppRegistry &registry, QWidget *parent)
    : QWidget(parent), _registry(registry), _router(registry.read(routerProvider))
{
    setObjectName(QStringLiteral("QuillmarApp"));
    setWindowTitle(QStringLiteral("Quillmar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _backdrop = new WorkstationBackdrop(this);
    layout->addWidget(_backdrop);
    connect(_router.get(), &Router::changed, this, &QuillmarApp::showRoute);
    _registry.listen(databaseProvider, this, [this] { showRoute(); });
    showRoute();
}

QWidget *QuillmarApp::currentPage() const
{
    if (_shell) return _shell->page();
    return _outsidePage;
}

QWidget *QuillmarApp::buildPage(const RouteMatch &match)
{
    switch (match.page) {
    case RoutePage::login: return new LoginScreen(_registry);
    case RoutePage::productList: return new ProductListScreen(_registry);
    case RoutePage::queue: return new QueueScreen(_registry);
    case RoutePage::productEdit: {
        std::optional<QString> id;
        if (match.pathParams.contains(QStringLiteral("id"))) id = match.pathParams.value(QStringLiteral("id"));
        return new ProductEditScreen(_registry, id);
    }
    case RoutePage::workstation: break;
    }
    std::optional<QString> id;
    if (match.query.hasQueryItem(QStringLiteral("id"))) id = match.query.queryItemValue(QStringLiteral("id"));
    return new WorkstationScreen(_registry, id);
}

StartupErrorScreen *QuillmarApp::startupScreen()
{
    if (auto *screen = qobject_cast<StartupErrorScreen *>(_outsidePage.data())) return screen;
    _shell = nullptr;
    auto *screen = new StartupErrorScreen;
    connect(screen, &StartupErrorScreen::retryRequested, this, [this, screen] {
        screen->showRetrying(_registry.read(l10nProvider).t(QStringLiteral("app.retrying")));
        // Opening waits up to two seconds for a lock: the busy button is painted first.
        screen->repaint();
        QTimer::singleShot(0, this, [this] { _registry.invalidate(databaseProvider); });
    });
    // Accounts live in the catalogue: choosing another one needs no sign-in.
    connect(screen, &StartupErrorScreen::changeCatalogueRequested, this, [this, screen] {
        runDetached(showCatalogueServerPopup(screen, _registry), QStringLiteral("catalogue choice"));
    });
    _outsidePage = screen;
    _backdrop->setPage(screen);
    return screen;
}

bool QuillmarApp::showDatabaseFailure()
{
    const auto database = _registry.read(databaseProvider);
    const L10n l10n = _registry.read(l10nProvider);
    if (database.isLoading()) {
        // A retry keeps its screen until it ends.
        auto *retrying = qobject_cast<StartupErrorScreen *>(_outsidePage.data());
        if (retrying && retrying->isRetrying()) return true;
        // Connecting to a server may take seconds; nothing that needs the catalogue shows meanwhile.
        const std::optional<CatalogueServerAddress> server = CatalogueServerPrefs::station().current();
        if (!server) return false;
        StartupErrorScreen *screen = startupScreen();
        screen->showWaiting(l10n.t(QStringLiteral("app.name")), l10n.t(QStringLiteral("app.server_connecting")),
                            l10n.t(QStringLiteral("app.server_address"), {{QStringLiteral("address"), server->shown()}}),
                            l10n.t(QStringLiteral("app.retrying")), l10n.t(QStringLiteral("app.server_change")));
        _shownLocation.clear();
        return true;
    }
    if (!database.hasError()) return false;
    // Nothing else is shown: every page needs the catalogue.
    StartupErrorScreen *screen = startupScreen();
    screen->setMessage(l10n.t(QStringLiteral("app.name")), catalogueFailureText(database.error(), l10n),
                       catalogueFailureDetail(database.error(), l10n, catalogueFilePath()),
                       l10n.t(QStringLiteral("app.retry")), l10n.t(QStringLiteral("app.server_change")));
    _shownLocation.clear();
    return true;
}

namespace {

// Runs `then` once, right after `widget` has painted for the first time.
class FirstPaintWatcher : public QObject {
public:
    FirstPaintWatcher(QWidget *widget, std::function<void()> then) : QObject(widget), _then(std::move(then))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                _then();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> _then;
};

} // namespace

void QuillmarApp::buildPageAfterFirstPaint()
{
    new FirstPaintWatcher(_shell, [this] {
        // A route change may have put a page there already.
        if (!_shell || _shell->page()) return;
        const RouteMatch &match = _router->current();
        if (match.inShell) _shell->setPage(buildPage(match));
    });
}

void QuillmarApp::showRoute()
{
    if (showDatabaseFailure()) return;
    const RouteMatch &match = _router->current();
    if (match.location == _shownLocation && currentPage()) return;
    _shownLocation = match.location;

    // A new "id" for the workstation on screen loads that product into it.
    if (match.page == RoutePage::workstation && match.inShell && _shell) {
        if (auto *workstation = qobject_cast<WorkstationScreen *>(_shell->page())) {
            std::optional<QString> id;
            if (match.query.hasQueryItem(QStringLiteral("id"))) id = match.query.queryItemValue(QStringLiteral("id"));
            workstation->setRouteId(id);
            return;
        }
    }
    if (match.inShell) {
        if (!_shell) {
            // Someone is signed in and the catalogue is open: the publish queue continues where it
            // stopped (starting twice does nothing).
            runDetached(_registry.read(publishQueueProvider)->start(), QStringLiteral("publish queue start"));
            _shell = new AppShell(_registry);
            _outsidePage = nullptr;
            _backdrop->setPage(_shell);
            if (window()->isVisible()) {
                // A new shell paints its frame first and builds the page in the following frame:
                // the workstation takes longer to build than the rest of the start together.
                buildPageAfterFirstPaint();
                return;
            }
        }
        _shell->setPage(buildPage(match));
    } else {
        // Leaving the shell destroys it; coming back creates a new one.
        _shell = nullptr;
        _outsidePage = buildPage(match);
        _backdrop->setPage(_outsidePage);
    }
}

} // namespace qm
