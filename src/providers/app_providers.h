#pragma once

#include "core/l10n.h"
#include "core/thumbnail_loader.h"
#include "data/catalogue.h"
#include "platform/file_chooser.h"
#include "platform/serial_port.h"
#include "platform/system_launcher.h"
#include "providers/app_registry.h"
#include "services/app_log.h"
#include "services/app_settings.h"
#include "services/cycle_clock.h"
#include "services/publish_queue.h"
#include "services/scale_service.h"
#include "services/settings_service.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

extern const Provider<std::shared_ptr<SettingsService>> settingsServiceProvider;
// Invalidate after every settings save; watchers rebuild with the new values.
extern const AsyncProvider<AppSettings> settingsProvider;
// The catalogue for the language of the settings held now (system default while none is).
extern const Provider<L10n> l10nProvider;
extern const NotifierProvider<AppLogService> appLogProvider;
// The station's cycle clock for this run of the program.
extern const NotifierProvider<CycleClock> cycleClockProvider;
// Opens files and addresses with the desktop's handlers; the entry sets the runner's launcher.
extern const StateProvider<std::shared_ptr<SystemLauncher>> systemLauncherProvider;

// Decodes pictures at their shown size off the interface thread, with one small cache for the
// galleries, the media preview, the product page and the product list.
extern const Provider<std::shared_ptr<ThumbnailLoader>> thumbnailLoaderProvider;

// Asks the operator for photo and video files to import; none means the desktop's dialog. Tests set
// a scripted one.
extern const StateProvider<std::shared_ptr<FileChooser>> fileChooserProvider;

// The serial ports the scale is opened on: the system's; tests set a scripted one before the
// scale entry is first read.
extern const StateProvider<std::shared_ptr<SerialBackend>> serialBackendProvider;
// The application's scale; disposed when the registry ends.
extern const NotifierProvider<ScaleService> scaleServiceProvider;

// Photo camera epoch: the camera settings add 1 after saving a new photo camera; the workstation
// hands it to the photo panel, which reopens its camera on a change.
extern const StateProvider<int> photoCameraEpochProvider;

// Video camera epoch: the camera settings add 1 after saving a new video camera; the workstation
// hands it to the video panel, which reopens its camera on a change.
extern const StateProvider<int> videoCameraEpochProvider;

// "quillmar.db" in the application data folder.
QString catalogueFilePath();
// The catalogue on the station's server when one is set (QUILLMAR_DATABASE_URL, else the
// preferences; see CatalogueServerPrefs), failing with CatalogueServerError when it cannot be used;
// otherwise the station's file. Opening it also tells the credentials key (CredentialKey) whether
// sealed secrets exist, so no key is made anew while they do.
extern const AsyncProvider<std::shared_ptr<Catalogue>> databaseProvider;
// The catalogue once it is open, for code that keeps the registry rather than a reference.
QCoro::Task<std::shared_ptr<Catalogue>> catalogueOf(AppRegistry *registry);
// Whether any store connection of the catalogue holds a sealed secret; yes while the catalogue is gone.
QCoro::Task<bool> catalogueHoldsSealedSecrets(std::weak_ptr<Catalogue> catalogue);
// All products matching an optional search text, newest change first. Invalidate the member for
// no search after a product is saved, published or deleted.
extern const FamilyProvider<std::optional<QString>, QList<LocalProduct>> productsProvider;
// The station's publish queue over the catalogue; reading it does not start it (PublishQueue::start).
extern const NotifierProvider<PublishQueue> publishQueueProvider;
// Saved store connections, newest first. Invalidate after one is saved or deleted.
extern const AsyncProvider<QList<StoreConnection>> storesProvider;

} // namespace qm
