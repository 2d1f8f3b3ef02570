#include "app/app_entry.h"

#include "app/app_main.h"
#include "core/async.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMetaObject>

namespace qm {
namespace {

Q_LOGGING_CATEGORY(lcEntry, "quillmar.entry")

QCoro::Task<> start(QMainWindow *window, PlatformFacilities facilities)
{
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
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLMAR_VERSION));
}

void registerNativeFacilities(PlatformFacilities &facilities)
{
    registerGeneratedPlugins(facilities);
}

void startQuillmar(QMainWindow &window, PlatformFacilities facilities)
{
    runDetached(start(&window, std::move(facilities)), QStringLiteral("start-up"));
}

} // namespace qm
