/*
 * Defines the application's named providers, whose lambdas build services, settings and catalogue
 * data inside a registry. They depend on one another through Ref, by watch, read or watchFuture.
 * databaseProvider opens either a catalogue server or a local SQLite file. It also installs the
 * check that decides whether sealed secrets exist. The products and stores providers await that
 * catalogue and query it. The publish queue reaches the catalogue and localized strings through
 * the registry pointer and follows the uploads-per-store setting.
 */
#include "providers/app_providers.h"

#include "core/credential_vault.h"
#include "core/local_prefs.h"
#include "services/catalogue_server.h"
#include "services/device_service.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace qm {

const Provider<std::shared_ptr<SettingsService>> settingsServiceProvider{
    "settingsServiceProvider", [](Ref &) { return std::make_shared<SettingsService>(); }};

const AsyncProvider<AppSettings> settingsProvider{
    "settingsProvider", [](Ref ref) -> QCoro::Task<AppSettings> {
        const auto service = ref.watch(settingsServiceProvider);
        auto settings = co_await service->load();
        co_return settings;
    }};

const Provider<L10n> l10nProvider{"l10nProvider", [](Ref &ref) {
                                      // While reloading, the previous settings value is still held.
                                      const auto settings = ref.watch(settingsProvider);
                                      // When no settings value is held yet, the language falls
                                      // back to the system's default.
                                      if (settings.hasValue()) return L10n(settings.value().language);
                                      return L10n(SettingsService::defaultLanguageFromSystem());
                                  }};

const NotifierProvider<AppLogService> appLogProvider{
    "appLogProvider", [](Ref &) { return std::make_shared<AppLogService>(); }};

const NotifierProvider<CycleClock> cycleClockProvider{
    "cycleClockProvider", [](Ref &) { return std::make_shared<CycleClock>(); }};

const StateProvider<std::shared_ptr<SystemLauncher>> systemLauncherProvider{
    "systemLauncherProvider", [](Ref &) -> std::shared_ptr<SystemLauncher> { return std::make_shared<DesktopLauncher>(); }};

const Provider<std::shared_ptr<ThumbnailLoader>> thumbnailLoaderProvider{
    "thumbnailLoaderProvider", [](Ref &) { return std::make_shared<ThumbnailLoader>(); }};

// The initial value is null, so no file chooser exists until one is set.
const StateProvider<std::shared_ptr<FileChooser>> fileChooserProvider{
    "fileChooserProvider", [](Ref &) -> std::shared_ptr<FileChooser> { return nullptr; }};

const StateProvider<std::shared_ptr<SerialBackend>> serialBackendProvider{
    "serialBackendProvider", [](Ref &) { return systemSerialBackend(); }};

const NotifierProvider<ScaleService> scaleServiceProvider{"scaleServiceProvider", [](Ref &ref) {
                                                              // The serial backend is read once, not watched.
                                                              // ref.onDispose calls the service's dispose() when
                                                              // this entry is torn down.
                                                              auto service = std::make_shared<ScaleService>(ref.read(serialBackendProvider));
                                                              ref.onDispose([service] { service->dispose(); });
                                                              return service;
                                                          }};

const StateProvider<int> photoCameraEpochProvider{"photoCameraEpochProvider", [](Ref &) { return 0; }};
const StateProvider<int> videoCameraEpochProvider{"videoCameraEpochProvider", [](Ref &) { return 0; }};

QString catalogueFilePath()
{
    // The database file sits directly in AppDataLocation, a folder that may not exist yet;
    // databaseProvider creates it.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/quillmar.db");
}

const AsyncProvider<std::shared_ptr<Catalogue>> databaseProvider{
    "databaseProvider", [](Ref) -> QCoro::Task<std::shared_ptr<Catalogue>> {
        const CatalogueServerPrefs where = CatalogueServerPrefs::station();
        // A configured server address takes precedence; without one, the local file is used.
        const std::optional<CatalogueServerAddress> server = where.current();
        std::shared_ptr<Catalogue> database;
        if (server) {
            // A server that cannot be used fails here: the file is never opened in its place.
            database = co_await openCatalogueServer(where, *server);
        } else {
            const QString path = catalogueFilePath();
            // SQLite creates the file but not its folder.
            QDir().mkpath(QFileInfo(path).absolutePath());
            database = co_await Catalogue::open(path);
        }
        // The key for secrets is never made anew while the catalogue or the preferences hold
        // secrets sealed with one.
        CredentialKey::setSealedSecretsCheck([weak = std::weak_ptr<Catalogue>(database)]() -> QCoro::Task<bool> {
            if (CatalogueServerPrefs::station().holdsSealedPassword()) co_return true;
            const bool held = co_await catalogueHoldsSealedSecrets(weak);
            co_return held;
        });
        co_return database;
    }};

// Answers whether any store's credentials JSON contains a sealed secret. A catalogue that is
// already gone answers true, so the key is kept when nothing can be checked.
QCoro::Task<bool> catalogueHoldsSealedSecrets(std::weak_ptr<Catalogue> catalogue)
{
    const std::shared_ptr<Catalogue> database = catalogue.lock();
    if (!database) co_return true;
    const QList<StoreConnection> stores = co_await database->listStores();
    co_return std::any_of(stores.begin(), stores.end(),
                          [](const StoreConnection &store) { return CredentialSeal::anySealed(store.credentialsJson); });
}

const FamilyProvider<std::optional<QString>, QList<LocalProduct>> productsProvider{
    "productsProvider", [](Ref ref, std::optional<QString> search) -> QCoro::Task<QList<LocalProduct>> {
        // Each distinct search value, including none, gets its own entry, which awaits the
        // catalogue and passes the search on unchanged.
        const auto database = co_await ref.watchFuture(databaseProvider);
        auto products = co_await database->listProducts(search);
        co_return products;
    }};

QCoro::Task<std::shared_ptr<Catalogue>> catalogueOf(AppRegistry *registry)
{
    // Lets code that holds only the registry await the catalogue; the publish queue is given a
    // factory that calls this.
    std::shared_ptr<Catalogue> database = co_await registry->future(databaseProvider);
    co_return database;
}

const NotifierProvider<PublishQueue> publishQueueProvider{"publishQueueProvider", [](Ref &ref) {
    // The callbacks capture the registry pointer, not the Ref, which is only a reference parameter
    // of this build.
    AppRegistry *registry = &ref.registry();
    const std::shared_ptr<AppLogService> appLog = ref.read(appLogProvider);
    PublishQueue::Options options;
    options.log = [appLog](const QString &line, bool error) { appLog->write(line, error); };
    // Localized strings are read from the registry at each call, so a language change reaches the
    // queue.
    options.l10n = [registry] { return registry->read(l10nProvider); };
    // In a shared catalogue the jobs this station runs carry its device id, kept from run to run.
    options.station = DeviceService::deviceIdIn(LocalPrefs::instance());
    auto queue = std::make_shared<PublishQueue>([registry] { return catalogueOf(registry); }, std::move(options));
    // The uploads-per-store setting follows every save; read after this entry is made, not inside it.
    PublishQueue *raw = queue.get();
    // Applies the stored uploads-per-store value only when settings are held; while they are
    // missing, the queue keeps its current limit.
    const auto applyLimit = [registry, raw] {
        const AsyncValue<AppSettings> settings = registry->read(settingsProvider);
        if (settings.hasValue()) raw->setUploadsPerStore(settings.value().uploadsPerStore);
    };
    registry->listen(settingsProvider, raw, applyLimit);
    // The call is queued, so the stored limit is applied once control returns to the event loop,
    // after this entry exists. A stored uploadsPerStore of 2 is therefore applied even before any
    // save.
    QMetaObject::invokeMethod(raw, applyLimit, Qt::QueuedConnection);
    return queue;
}};

const AsyncProvider<QList<StoreConnection>> storesProvider{
    "storesProvider", [](Ref ref) -> QCoro::Task<QList<StoreConnection>> {
        // Rebuilt on the current catalogue; each run lists every store, with its credentials JSON
        // as stored.
        const auto database = co_await ref.watchFuture(databaseProvider);
        auto stores = co_await database->listStores();
        co_return stores;
    }};

} // namespace qm
