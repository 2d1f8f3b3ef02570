/*
 * Matches locations against a fixed route table and applies redirects before publishing the
 * current route. go resolves a location: resolve matches it, then asks the guard and the built-in
 * rules for a redirect and matches the target again, up to eight hops. The provider installs a
 * sign-in guard and links signed-in-user changes to a RouterRefresh. A bump of that refresh makes
 * the router re-run go on its current location, so a sign-in or sign-out can move the route.
 */
#include "app/router.h"

#include "services/auth_service.h"

#include <QUrl>

namespace qm {

void RouterRefresh::bump()
{
    ++_value;
    Q_EMIT changed();
}

// The first route is matched directly, without guard or redirects; the provider's go("/") applies
// them afterwards.
Router::Router(RouterRefresh *refresh, QObject *parent) : QObject(parent), _refresh(refresh)
{
    _current = match(QStringLiteral("/"));
    connect(_refresh, &RouterRefresh::changed, this, [this] { go(_current.location); });
}

void Router::setGuard(RedirectHook guard)
{
    _guard = std::move(guard);
}

RouteMatch Router::match(const QString &location)
{
    // A missing leading slash is added only for parsing; m.location keeps the text as given. So
    // "queue" matches /queue with location "queue".
    const QUrl url(location.startsWith(QLatin1Char('/')) ? location : QLatin1Char('/') + location);
    RouteMatch m;
    m.location = location;
    m.path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
    m.query = QUrlQuery(url);

    const QStringList segments = m.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The query plays no part in matching: "/login?next=x" is still the login page, and it alone
    // is outside the shell.
    if (m.path == QLatin1String("/login")) {
        m.pattern = m.path;
        m.page = RoutePage::login;
        m.inShell = false;
    } else if (segments.isEmpty()) {
        m.pattern = QStringLiteral("/");
        m.page = RoutePage::workstation;
    } else if (segments.first() == QLatin1String("products") && segments.size() == 1) {
        m.pattern = QStringLiteral("/products");
        m.page = RoutePage::productList;
    } else if (segments.first() == QLatin1String("queue") && segments.size() == 1) {
        m.pattern = QStringLiteral("/queue");
        m.page = RoutePage::queue;
    } else if (segments.first() == QLatin1String("products") && segments.size() == 2) {
        m.page = RoutePage::productEdit;
        if (segments.at(1) == QLatin1String("new")) {
            m.pattern = QStringLiteral("/products/new");
        } else {
            m.pattern = QStringLiteral("/products/:id");
            m.pathParams.insert(QStringLiteral("id"), segments.at(1));
        }
    } else {
        // No route: the workstation is shown, the location is kept.
        m.page = RoutePage::workstation;
    }
    return m;
}

std::optional<QString> Router::builtInRedirect(const QString &matchedPath)
{
    if (matchedPath == QLatin1String("/stores")) return QStringLiteral("/");
    if (matchedPath == QLatin1String("/settings") || matchedPath.startsWith(QLatin1String("/devices/"))) {
        return QStringLiteral("/");
    }
    return std::nullopt;
}

// Examples: "/products/new" gives 1, "/queue?x=1" gives 2, while "/queue/x" and "/" give 0.
int Router::railIndexFor(const QString &location)
{
    if (location.startsWith(QLatin1String("/products"))) return 1;
    if (location == QLatin1String("/queue") || location.startsWith(QLatin1String("/queue?"))) return 2;
    return 0;
}

// The loop also stops when a target equals the current location. After eight hops, the last match
// is returned as is.
RouteMatch Router::resolve(const QString &location) const
{
    RouteMatch m = match(location);
    // A redirect target is matched again; a bounded number of hops guards against loops.
    for (int hop = 0; hop < 8; ++hop) {
        std::optional<QString> target;
        if (_guard) target = _guard(m);
        if (!target) target = builtInRedirect(m.path);
        if (!target || *target == m.location) break;
        m = match(*target);
    }
    return m;
}

void Router::go(const QString &location)
{
    const RouteMatch next = resolve(location);
    // A change of pattern alone also counts as a move, even when the location text is the same.
    const bool moved = next.location != _current.location || next.pattern != _current.pattern;
    _current = next;
    if (moved) Q_EMIT changed();
}

// The refresh is parented to the router, so it is destroyed with it.
const Provider<std::shared_ptr<Router>> routerProvider{
    "routerProvider", [](Ref &ref) {
        auto *refresh = new RouterRefresh;
        auto router = std::make_shared<Router>(refresh);
        refresh->setParent(router.get());
        AppRegistry *registry = &ref.registry();
        router->setGuard(
            [registry](const RouteMatch &m) { return signInRedirect(registry->read(authUserProvider), m.path); });
        // Every change of the signed-in-user state re-runs the redirect rule. Queued, because the
        // state may change while the router itself is reading it.
        registry->listen(authUserProvider, refresh, [refresh] {
            QMetaObject::invokeMethod(refresh, &RouterRefresh::bump, Qt::QueuedConnection);
        });
        router->go(QStringLiteral("/"));
        return router;
    }};

} // namespace qm
