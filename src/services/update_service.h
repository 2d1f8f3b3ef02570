#pragma once

#include "core/http_client.h"
#include "providers/app_registry.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class LocalPrefs;
class SystemLauncher;

// The platform service's answer to "is there a newer build?".
struct AppUpdateInfo {
    bool updateAvailable = false;
    QString latest;
    std::optional<QString> current;
    QString url;
    // Lower-case hexadecimal; absent when the answer gave none.
    std::optional<QString> sha256;
    bool force = false;
    std::optional<QString> minSupported;
    QString notes;

    static AppUpdateInfo fromJson(const QJsonObject &json);
    // Forced by the answer, or because the running version is below the minimum supported one.
    bool isForced() const;
    bool sameTarget(const AppUpdateInfo &other) const { return latest == other.latest && url == other.url; }
};

// The outcome of one background download, awaitable by any number of callers.
class PendingInstaller : public QObject {
    Q_OBJECT
public:
    bool isSettled() const { return _settled; }
    const std::optional<QString> &file() const { return _file; }
    void settle(std::optional<QString> file);

Q_SIGNALS:
    void settled();

private:
    bool _settled = false;
    std::optional<QString> _file;
};

// Checks for new builds, downloads and verifies installers (resumably, optionally ahead of the
// dialog), keeps them cached across restarts and opens them.
class UpdateService : public QObject {
    Q_OBJECT
public:
    static inline const QString kSkippedVersionKey = QStringLiteral("quillmar_update_skipped_version");
    static inline const QString kCacheMetaKey = QStringLiteral("quillmar_update_cache_meta");

    struct Config {
        QUrl platformUrl;
        QUrl websiteUrl;
        // Where installers are kept: a folder of this user only (see defaultUpdateFolder()).
        QString cacheDir;
        std::function<std::shared_ptr<SystemLauncher>()> launcher;
    };
    // (bytes received so far, expected total)
    using Progress = std::function<void(qint64, qint64)>;

    UpdateService(LocalPrefs &prefs, Config config, QObject *parent = nullptr);
    ~UpdateService() override;

    // None when there is no answer, the answer says "ok": false, or anything failed; never throws.
    QCoro::Task<std::optional<AppUpdateInfo>> checkForUpdate(QString language);
    bool shouldPrompt(const AppUpdateInfo &info) const;

    void skipVersion(const QString &version);
    std::optional<QString> getSkippedVersion() const;
    void clearSkippedVersion();

    // -1, 0 or 1; "v1.2" equals "1.2.0", "1.2.3-beta" equals "1.2.3", "1.2.3+5" is above it.
    static int compareSemver(const QString &a, const QString &b);
    // Absolute addresses unchanged; others joined to the product website with one "/".
    QUrl resolveDownloadUri(const QString &url) const;
    // Where the installer of `info` is stored in the cache folder.
    QString installerPath(const AppUpdateInfo &info) const;
    const QString &cacheDir() const { return _config.cacheDir; }

    // Installers come from https addresses, or from the platform service's own origin.
    bool isAllowedInstallerAddress(const QUrl &address) const;
    // Why `info` cannot be installed from here ("sha256_missing", "installer_url_refused"), or
    // none; the website is the way to such an update.
    std::optional<QString> installBlocker(const AppUpdateInfo &info) const;
    // Opens the product website with the desktop's handler; false when none started.
    bool openWebsite();

    // The cached installer of `info` when it is there and still matches its digest.
    QCoro::Task<std::optional<QString>> getCachedInstaller(AppUpdateInfo info);
    // The verified installer file; resumes a partial file. Throws HttpFailure (cancelled, network,
    // status) or AppFailure ("sha256_mismatch", "installer_url_refused", "update_folder_unsafe"
    // when the folder is a link, another user's or cannot be made private). Waits for a
    // background download of the same installer instead of writing the same file at the same time.
    QCoro::Task<QString> downloadInstaller(AppUpdateInfo info, QPointer<CancelToken> cancel, Progress onProgress);
    // Downloads in the background; at most one runs, a new target supersedes the old one.
    // Answers the file, or none when there is nothing to fetch, nothing installable (see
    // installBlocker) or the download failed.
    QCoro::Task<std::optional<QString>> prefetch(AppUpdateInfo info);
    std::optional<double> prefetchProgress() const { return _prefetchProgress; }

    // Opens the installer with the desktop's handler and ends the program 400 ms later. Refuses
    // (AppFailure "sha256_missing" / "sha256_mismatch") unless the file matches the digest the
    // update answer gave, and ("installer_unsafe") unless it is this user's own file in the
    // private cache folder; fails with "open_failed" when no handler starts.
    QCoro::Task<> installAndRestart(QString file, AppUpdateInfo info);

Q_SIGNALS:
    // The progress channel: every change of the background download's progress, none included.
    void prefetchProgressPublished(std::optional<double> fraction);

private:
    struct PrefetchRun;

    QCoro::Task<> runPrefetch(std::shared_ptr<PrefetchRun> run);
    void setPrefetchProgress(std::optional<double> fraction);

    LocalPrefs &_prefs;
    Config _config;
    std::shared_ptr<PrefetchRun> _prefetch;
    std::optional<double> _prefetchProgress;
};

// Whether a file passes the digest check: always without a digest, else by its SHA-256, computed
// off the main thread.
QCoro::Task<bool> installerMatchesDigest(QString path, std::optional<QString> sha256);

// "updates" in the user's cache folder (~/.cache/Quillmar/updates).
QString defaultUpdateFolder();

extern const Provider<std::shared_ptr<UpdateService>> updateServiceProvider;

} // namespace qm
