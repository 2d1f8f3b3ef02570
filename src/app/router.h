#pragma once

#include "providers/app_registry.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

enum class RoutePage { login, workstation, productList, productEdit, queue };

// A location matched against the route table.
struct RouteMatch {
    QString location;   // the full location, path and query
    QString path;       // the matched path, without query
    QString pattern;    // the route pattern, e.g. "/products/:id"; empty when no route matches
    RoutePage page = RoutePage::workstation;
    bool inShell = true;
    QHash<QString, QString> pathParams;
    QUrlQuery query;
};

// The counter the router re-runs its redirect rule on: adding 1 is a refresh.
class RouterRefresh : public QObject {
    Q_OBJECT
public:
    int value() const { return _value; }
    void bump();

Q_SIGNALS:
    void changed();

private:
    int _value = 0;
};

using RedirectHook = std::function<std::optional<QString>(const RouteMatch &)>;

// Routes of the program: "/login" on its own, and the shell routes "/", "/products",
// "/products/new", "/products/:id" and "/queue".
class Router : public QObject {
    Q_OBJECT
public:
    explicit Router(RouterRefresh *refresh, QObject *parent = nullptr);

    // Evaluated before the router's own rules; its redirect wins.
    void setGuard(RedirectHook guard);

    void go(const QString &location);
    const RouteMatch &current() const { return _current; }
    QString location() const { return _current.location; }
    RouterRefresh *refresh() const { return _refresh; }

    static RouteMatch match(const QString &location);
    // The router's own rules: old page locations of the pop-up screens land on "/".
    static std::optional<QString> builtInRedirect(const QString &matchedPath);
    // Rail position shown as selected for a full location.
    static int railIndexFor(const QString &location);

Q_SIGNALS:
    void changed();

private:
    RouteMatch resolve(const QString &location) const;

    RouterRefresh *_refresh;
    RedirectHook _guard;
    RouteMatch _current;
};

// Created on first read; disposed with the registry.
extern const Provider<std::shared_ptr<Router>> routerProvider;

} // namespace qm
