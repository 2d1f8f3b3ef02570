#pragma once

#include "features/shell/app_shell.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace qm {

class AppRegistry;
class Router;
class StartupErrorScreen;
class WorkstationBackdrop;
struct RouteMatch;

// The root of everything drawn in the window: the backdrop holding the routed page, with the
// shell around the shell routes.
class QuillmarApp : public QWidget {
    Q_OBJECT
public:
    explicit QuillmarApp(AppRegistry &registry, QWidget *parent = nullptr);

    AppShell *shell() const { return _shell; }
    // The page of the current route.
    QWidget *currentPage() const;
    WorkstationBackdrop *backdrop() const { return _backdrop; }

private:
    void showRoute();
    // The start screen instead of the route while the catalogue cannot be used or its server is
    // being connected to.
    bool showDatabaseFailure();
    StartupErrorScreen *startupScreen();
    QWidget *buildPage(const RouteMatch &match);
    void buildPageAfterFirstPaint();

    AppRegistry &_registry;
    std::shared_ptr<Router> _router;
    WorkstationBackdrop *_backdrop;
    QPointer<AppShell> _shell;
    QPointer<QWidget> _outsidePage;
    QString _shownLocation;
};

} // namespace qm
