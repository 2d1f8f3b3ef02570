#include "app/app_main.h"

#include "app/quillmar_app.h"
#include "core/app_config.h"
#include "core/camera_hub.h"
#include "providers/app_providers.h"
#include "providers/app_registry.h"
#include "theme/workstation_theme.h"

#include <QApplication>
#include <QLocale>
#include <QMainWindow>

namespace qm {

QCoro::Task<QuillmarApp *> appMain(QMainWindow *window, PlatformFacilities facilities)
{
    // The interface language comes from the settings, not from the toolkit locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    co_await AppConfig::load(*facilities.packageInfo);

    // The registry ends after the window's widgets, which may still hold its entries.
    auto *registry = new AppRegistry;
    QObject::connect(window, &QObject::destroyed, registry, [registry] { delete registry; });
    if (facilities.launcher) registry->set(systemLauncherProvider, facilities.launcher);
    if (facilities.cameras) CameraHub::setBackend(facilities.cameras);

    applyWorkstationTheme(*qApp);
    window->setWindowTitle(QStringLiteral("Quillmar"));
    auto *root = new QuillmarApp(*registry, window);
    window->setCentralWidget(root);
    co_return root;
}

} // namespace qm
