/*
 * Names the application, makes sure only one copy runs, and launches the asynchronous start-up.
 * claimSingleRun runs prepareApplication first, then claims the single-instance lock, which is
 * keyed by the preferences path. It has three outcomes: it keeps the lock and routes activation
 * requests to bringForward; it reports that the running copy took over; or it warns and refuses.
 * startQuillmar runs appMain as a detached coroutine, and any exception from it is logged and ends
 * the event loop with exit code 1.
 */
#include "app/app_entry.h"

#include "app/app_main.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/local_prefs.h"
#include "platform/single_instance.h"
#include "services/settings_service.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMessageBox>
#include <QMetaObject>

namespace qm {
namespace {

Q_LOGGING_CATEGORY(lcEntry, "quillmar.entry")

QCoro::Task<> start(QMainWindow *window, PlatformFacilities facilities)
{
    // Catches everything, so a failed start-up ends the program with code 1 rather than leaving a
    // window that never finishes starting.
    try {
        co_await appMain(window, std::move(facilities));
    } catch (...) {
        qCCritical(lcEntry).noquote() << "start-up failed:" << describeException(std::current_exception());
        // Queued, so that it also works before the event loop has started.
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
}

} // namespace

void prepareApplication()
{
    // Names the per-user folders (preferences, application data).
    QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
    // The version text comes from the QUILLMAR_VERSION compile definition.
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLMAR_VERSION));
}

SingleRun claimSingleRun(std::function<void()> bringForward)
{
    // Must come before PreferenceStore::defaultPath, because the application name decides the
    // folder that path lands in.
    prepareApplication();
    const QString preferences = PreferenceStore::defaultPath();
    // Parented to qApp: in the first case it must outlive this call to keep receiving activation
    // requests.
    auto *instance = new SingleInstance(SingleInstance::defaultFolder(preferences), SingleInstance::keyFor(preferences), qApp);
    switch (instance->claim()) {
    case SingleInstance::Claim::first:
        // bringForward runs on every later activation request, for as long as this copy runs.
        QObject::connect(instance, &SingleInstance::activationRequested, qApp, std::move(bringForward));
        return SingleRun::mine;
    case SingleInstance::Claim::handedOver:
        qCInfo(lcEntry) << "Quillmar is already running; its window was brought forward";
        delete instance;
        return SingleRun::handedOver;
    // Neither owner nor handed over: control drops to the warning below and the caller is told to
    // refuse.
    case SingleInstance::Claim::unanswered:
        break;
    }
    delete instance;
    // The preferences are not read here: the running copy owns them. The system's language it is.
    const L10n l10n(SettingsService::defaultLanguageFromSystem());
    QMessageBox::warning(nullptr, l10n.t(QStringLiteral("app.name")), l10n.t(QStringLiteral("app.already_running")));
    return SingleRun::refused;
}

void registerNativeFacilities(PlatformFacilities &facilities)
{
    registerGeneratedPlugins(facilities);
}

void startQuillmar(QMainWindow &window, PlatformFacilities facilities)
{
    // Returns at once; failures are handled inside start.
    runDetached(start(&window, std::move(facilities)), QStringLiteral("start-up"));
}

} // namespace qm
