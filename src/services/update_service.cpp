/*
 * Asks the platform service whether a newer app version exists, decides whether to prompt, and
 * downloads, verifies and launches the installer. checkForUpdate turns the JSON answer into
 * AppUpdateInfo, and shouldPrompt weighs it against the skipped-version preference.
 * downloadInstaller and prefetch both go through fetchInstaller, which reuses a file recorded
 * under kCacheMetaKey, resumes a partial file with a range request, and checks the SHA-256 before
 * recording the file. One background prefetch is tracked in _prefetch; a foreground download of
 * the same target waits for it to settle before fetching itself. installAndRestart re-checks the
 * folder, the file's ownership and the digest before opening the installer and exiting.
 */
#include "services/update_service.h"

#include "core/api_error.h"
#include "core/app_config.h"
#include "core/async.h"
#include "core/local_prefs.h"
#include "core/platform_config.h"
#include "core/private_folder.h"
#include "platform/system_launcher.h"
#include "providers/app_providers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <sodium.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qm {

using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(lcUpdate, "quillmar.update")

namespace {

// Texts of the answer; numbers become their text form. Absent or null gives none.
std::optional<QString> textOf(const QJsonValue &value)
{
    // Numbers use the shortest form that round-trips, so 2 gives "2" and 1.5 gives "1.5". Objects,
    // arrays, null and absent values give none.
    if (value.isString()) return value.toString();
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return std::nullopt;
}

// One leading v or V is dropped, and the text is split at '.', '+' and '-'. A piece that is not a
// number counts as 0, so "v1.2.3-beta" gives [1, 2, 3, 0].
QList<qint64> versionNumbers(QString text)
{
    if (text.startsWith(QLatin1Char('v')) || text.startsWith(QLatin1Char('V'))) text.remove(0, 1);
    static const QRegularExpression separators(QStringLiteral("[.+-]"));
    QList<qint64> numbers;
    for (const QString &piece : text.split(separators)) {
        bool ok = false;
        const qint64 n = piece.toLongLong(&ok);
        numbers.append(ok ? n : 0);
    }
    return numbers;
}

// Only characters that mean nothing to a file system: the name comes from the server's answer.
QString safeFileNamePart(QString text)
{
    // Each character outside the set becomes '_', and a leading dot gets a '_' in front. For
    // example, "../x" becomes ".._x" and then "_.._x", so the result has no separator and cannot
    // name a parent folder.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    text.replace(unsafe, QStringLiteral("_"));
    if (text.startsWith(QLatin1Char('.'))) text.prepend(QLatin1Char('_'));
    return text;
}

// libsodium's SHA-256 is several times faster than the toolkit's on installer-sized files.
QByteArray sha256Hex(const QString &path)
{
    // Any open or read failure, or a failing sodium_init, returns empty text;
    // installerMatchesDigest treats empty text as a mismatch.
    QFile file;
#ifdef Q_OS_UNIX
    // Never through a link: the bytes hashed are those of the file that is opened afterwards.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    // If QFile cannot take the descriptor it is closed here; once it succeeds, AutoCloseHandle
    // leaves the closing to QFile.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
#else
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
#endif
    if (sodium_init() < 0) return {};
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // The file is read in 1 MiB blocks, so memory use stays fixed whatever the installer's size.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0) return {};
        if (got == 0) break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(block.constData()), quint64(got));
    }
    QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256_final(&state, reinterpret_cast<unsigned char *>(digest.data()));
    // toHex gives lower-case hex, which matches the lower-cased expected digest.
    return digest.toHex();
}

// A name in the folder: the file, or a link or anything else standing in its place.
bool entryExists(const QString &path)
{
    // exists() follows links and is false for a dangling one; isSymLink still reports that name as
    // taken.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

[[noreturn]] void refuseFolder(const QString &folder, const QString &reason)
{
    qCWarning(lcUpdate).noquote() << "update folder" << folder << "not used:" << reason;
    throw AppFailure(QStringLiteral("update_folder_unsafe"));
}

// A path is returned only when all of the following hold: the recorded version and url equal the
// answer's, the recorded path is this installer's destination, the folder passes
// ensurePrivateFolder, the file is the user's own regular file, and the digest matches. The
// recorded sha256 and size are not read here; the digest is taken from info.
QCoro::Task<std::optional<QString>> cachedInstaller(LocalPrefs &prefs, AppUpdateInfo info, QString folder,
                                                    QString destination)
{
    const QString raw = prefs.read(UpdateService::kCacheMetaKey).value_or(QString());
    if (raw.isEmpty()) co_return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(raw.toUtf8());
    if (!doc.isObject()) co_return std::nullopt;
    const QJsonObject meta = doc.object();
    const QJsonValue version = meta.value(QStringLiteral("version"));
    const QJsonValue url = meta.value(QStringLiteral("url"));
    const QString path = meta.value(QStringLiteral("path")).toString();
    // Only the file this installer is kept in: a path from elsewhere (an older version's shared
    // temporary folder) could have been changed by anyone.
    if (!version.isString() || version.toString() != info.latest || !url.isString() || url.toString() != info.url ||
        path != destination || ensurePrivateFolder(folder) || !isOwnRegularFile(path)) {
        co_return std::nullopt;
    }
    // Without a digest in info this is always true, so matching metadata alone is then enough. On
    // a mismatch the file is deleted so that it is not offered again.
    const bool matches = co_await installerMatchesDigest(path, info.sha256);
    if (matches) co_return path;
    QFile::remove(path);
    co_return std::nullopt;
}

void writeCacheMeta(LocalPrefs &prefs, const AppUpdateInfo &info, const QString &path, qint64 size)
{
    // An absent digest is stored as JSON null.
    const QJsonObject meta{{QStringLiteral("version"), info.latest},
                           {QStringLiteral("url"), info.url},
                           {QStringLiteral("sha256"), info.sha256 ? QJsonValue(*info.sha256) : QJsonValue()},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("size"), size}};
    try {
        // Only PreferenceError is caught; any other exception from the write propagates.
        prefs.write(UpdateService::kCacheMetaKey, QString::fromUtf8(QJsonDocument(meta).toJson(QJsonDocument::Compact)));
    } catch (const PreferenceError &) {
        // The file is verified and usable; only the next start loses the shortcut.
    }
}

// Everything fetchInstaller needs, computed once from the service. prefs is not owned, so that
// object must outlive the fetch.
struct DownloadPlan {
    AppUpdateInfo info;
    QString folder;
    QString destination;
    QUrl address;
    LocalPrefs *prefs;
};

DownloadPlan planOf(const UpdateService &service, LocalPrefs &prefs, const AppUpdateInfo &info)
{
    return DownloadPlan{info, service.cacheDir(), service.installerPath(info), service.resolveDownloadUri(info.url), &prefs};
}

// A private folder, and nothing but this user's own file (or nothing) under the installer's
// name: a link planted there is removed, never written through.
void prepareDestination(const DownloadPlan &plan)
{
    // ensurePrivateFolder returns a reason when the folder cannot be used; refuseFolder then
    // throws.
    if (const std::optional<QString> reason = ensurePrivateFolder(plan.folder)) refuseFolder(plan.folder, *reason);
    if (entryExists(plan.destination) && !isOwnRegularFile(plan.destination)) {
        qCWarning(lcUpdate).noquote() << "removing" << plan.destination << "- not a file of this user";
        // The second existence check catches a remove that reported success while something still
        // stands under the name.
        if (!QFile::remove(plan.destination) || entryExists(plan.destination)) {
            refuseFolder(plan.folder, QStringLiteral("cannot remove ") + plan.destination);
        }
    }
}

[[noreturn]] void throwCancelled()
{
    // runPrefetch tells cancellation apart from failure by this kind, and leaves the published
    // progress as it is.
    throw HttpFailure(HttpFailure::Kind::cancelled, std::nullopt, {}, QStringLiteral("cancelled"));
}

// Prepares the destination and tries the cache. It then asks HEAD for the length and decides
// whether the partial file is complete, resumable or discarded. The GET runs with at most one
// retry, after which the status and digest are checked and the file is recorded for reuse.
QCoro::Task<QString> fetchInstaller(DownloadPlan plan, QPointer<CancelToken> cancel, UpdateService::Progress onProgress)
{
    prepareDestination(plan);
    const std::optional<QString> cached = co_await cachedInstaller(*plan.prefs, plan.info, plan.folder, plan.destination);
    if (cached) {
        // Reports 1 of 1 so a progress display shows completion for a cached file.
        if (onProgress) onProgress(1, 1);
        co_return *cached;
    }
    if (cancel && cancel->isCancelled()) throwCancelled();

    const QString &destination = plan.destination;
    HttpClient client;
    client.setTimeouts({.connect = 30s, .send = 30s, .receive = 1800s});

    // prepareDestination has already ensured this name is absent or the user's own regular file,
    // so its size is that of an earlier partial download.
    qint64 existing = QFileInfo(destination).exists() ? QFileInfo(destination).size() : 0;

    std::optional<qint64> remote;
    try {
        HttpRequest head{.method = HttpMethod::head, .path = plan.address.toString(QUrl::FullyEncoded)};
        head.cancel = cancel;
        const HttpResponse response = co_await client.send(std::move(head));
        bool ok = false;
        // A missing or non-numeric header leaves ok false, and remote stays empty.
        const qint64 length = response.header("content-length").trimmed().toLongLong(&ok);
        if (ok && length >= 0) remote = length;
    } catch (...) {
        // Without the length only the "already complete" shortcut is lost.
    }
    if (cancel && cancel->isCancelled()) throwCancelled();

    // With 5,000,000 bytes on disk and a HEAD length of 5,000,000, the file is hashed and, if it
    // matches, returned with no GET; otherwise it is deleted and fetched again. With 6,000,000
    // bytes against 5,000,000, the branch below deletes it.
    if (existing > 0 && remote && existing == *remote) {
        const bool complete = co_await installerMatchesDigest(destination, plan.info.sha256);
        if (complete) {
            writeCacheMeta(*plan.prefs, plan.info, destination, existing);
            if (onProgress) onProgress(existing, *remote);
            co_return destination;
        }
        QFile::remove(destination);
        existing = 0;
    } else if (existing > 0 && remote && existing > *remote) {
        // Longer than the installer: no range of it can be resumed.
        QFile::remove(destination);
        existing = 0;
    }

    DownloadResult result;
    // A second pass happens only after a 416 on a resumed request. It runs with existing reset to
    // 0, so no range is sent and a further 416 is rethrown.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HttpRequest get{.method = HttpMethod::get, .path = plan.address.toString(QUrl::FullyEncoded)};
        get.cancel = cancel;
        DownloadOptions options;
        if (existing >= 1) options.rangeStart = existing;
        // The HEAD length is preferred as the total over the one the download reports. When
        // neither is known the total is 0, and nothing is reported.
        options.progress = [remote, onProgress](qint64 received, qint64 expected) {
            const qint64 total = remote ? *remote : expected;
            if (onProgress && total > 0) onProgress(received, total);
        };
        bool rangeRefused = false;
        try {
            result = co_await client.download(std::move(get), destination, std::move(options));
        } catch (const HttpFailure &failure) {
            // Without a length from HEAD a complete file asks for a range past its end; the
            // server refuses it, and only a fresh transfer gets past that.
            if (failure.status() != 416 || existing == 0) throw;
            rangeRefused = true;
        }
        if (!rangeRefused) break;
        QFile::remove(destination);
        existing = 0;
    }
    // 206 answers a range request and 200 a full one; any other status is an error.
    if (result.status != 200 && result.status != 206) {
        throw HttpFailure(HttpFailure::Kind::other, result.status, {}, QStringLiteral("unexpected status"));
    }

    // The hash covers the whole file, including any resumed prefix, so a prefix that does not
    // belong to this installer shows up as a mismatch and the file is deleted.
    const bool matches = co_await installerMatchesDigest(destination, plan.info.sha256);
    if (!matches) {
        QFile::remove(destination);
        throw AppFailure(QStringLiteral("sha256_mismatch"));
    }
    writeCacheMeta(*plan.prefs, plan.info, destination, QFileInfo(destination).size());
    co_return destination;
}

// Returns when the background download settles or the caller cancels, whichever comes first.
QCoro::Task<> settledOrCancelled(std::shared_ptr<PendingInstaller> pending, QPointer<CancelToken> cancel)
{
    // The early return avoids waiting for a signal that has already fired.
    if (pending->isSettled() || (cancel && cancel->isCancelled())) co_return;
    // The local relay merges both sources into one signal to await; its connections are dropped
    // when it is destroyed on return.
    PendingInstaller relay;
    QObject::connect(pending.get(), &PendingInstaller::settled, &relay, &PendingInstaller::settled);
    if (cancel) QObject::connect(cancel.data(), &CancelToken::cancelled, &relay, &PendingInstaller::settled);
    co_await qCoro(&relay, &PendingInstaller::settled);
}

QCoro::Task<std::optional<QString>> outcomeOf(std::shared_ptr<PendingInstaller> pending)
{
    // Yields the downloaded path, or none when the run failed or was cancelled.
    if (!pending->isSettled()) co_await qCoro(pending.get(), &PendingInstaller::settled);
    co_return pending->file();
}

} // namespace

AppUpdateInfo AppUpdateInfo::fromJson(const QJsonObject &json)
{
    AppUpdateInfo info;
    // Only a JSON true counts, so "true" as text or 1 gives false; force is read the same way.
    info.updateAvailable = json.value(QStringLiteral("update_available")) == QJsonValue(true);
    info.latest = textOf(json.value(QStringLiteral("latest"))).value_or(QString());
    info.current = textOf(json.value(QStringLiteral("current")));
    info.url = textOf(json.value(QStringLiteral("url"))).value_or(QString());
    // The digest is trimmed and lower-cased; an empty one leaves sha256 absent, which
    // installBlocker refuses.
    const QString digest = textOf(json.value(QStringLiteral("sha256"))).value_or(QString()).trimmed().toLower();
    if (!digest.isEmpty()) info.sha256 = digest;
    info.force = json.value(QStringLiteral("force")) == QJsonValue(true);
    info.minSupported = textOf(json.value(QStringLiteral("min_supported")));
    info.notes = textOf(json.value(QStringLiteral("notes"))).value_or(QString());
    return info;
}

bool AppUpdateInfo::isForced() const
{
    if (force) return true;
    const QString minimum = minSupported.value_or(QString()).trimmed();
    // The version the server echoes back is preferred over the running build's own. Example:
    // current "1.4.0" against minimum "1.5" compares [1, 4, 0] with [1, 5], gives -1, and so is
    // forced.
    const QString running = current.value_or(AppConfig::version()).trimmed();
    return !minimum.isEmpty() && !running.isEmpty() && UpdateService::compareSemver(running, minimum) < 0;
}

void PendingInstaller::settle(std::optional<QString> file)
{
    // The first settle wins and later calls are ignored, so settled is emitted at most once.
    if (_settled) return;
    _settled = true;
    _file = std::move(file);
    Q_EMIT settled();
}

// Shared by _prefetch and the running task. pending is a separate shared object so that waiters
// still reach the outcome after the run is dropped.
struct UpdateService::PrefetchRun {
    AppUpdateInfo target;
    std::unique_ptr<CancelToken> cancel = std::make_unique<CancelToken>();
    std::shared_ptr<PendingInstaller> pending = std::make_shared<PendingInstaller>();
};

UpdateService::UpdateService(LocalPrefs &prefs, Config config, QObject *parent)
    : QObject(parent), _prefs(prefs), _config(std::move(config))
{
}

UpdateService::~UpdateService()
{
    // Cancels a running prefetch; that task checks the service through a QPointer before touching
    // it.
    if (_prefetch) _prefetch->cancel->cancel();
}

// A failed request or parse, a non-object answer, or "ok": false gives none. An answer without
// "ok" is treated as valid.
QCoro::Task<std::optional<AppUpdateInfo>> UpdateService::checkForUpdate(QString language)
{
    HttpClient client(_config.platformUrl);
    client.setDefaultHeader("Accept", "application/json");
    client.setTimeouts({.connect = 12s, .send = 12s, .receive = 12s});
    HttpRequest request{.method = HttpMethod::get, .path = QStringLiteral("/api/v1/site/app/update")};
    request.query = {{QStringLiteral("platform"), runningPlatformName()}, {QStringLiteral("current"), AppConfig::version()}};
    if (!language.isEmpty()) request.query.append({QStringLiteral("locale"), language});
    QJsonDocument answer;
    try {
        const HttpResponse response = co_await client.send(std::move(request));
        answer = response.json();
    } catch (...) {
        co_return std::nullopt;
    }
    if (!answer.isObject()) co_return std::nullopt;
    const QJsonObject body = answer.object();
    if (body.value(QStringLiteral("ok")) == QJsonValue(false)) co_return std::nullopt;
    co_return AppUpdateInfo::fromJson(body);
}

bool UpdateService::shouldPrompt(const AppUpdateInfo &info) const
{
    if (!info.updateAvailable || info.latest.isEmpty() || info.url.isEmpty()) return false;
    // A forced update prompts even when its version was skipped.
    if (info.isForced()) return true;
    return getSkippedVersion() != info.latest;
}

void UpdateService::skipVersion(const QString &version)
{
    _prefs.write(kSkippedVersionKey, version);
}

std::optional<QString> UpdateService::getSkippedVersion() const
{
    return _prefs.read(kSkippedVersionKey);
}

void UpdateService::clearSkippedVersion()
{
    _prefs.remove(kSkippedVersionKey);
}

// Missing trailing parts count as 0, so "1.2" equals "1.2.0", and "1.2.0-beta" also equals "1.2.0"
// because the text piece counts as 0.
int UpdateService::compareSemver(const QString &a, const QString &b)
{
    const QList<qint64> left = versionNumbers(a);
    const QList<qint64> right = versionNumbers(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 x = i < left.size() ? left.at(i) : 0;
        const qint64 y = i < right.size() ? right.at(i) : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

// Absolute http and https addresses are used as given; anything else is joined to the website
// address. Base "B/" with "dl/a.dmg" or "/dl/a.dmg" gives "B/dl/a.dmg".
QUrl UpdateService::resolveDownloadUri(const QString &url) const
{
    const QString text = url.trimmed();
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) return QUrl(text);
    QString base = _config.websiteUrl.toString();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl(text.startsWith(QLatin1Char('/')) ? base + text : base + QLatin1Char('/') + text);
}

QString UpdateService::installerPath(const AppUpdateInfo &info) const
{
    // The last path segment names the file; a segment that is empty or has no dot is replaced by a
    // fixed name.
    QString segment = resolveDownloadUri(info.url).path().section(QLatin1Char('/'), -1);
    if (segment.isEmpty() || !segment.contains(QLatin1Char('.'))) segment = QStringLiteral("quillmar-update.dmg");
    // Example: version "2.1.0" with ".../app.dmg" gives "2.1.0_app.dmg" in the cache folder. The
    // same version and file always map to the same path, which the cache check and the resume
    // depend on.
    return QDir(_config.cacheDir).filePath(safeFileNamePart(info.latest) + QLatin1Char('_') + safeFileNamePart(segment));
}

bool UpdateService::isAllowedInstallerAddress(const QUrl &address) const
{
    if (!address.isValid() || address.host().isEmpty()) return false;
    if (address.scheme() == QLatin1String("https")) return true;
    // A deployment's own platform service (a local or staging one may speak plain http) is
    // trusted with installers as it is with the update answer itself.
    const QUrl &platform = _config.platformUrl;
    const auto defaultPort = [](const QUrl &url) { return url.scheme() == QLatin1String("https") ? 443 : 80; };
    return address.scheme() == platform.scheme() && address.host() == platform.host() &&
           address.port(defaultPort(address)) == platform.port(defaultPort(platform));
}

std::optional<QString> UpdateService::installBlocker(const AppUpdateInfo &info) const
{
    // A missing digest is reported before the address is checked.
    if (!info.sha256) return QStringLiteral("sha256_missing");
    if (!isAllowedInstallerAddress(resolveDownloadUri(info.url))) return QStringLiteral("installer_url_refused");
    return std::nullopt;
}

bool UpdateService::openWebsite()
{
    // Returns false when no launcher is configured or the launcher yields none.
    const std::shared_ptr<SystemLauncher> launcher = _config.launcher ? _config.launcher() : nullptr;
    return launcher && launcher->open(_config.websiteUrl.toString());
}

QCoro::Task<std::optional<QString>> UpdateService::getCachedInstaller(AppUpdateInfo info)
{
    // Only checks the cache and neither prepares the folder nor downloads.
    const QString destination = installerPath(info);
    const std::optional<QString> file = co_await cachedInstaller(_prefs, std::move(info), _config.cacheDir, destination);
    co_return file;
}

QCoro::Task<QString> UpdateService::downloadInstaller(AppUpdateInfo info, QPointer<CancelToken> cancel, Progress onProgress)
{
    DownloadPlan plan = planOf(*this, _prefs, info);
    // The address is refused before any waiting or writing.
    if (!isAllowedInstallerAddress(plan.address)) throw AppFailure(QStringLiteral("installer_url_refused"));
    // A prefetch of the same target is awaited first, so its finished file can be found through
    // the cache metadata instead of two transfers writing one path.
    if (_prefetch && _prefetch->target.sameTarget(info)) {
        co_await settledOrCancelled(_prefetch->pending, cancel);
        if (cancel && cancel->isCancelled()) throwCancelled();
    }
    const QString file = co_await fetchInstaller(std::move(plan), cancel, std::move(onProgress));
    co_return file;
}

QCoro::Task<std::optional<QString>> UpdateService::prefetch(AppUpdateInfo info)
{
    // Nothing is fetched that could not be installed.
    if (!info.updateAvailable || info.latest.isEmpty() || info.url.isEmpty() || installBlocker(info)) {
        co_return std::nullopt;
    }
    std::shared_ptr<PendingInstaller> pending;
    // The same target joins the running prefetch. A different one cancels it and starts a new run,
    // whose progress is reset first.
    if (_prefetch && _prefetch->target.sameTarget(info)) {
        pending = _prefetch->pending;
    } else {
        if (_prefetch) _prefetch->cancel->cancel();
        auto run = std::make_shared<PrefetchRun>();
        run->target = info;
        pending = run->pending;
        _prefetch = run;
        setPrefetchProgress(std::nullopt);
        // May settle at once, for an installer already cached.
        runDetached(runPrefetch(run), QStringLiteral("update prefetch"));
    }
    const std::optional<QString> file = co_await outcomeOf(pending);
    co_return file;
}

QCoro::Task<> UpdateService::runPrefetch(std::shared_ptr<PrefetchRun> run)
{
    QPointer<UpdateService> self(this);
    DownloadPlan plan = planOf(*this, _prefs, run->target);
    // Progress is published only while this run is still the current one. The weak pointer keeps
    // the callback from holding the run alive.
    Progress progress = [self, weak = std::weak_ptr<PrefetchRun>(run)](qint64 received, qint64 total) {
        if (self && total > 0 && self->_prefetch && self->_prefetch == weak.lock()) {
            self->setPrefetchProgress(double(received) / double(total));
        }
    };
    std::optional<QString> file;
    bool cancelled = false;
    try {
        const QString fetched = co_await fetchInstaller(std::move(plan), run->cancel.get(), std::move(progress));
        file = fetched;
    } catch (const HttpFailure &failure) {
        cancelled = failure.kind() == HttpFailure::Kind::cancelled;
    } catch (...) {
        // A background download reports nothing; the dialog offers its own retry.
    }
    // Only the current run updates progress and clears _prefetch, since a newer run may already
    // have replaced it. Success publishes 1.0 and failure clears the progress; a cancelled run
    // leaves it as it was.
    if (self && self->_prefetch == run) {
        if (file) self->setPrefetchProgress(1.0);
        else if (!cancelled) self->setPrefetchProgress(std::nullopt);
        self->_prefetch.reset();
    }
    // Settled in every case, even after the service is gone, so prefetch callers awaiting
    // outcomeOf resume.
    run->pending->settle(file);
}

void UpdateService::setPrefetchProgress(std::optional<double> fraction)
{
    _prefetchProgress = fraction;
    Q_EMIT prefetchProgressPublished(fraction);
}

QCoro::Task<> UpdateService::installAndRestart(QString file, AppUpdateInfo info)
{
    // The checks run in order: digest present, launcher available, the file directly inside the
    // cache folder, a private folder, the user's own regular file, and a matching digest. Only
    // then is the installer opened.
    if (!info.sha256) throw AppFailure(QStringLiteral("sha256_missing"));
    const std::shared_ptr<SystemLauncher> launcher = _config.launcher ? _config.launcher() : nullptr;
    if (!launcher) throw AppFailure(QStringLiteral("open_failed"));
    // Checked, then opened by path: only a file that nobody else can replace in between.
    if (QDir::cleanPath(QFileInfo(file).absolutePath()) != QDir::cleanPath(QFileInfo(_config.cacheDir).absoluteFilePath())) {
        throw AppFailure(QStringLiteral("installer_unsafe"));
    }
    if (const std::optional<QString> reason = ensurePrivateFolder(_config.cacheDir)) refuseFolder(_config.cacheDir, *reason);
    if (!isOwnRegularFile(file)) throw AppFailure(QStringLiteral("installer_unsafe"));
    const bool matches = co_await installerMatchesDigest(file, info.sha256);
    if (!matches) {
        QFile::remove(file);
        throw AppFailure(QStringLiteral("sha256_mismatch"));
    }
    if (!launcher->open(file)) throw AppFailure(QStringLiteral("open_failed"));
    // exit(0) follows 400 ms after the installer was opened.
    co_await QCoro::sleepFor(400ms);
    launcher->exit(0);
}

QCoro::Task<bool> installerMatchesDigest(QString path, std::optional<QString> sha256)
{
    // No digest or an empty one counts as a match.
    if (!sha256 || sha256->isEmpty()) co_return true;
    // Hashing runs on a worker thread. An empty result means the file could not be read, and
    // counts as a mismatch.
    QFuture<QByteArray> hashing = QtConcurrent::run(sha256Hex, path);
    const QByteArray actual = co_await hashing;
    co_return !actual.isEmpty() && QString::fromLatin1(actual) == sha256->toLower();
}

QString defaultUpdateFolder()
{
    // Installers are kept in an "updates" folder under the toolkit's cache location.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("updates"));
}

const Provider<std::shared_ptr<UpdateService>> updateServiceProvider{
    "updateServiceProvider", [](Ref &ref) {
        AppRegistry *registry = &ref.registry();
        UpdateService::Config config{
            .platformUrl = PlatformConfig::platformUrl(),
            .websiteUrl = PlatformConfig::websiteUrl(),
            .cacheDir = defaultUpdateFolder(),
            .launcher = [registry] { return registry->read(systemLauncherProvider); },
        };
        return std::make_shared<UpdateService>(LocalPrefs::instance(), std::move(config));
    }};

} // namespace qm
