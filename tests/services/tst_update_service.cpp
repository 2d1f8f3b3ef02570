/*
 * Exercises UpdateService against a local HTTP peer: version comparison, the forced-update rule,
 * reading the update answer, prompting and skipping, the check request, download address
 * resolution and policy, installer naming, resumable downloads with digest checks and caching,
 * shared prefetches, installing through a recording launcher, and the private update folder's
 * defences. InstallerPeer serves one installer byte array and the check endpoint, and its atomic
 * switches let a test cut, stall or restart a transfer or fail its HEAD probe. init() gives every
 * test fresh preference keys, a new temporary cache, peer, launcher and service. The download and
 * failureText helpers turn a service task into a path or a comparable failure text.
 */
#include "core/api_error.h"
#include "core/local_prefs.h"
#include "core/platform_config.h"
#include "core/private_folder.h"
#include "services/update_service.h"

#include "support/fake_package_info.h"
#include "support/recording_http_peer.h"
#include "support/recording_launcher.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using qm::AppUpdateInfo;
using qm::HttpFailure;
using qm::UpdateService;

namespace {

// Deterministic content, so a file resumed or restarted at a wrong offset differs from the
// expected bytes. On its own, i*31 would repeat every 256 bytes; the i/977 term shifts the
// pattern. For example, i=1 gives 31, and i=977 gives (30287+1)&0xff = 80.
QByteArray installerBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char((i * 31 + i / 977) & 0xff);
    return bytes;
}

QString sha256Of(const QByteArray &bytes)
{
    // The hex is lowercase, which matches how AppUpdateInfo::fromJson normalises the digest (see
    // answerMembersAreRead).
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a comparison with expected bytes fails
    // instead of throwing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are created first. A failing QVERIFY here returns only from this helper, so
    // the calling test carries on after the failure is recorded.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Serves one installer under /files/, answering ranges itself so that tests choose how.
class InstallerPeer {
public:
    // Routes are registered before start(). One pattern covers every installer name, and the check
    // endpoint answers with the current checkStatus/checkAnswer pair under _mutex.
    explicit InstallerPeer(QByteArray bytes) : _bytes(std::move(bytes))
    {
        // serve() itself tells HEAD apart from GET, so this route also answers the size probe that
        // the service sends before resuming.
        peer.on("GET", "/files/.*", [this](const httplib::Request &req, httplib::Response &res) { serve(req, res); });
        peer.on("GET", "/api/v1/site/app/update", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(_mutex);
            res.status = checkStatus;
            res.set_content(checkAnswer, "application/json");
        });
        peer.start();
    }

    // These switches are read on the peer's serving thread while tests set them, hence the
    // atomics. cutNextGet is one-shot, because serve() clears it with exchange().
    std::atomic<bool> cutNextGet{false};
    std::atomic<bool> ignoreRange{false};
    std::atomic<bool> headFails{false};
    // This is a delay before each chunk, copied into the provider when a response starts. A later
    // change only affects later responses.
    std::atomic<int> stallMs{0};
    // Both fields are guarded by _mutex when set through setCheckAnswer. The check handler reads
    // them under the same lock.
    int checkStatus = 200;
    std::string checkAnswer = "{}";
    RecordingHttpPeer peer;

    // Most tests use this default name. Passing another name yields a different installer path in
    // the cache folder.
    QString url(const QString &name = QStringLiteral("quillmar-2.0.0.dmg")) const
    {
        return peer.url(QStringLiteral("/files/") + name).toString();
    }
    // Every GET is counted, including check requests. The tests that count GETs make no check
    // call, so only installer transfers show up.
    std::vector<RecordedRequest> gets() const { return withMethod("GET"); }
    std::vector<RecordedRequest> heads() const { return withMethod("HEAD"); }
    void setCheckAnswer(int status, std::string body)
    {
        // Status and body change under one lock, so the handler never pairs a new status with the
        // previous body.
        std::lock_guard lock(_mutex);
        checkStatus = status;
        checkAnswer = std::move(body);
    }

private:
    std::vector<RecordedRequest> withMethod(const std::string &method) const
    {
        std::vector<RecordedRequest> out;
        for (const auto &r : peer.requests()) {
            if (r.method == method) out.push_back(r);
        }
        return out;
    }

    void serve(const httplib::Request &req, httplib::Response &res)
    {
        // This is the full installer size, used as the total in Content-Length and Content-Range
        // whatever the requested start is.
        const qint64 size = _bytes.size();
        if (req.method == "HEAD") {
            if (headFails) {
                res.status = 500;
                return;
            }
            // HEAD answers only the length, with the default status and no body. When headFails is
            // set it answers 500 instead.
            res.set_header("Content-Length", std::to_string(size));
            return;
        }
        // Ranges are answered here, not by the library.
        const std::string range = req.get_header_value("Range");
        // Clearing the parsed ranges keeps the library from slicing the already offset body a
        // second time. The request arrives const, hence the cast.
        const_cast<httplib::Request &>(req).ranges.clear();
        qint64 start = 0;
        if (!range.empty() && !ignoreRange) {
            // Only the start of "bytes=N-" is read: mid(6) drops "bytes=" and the text before '-'
            // is N. For example, "bytes=4096-" gives 4096. Any end value is ignored, and the
            // answer always runs to the end of the file.
            start = QByteArray::fromStdString(range).mid(6).split('-').front().toLongLong();
            if (start >= size) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            res.status = 206;
            // For the 614523-byte installer and start 4096, this sends "bytes 4096-614522/614523".
            res.set_header("Content-Range",
                           "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
        } else {
            // With ignoreRange set, a request carrying a Range still gets 200 and the whole body,
            // so the client has to notice that the transfer restarted at zero.
            res.status = 200;
        }
        // Only the first GET after the switch is set is cut. Any retry or resume gets its full
        // body.
        const bool cut = cutNextGet.exchange(false);
        const QByteArray body = _bytes.mid(start);
        const int stall = stallMs;
        // The body, cut flag and stall value are captured by value, so the provider is unaffected
        // by switches that change mid-transfer. The declared length stays the full body size even
        // when cut.
        res.set_content_provider(size_t(body.size()), "application/octet-stream",
                                 [this, body, cut, stall](size_t offset, size_t, httplib::DataSink &sink) {
                                     if (stall > 0) peer.pause(std::chrono::milliseconds(stall));
                                     // A cut transfer stops at half the body and the provider then
                                     // returns false, so fewer bytes arrive than declared. The
                                     // service reports this as connectionError. For the full
                                     // 614523-byte body, half is 307261: five 64 KiB chunks reach
                                     // 327680 is too far, so the fifth chunk is trimmed to
                                     // 307261-262144 = 45117 bytes.
                                     const size_t half = size_t(body.size()) / 2;
                                     const size_t end = cut ? half : size_t(body.size());
                                     if (offset >= end) return false;
                                     // 64 KiB chunks give the client several progress callbacks
                                     // per transfer, and a stall before each one.
                                     const size_t chunk = std::min<size_t>(64 * 1024, end - offset);
                                     sink.write(body.constData() + offset, chunk);
                                     return !(cut && offset + chunk >= half);
                                 });
    }

    QByteArray _bytes;
    std::mutex _mutex;
};

// Builds an answer that always offers an update. A missing digest is passed as std::nullopt, and
// the version defaults to 2.0.0.
AppUpdateInfo offer(const QString &url, std::optional<QString> sha256, QString latest = QStringLiteral("2.0.0"))
{
    AppUpdateInfo info;
    info.updateAvailable = true;
    info.latest = std::move(latest);
    info.url = url;
    info.sha256 = std::move(sha256);
    return info;
}

} // namespace

// Shares one preference store across tests, while every other piece of state is rebuilt per test
// in init() and torn down in cleanup().
class TestUpdateService : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestHome> _home;
    std::unique_ptr<QTemporaryDir> _cache;
    std::shared_ptr<RecordingLauncher> _launcher;
    std::unique_ptr<UpdateService> _service;
    // 600*1024+123 = 614523 bytes is ten 64 KiB chunks with an odd tail. Halves and resume offsets
    // therefore don't fall on chunk boundaries.
    const QByteArray _bytes = installerBytes(600 * 1024 + 123);
    std::unique_ptr<InstallerPeer> _peer;

    // A process-wide store, so keys written by one test survive into the next unless init()
    // removes them.
    qm::LocalPrefs &prefs() { return qm::LocalPrefs::instance(); }

    // Passes no cancel token. Progress pairs are (received, total) and are recorded only when a
    // list is given.
    QString download(const AppUpdateInfo &info, QList<std::pair<qint64, qint64>> *progress = nullptr)
    {
        return waitTask(_service->downloadInstaller(info, nullptr, [progress](qint64 received, qint64 total) {
            if (progress) progress->append({received, total});
        }));
    }

    // An HttpFailure is reported as "http:" plus its kind number, and any other AppFailure as its
    // message. "no failure" makes an unexpected success visible in the comparison. Other exception
    // types propagate.
    template <class T>
    QString failureText(QCoro::Task<T> task)
    {
        try {
            waitTask(std::move(task));
        } catch (const HttpFailure &failure) {
            return QStringLiteral("http:%1").arg(int(failure.kind()));
        } catch (const qm::AppFailure &failure) {
            return failure.message();
        }
        return QStringLiteral("no failure");
    }

private Q_SLOTS:
    void initTestCase()
    {
        _home = std::make_unique<TestHome>();
        // 1.4.0 is the running version the tests expect in the check query and in the forced rule.
        setAppVersion(QStringLiteral("1.4.0"));
    }

    void init()
    {
        // Clears the cache description and the skipped version left by an earlier test, so every
        // test starts without either.
        prefs().remove(UpdateService::kCacheMetaKey);
        prefs().remove(UpdateService::kSkippedVersionKey);
        _cache = std::make_unique<QTemporaryDir>();
        _peer = std::make_unique<InstallerPeer>(_bytes);
        _launcher = std::make_shared<RecordingLauncher>();
        // The lambda captures a copy of the shared pointer rather than this, so the factory always
        // hands the service this test's recorder.
        auto launcher = _launcher;
        // cacheDir is a subfolder of the fresh temporary dir that does not exist yet. Tests that
        // plant folders or links create it themselves.
        _service = std::make_unique<UpdateService>(
            prefs(), UpdateService::Config{.platformUrl = _peer->peer.url(),
                                           .websiteUrl = QUrl(QStringLiteral("http://site.test/")),
                                           .cacheDir = _cache->filePath(QStringLiteral("quillmar_updates")),
                                           .launcher = [launcher] { return launcher; }});
    }

    void cleanup()
    {
        // The service goes first, so it is gone before the peer it talks to is stopped and
        // destroyed.
        _service.reset();
        _peer.reset();
    }

    void compareSemver_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        // Each row must hold in both directions (see compareSemver). For example, "1.10.0" vs
        // "1.9.9" compares 10 with 9 as numbers, giving 1. With "vv3", only one v is removed, so
        // the rest counts the same as "0".
        QTest::newRow("leading v, one part fewer") << "v1.2" << "1.2.0" << 0;
        QTest::newRow("upper-case V") << "V2" << "1.9.9" << 1;
        QTest::newRow("numbers, not text") << "1.10.0" << "1.9.9" << 1;
        QTest::newRow("word piece counts 0") << "1.2.3-beta" << "1.2.3" << 0;
        QTest::newRow("build number above") << "1.2.3+5" << "1.2.3" << 1;
        QTest::newRow("lower") << "1.2" << "1.2.1" << -1;
        QTest::newRow("empty piece counts 0") << "1..2" << "1.0.2" << 0;
        QTest::newRow("no number at all") << "abc" << "0.0" << 0;
        QTest::newRow("only one v removed") << "vv3" << "0" << 0;
    }

    void compareSemver()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(UpdateService::compareSemver(a, b), expected);
        // Swapping the operands must negate the result, which checks that the comparison is
        // antisymmetric.
        QCOMPARE(UpdateService::compareSemver(b, a), -expected);
    }

    void forcedRule_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("minSupported");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("forced");
        // The running version is "1.4.0" unless the answer names "current".
        QTest::newRow("force flag") << true << "" << "" << true;
        QTest::newRow("minimum above running") << false << "1.5" << "" << true;
        QTest::newRow("minimum equal, v and one part fewer") << false << "v1.4" << "" << false;
        QTest::newRow("minimum below") << false << "1.3.9" << "" << false;
        // The answer's current 1.3.0 replaces the running 1.4.0, and the minimum 1.4.0 is above
        // it, so the update is forced.
        QTest::newRow("answer's current is the running version") << false << "1.4.0" << "1.3.0" << true;
        QTest::newRow("blank minimum") << false << "  " << "" << false;
        // A blank current does not fall back to the running 1.4.0. If it did, the minimum 9.0
        // would force the update.
        QTest::newRow("blank current") << false << "9.0" << " " << false;
    }

    void forcedRule()
    {
        QFETCH(bool, force);
        QFETCH(QString, minSupported);
        QFETCH(QString, current);
        QFETCH(bool, forced);
        QJsonObject json{{QStringLiteral("update_available"), true},
                         {QStringLiteral("latest"), QStringLiteral("2.0.0")},
                         {QStringLiteral("url"), QStringLiteral("/a.dmg")},
                         {QStringLiteral("force"), force},
                         {QStringLiteral("min_supported"), minSupported}};
        if (!current.isEmpty()) json.insert(QStringLiteral("current"), current);
        const AppUpdateInfo info = AppUpdateInfo::fromJson(json);
        QCOMPARE(info.isForced(), forced);
        // A forced update is offered even when postponed.
        _service->skipVersion(QStringLiteral("2.0.0"));
        QCOMPARE(_service->shouldPrompt(info), forced);
    }

    void answerMembersAreRead()
    {
        const AppUpdateInfo info = AppUpdateInfo::fromJson(QJsonDocument::fromJson(R"({
            "update_available": "true", "latest": 2, "current": 1.5, "url": "/x.dmg",
            "sha256": "  ABCDEF  ", "force": 1, "min_supported": null, "notes": "Fixes", "platform": "linux"})")
                                                               .object());
        QCOMPARE(info.updateAvailable, false);
        QCOMPARE(info.latest, QStringLiteral("2"));
        QCOMPARE(info.current, QStringLiteral("1.5"));
        QCOMPARE(info.sha256, QStringLiteral("abcdef"));
        QCOMPARE(info.force, false);
        QVERIFY(!info.minSupported);
        QCOMPARE(info.notes, QStringLiteral("Fixes"));
        QVERIFY(!AppUpdateInfo::fromJson(QJsonObject{{QStringLiteral("sha256"), QStringLiteral("  ")}}).sha256);
    }

    // Skipping hides only the exact skipped version: 2.0.1 prompts again. An empty url or
    // updateAvailable false never prompts, whatever is skipped.
    void shouldPromptAndSkippedVersion()
    {
        AppUpdateInfo info = offer(QStringLiteral("/a.dmg"), std::nullopt);
        QVERIFY(_service->shouldPrompt(info));
        _service->skipVersion(QStringLiteral("2.0.0"));
        QCOMPARE(_service->getSkippedVersion(), QStringLiteral("2.0.0"));
        QVERIFY(!_service->shouldPrompt(info));
        info.latest = QStringLiteral("2.0.1");
        QVERIFY(_service->shouldPrompt(info));
        _service->clearSkippedVersion();
        QVERIFY(!_service->getSkippedVersion());
        info.url.clear();
        QVERIFY(!_service->shouldPrompt(info));
        info = offer(QStringLiteral("/a.dmg"), std::nullopt);
        info.updateAvailable = false;
        QVERIFY(!_service->shouldPrompt(info));
    }

    void checkAsksWithRunningSystemVersionAndLocale()
    {
        _peer->setCheckAnswer(200, R"({"update_available":true,"latest":"2.0.0","url":"/d/q.dmg","notes":"New"})");
        const auto info = waitTask(_service->checkForUpdate(QStringLiteral("es-MX")));
        QVERIFY(info);
        QCOMPARE(info->latest, QStringLiteral("2.0.0"));
        const RecordedRequest sent = _peer->peer.last();
        QCOMPARE(sent.path, std::string("/api/v1/site/app/update"));
        // The parameters come in the order platform, current, locale, and the running version goes
        // in as current. The request carries neither a device id nor an Authorization header.
        QCOMPARE(QString::fromStdString(sent.rawQuery),
                 QStringLiteral("platform=%1&current=1.4.0&locale=es-MX").arg(qm::runningPlatformName()));
        QCOMPARE(sent.header("Accept"), std::string("application/json"));
        QCOMPARE(sent.header("X-Device-Id"), std::string());
        QCOMPARE(sent.header("Authorization"), std::string());

        // An empty locale leaves the locale parameter out entirely.
        waitTask(_service->checkForUpdate(QString()));
        QCOMPARE(QString::fromStdString(_peer->peer.last().rawQuery),
                 QStringLiteral("platform=%1&current=1.4.0").arg(qm::runningPlatformName()));
    }

    void checkAnswersNoneInsteadOfFailing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        // An answer whose "ok" is false, an empty or non-JSON body, and a 500 status must each
        // yield no update instead of an exception.
        QTest::newRow("ok false") << 200 << R"({"ok":false,"update_available":true,"latest":"9"})";
        QTest::newRow("empty body") << 200 << "";
        QTest::newRow("not JSON") << 200 << "<html>";
        QTest::newRow("server error") << 500 << R"({"update_available":true})";
    }

    void checkAnswersNoneInsteadOfFailing()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        _peer->setCheckAnswer(status, body.toStdString());
        QVERIFY(!waitTask(_service->checkForUpdate(QStringLiteral("en"))));
    }

    void checkOfAnUnreachableServiceAnswersNone()
    {
        // A stopped peer makes the service unreachable, which also yields no update instead of a
        // failure.
        _peer->peer.stop();
        QVERIFY(!waitTask(_service->checkForUpdate(QStringLiteral("en"))));
    }

    void resolveDownloadUri_data()
    {
        QTest::addColumn<QString>("website");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        // Relative urls join the website with exactly one slash whatever the slashes on either
        // side. Absolute urls are only trimmed, and plain http is kept here (the address policy is
        // tested separately).
        QTest::newRow("leading slash") << "http://site.test/" << "/dl/q.dmg" << "http://site.test/dl/q.dmg";
        QTest::newRow("no leading slash") << "http://site.test" << "dl/q.dmg" << "http://site.test/dl/q.dmg";
        QTest::newRow("several trailing slashes") << "http://site.test//" << "/q.dmg" << "http://site.test/q.dmg";
        QTest::newRow("absolute, trimmed") << "http://site.test" << "  https://cdn.test/q.dmg " << "https://cdn.test/q.dmg";
        QTest::newRow("plain http") << "http://site.test" << "http://cdn.test/q.dmg" << "http://cdn.test/q.dmg";
    }

    void resolveDownloadUri()
    {
        QFETCH(QString, website);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        // This service has no platform url or launcher, since resolving only needs the website.
        UpdateService service(prefs(), {.websiteUrl = QUrl(website), .cacheDir = _cache->path()});
        QCOMPARE(service.resolveDownloadUri(url), QUrl(expected));
    }

    void installerFileNames_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        // The name is the version, an underscore, then the url's last segment. A segment without a
        // dot falls back to "quillmar-update.dmg", and the query string is never part of it.
        QTest::newRow("last segment") << "2.0.0" << "/dl/Quillmar-2.0.0.dmg" << "2.0.0_Quillmar-2.0.0.dmg";
        QTest::newRow("segment without dot") << "2.0.0" << "/dl/latest" << "2.0.0_quillmar-update.dmg";
        QTest::newRow("empty segment") << "2.0.0" << "/dl/" << "2.0.0_quillmar-update.dmg";
        QTest::newRow("query not part of it") << "2.0.0" << "https://cdn.test/q.AppImage?sig=1" << "2.0.0_q.AppImage";
        QTest::newRow("separators in the version") << "../../etc/x" << "/q.dmg" << "_.._.._etc_x_q.dmg";
    }

    void installerFileNames()
    {
        QFETCH(QString, latest);
        QFETCH(QString, url);
        QFETCH(QString, name);
        const QString path = _service->installerPath(offer(url, std::nullopt, latest));
        QCOMPARE(QFileInfo(path).fileName(), name);
        QCOMPARE(QFileInfo(path).absolutePath(), _cache->filePath(QStringLiteral("quillmar_updates")));
    }

    void downloadVerifiesAndCaches()
    {
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        QList<std::pair<qint64, qint64>> progress;
        const QString file = download(info, &progress);
        QCOMPARE(readFile(file), _bytes);
        QVERIFY(!progress.isEmpty());
        // The last progress pair reports the whole size as both received and total, and no pair
        // may exceed its total.
        QCOMPARE(progress.last(), std::make_pair(qint64(_bytes.size()), qint64(_bytes.size())));
        for (const auto &[received, total] : progress) QVERIFY(received <= total);

        // The cache description is JSON stored in preferences, holding version, url, digest, path
        // and size of the verified installer.
        const QJsonObject meta =
            QJsonDocument::fromJson(prefs().read(UpdateService::kCacheMetaKey).value().toUtf8()).object();
        QCOMPARE(meta.value(QStringLiteral("version")).toString(), QStringLiteral("2.0.0"));
        QCOMPARE(meta.value(QStringLiteral("url")).toString(), info.url);
        QCOMPARE(meta.value(QStringLiteral("sha256")).toString(), *info.sha256);
        QCOMPARE(meta.value(QStringLiteral("path")).toString(), file);
        QCOMPARE(meta.value(QStringLiteral("size")).toInteger(), qint64(_bytes.size()));

        // The cache answers the next call without any request.
        const size_t before = _peer->peer.requests().size();
        progress.clear();
        // A hit in the cache description answers with the same path, no new request and a single
        // (1, 1) progress pair.
        QCOMPARE(download(info, &progress), file);
        QCOMPARE(_peer->peer.requests().size(), before);
        QCOMPARE(progress, (QList<std::pair<qint64, qint64>>{{1, 1}}));
        QCOMPARE(waitTask(_service->getCachedInstaller(info)), file);
    }

    void interruptedDownloadResumesWithRange()
    {
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        // The first GET ends halfway, so the service fails with connectionError and keeps a
        // partial file that is an exact prefix of the installer.
        _peer->cutNextGet = true;
        QCOMPARE(failureText(_service->downloadInstaller(info, nullptr, {})),
                 QStringLiteral("http:%1").arg(int(HttpFailure::Kind::connectionError)));
        const QString path = _service->installerPath(info);
        const qint64 kept = QFileInfo(path).size();
        QVERIFY2(kept > 0 && kept < _bytes.size(), qPrintable(QString::number(kept)));
        QCOMPARE(readFile(path), _bytes.left(kept));

        // The second download asks for a Range starting at the kept size. With the 614523-byte
        // installer cut at 307261, that is "bytes=307261-".
        QCOMPARE(readFile(download(info)), _bytes);
        // Qt may repeat a GET whose kept-alive connection went stale; only the first and last matter.
        const auto gets = _peer->gets();
        QCOMPARE(gets.front().header("Range"), std::string());
        QCOMPARE(gets.back().header("Range"), "bytes=" + std::to_string(kept) + "-");
    }

    void serverIgnoringRangeRestartsTheFile()
    {
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        const QString path = _service->installerPath(info);
        // 1000 bytes of 'x' look like a partial file, so the service asks for "bytes=1000-". The
        // peer answers 200 with everything, and the result only matches if those 1000 bytes were
        // dropped rather than kept in front.
        writeFile(path, QByteArray(1000, 'x'));
        _peer->ignoreRange = true;
        QCOMPARE(readFile(download(info)), _bytes);
        QCOMPARE(_peer->gets().front().header("Range"), std::string("bytes=1000-"));
    }

    void wrongDigestDeletesTheFile()
    {
        const AppUpdateInfo info = offer(_peer->url(), sha256Of("something else"));
        // A digest mismatch deletes the downloaded file and writes no cache description.
        QCOMPARE(failureText(_service->downloadInstaller(info, nullptr, {})), QStringLiteral("sha256_mismatch"));
        QVERIFY(!QFileInfo::exists(_service->installerPath(info)));
        QVERIFY(!prefs().read(UpdateService::kCacheMetaKey));
    }

    void completeFileOnDiskSkipsTheTransfer()
    {
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        // A file of the full size already sits at the installer path, so the download verifies it
        // without any GET and records it in the cache.
        writeFile(_service->installerPath(info), _bytes);
        QCOMPARE(readFile(download(info)), _bytes);
        QVERIFY(_peer->gets().empty());
        QVERIFY(prefs().read(UpdateService::kCacheMetaKey));
    }

    void failingHeadOnlyLosesTheShortcut_data()
    {
        QTest::addColumn<int>("onDisk");
        QTest::newRow("partial file resumes") << 4096;
        QTest::newRow("complete file fetched again") << -1;
    }

    void failingHeadOnlyLosesTheShortcut()
    {
        QFETCH(int, onDisk);
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        // -1 stands for the whole installer, which is 614523 bytes.
        const qint64 kept = onDisk < 0 ? _bytes.size() : onDisk;
        writeFile(_service->installerPath(info), _bytes.left(kept));
        _peer->headFails = true;
        QCOMPARE(readFile(download(info)), _bytes);
        // Without the HEAD size, the service resumes from whatever is on disk. For the complete
        // file, the Range starts at 614523, the peer answers 416, and the download still ends with
        // the full installer.
        QCOMPARE(_peer->gets().front().header("Range"), "bytes=" + std::to_string(kept) + "-");
    }

    void vanishedCachedInstallerIsFetchedAgain()
    {
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        const QString file = download(info);
        QVERIFY(QFile::remove(file));
        // A cache description whose file is gone yields no cached installer, and the next download
        // makes a second GET.
        QVERIFY(!waitTask(_service->getCachedInstaller(info)));
        QCOMPARE(readFile(download(info)), _bytes);
        QCOMPARE(_peer->gets().size(), size_t(2));
    }

    void cachedInstallerThatNoLongerMatchesIsDeleted()
    {
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        const QString file = download(info);
        writeFile(file, "tampered");
        // A cached file whose content no longer matches is deleted, not just ignored.
        QVERIFY(!waitTask(_service->getCachedInstaller(info)));
        QVERIFY(!QFileInfo::exists(file));
        // Another version or address never matches the description.
        download(info);
        QVERIFY(waitTask(_service->getCachedInstaller(info)));
        // The same url and digest under version 2.0.1 do not match a description recorded for
        // 2.0.0.
        QVERIFY(!waitTask(_service->getCachedInstaller(offer(_peer->url(), sha256Of(_bytes), QStringLiteral("2.0.1")))));
    }

    void prefetchPublishesProgressAndSharesOneDownload()
    {
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        QList<std::optional<double>> published;
        connect(_service.get(), &UpdateService::prefetchProgressPublished, this,
                [&published](std::optional<double> fraction) { published << fraction; });
        // Two prefetches of the same answer share one transfer, and both end with the installer
        // path.
        auto first = _service->prefetch(info);
        auto second = _service->prefetch(info);
        QCOMPARE(waitTask(std::move(first)), _service->installerPath(info));
        QCOMPARE(waitTask(std::move(second)), _service->installerPath(info));
        QCOMPARE(_peer->gets().size(), size_t(1));
        QVERIFY(published.size() >= 3);
        // The first published value is std::nullopt, before any fraction is known. After that,
        // fractions never decrease and end at 1.0, which is why the loop starts comparing at index
        // 2.
        QCOMPARE(published.first(), std::nullopt);
        QCOMPARE(published.last(), std::optional<double>(1.0));
        for (qsizetype i = 2; i < published.size(); ++i) QVERIFY(*published[i] >= *published[i - 1]);
        QCOMPARE(_service->prefetchProgress(), std::optional<double>(1.0));
    }

    void newPrefetchTargetSupersedesTheOld()
    {
        // Each chunk of the old transfer waits 200 ms, so it is still running when the new target
        // arrives. Resetting the stall only affects the new transfer.
        _peer->stallMs = 200;
        auto old = _service->prefetch(offer(_peer->url(QStringLiteral("old.dmg")), sha256Of("old"), QStringLiteral("1.9.0")));
        QTRY_VERIFY(!_peer->gets().empty());
        _peer->stallMs = 0;
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        auto current = _service->prefetch(info);
        // The superseded prefetch ends with no path rather than a failure.
        QCOMPARE(waitTask(std::move(old)), std::nullopt);
        QCOMPARE(waitTask(std::move(current)), _service->installerPath(info));
    }

    void failedPrefetchAnswersNone()
    {
        QList<std::optional<double>> published;
        connect(_service.get(), &UpdateService::prefetchProgressPublished, this,
                [&published](std::optional<double> fraction) { published << fraction; });
        // A prefetch with a wrong digest ends with no path and publishes std::nullopt last.
        QCOMPARE(waitTask(_service->prefetch(offer(_peer->url(), sha256Of("other")))), std::nullopt);
        QCOMPARE(published.last(), std::nullopt);
        // Nothing to fetch: no request at all.
        QCOMPARE(waitTask(_service->prefetch(offer(QString(), std::nullopt))), std::nullopt);
        // The single GET is the failed prefetch's. An empty url makes no request.
        QCOMPARE(_peer->gets().size(), size_t(1));
    }

    void dialogDownloadWaitsForTheSameBackgroundDownload()
    {
        // The stall keeps the background transfer running while the foreground download starts, so
        // the two join into one GET.
        _peer->stallMs = 100;
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        auto background = _service->prefetch(info);
        const QString file = download(info);
        QCOMPARE(waitTask(std::move(background)), file);
        QCOMPARE(readFile(file), _bytes);
        QCOMPARE(_peer->gets().size(), size_t(1));
    }

    void cancelledDownloadKeepsThePartialFile()
    {
        _peer->stallMs = 300;
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        qm::CancelToken cancel;
        // The first progress callback cancels, and the 300 ms stall ensures the transfer is still
        // in flight at that point.
        auto task = _service->downloadInstaller(info, &cancel, [&cancel](qint64, qint64) { cancel.cancel(); });
        QCOMPARE(failureText(std::move(task)), QStringLiteral("http:%1").arg(int(HttpFailure::Kind::cancelled)));
        // Cancelling keeps the partial file for a later resume.
        QVERIFY(QFileInfo::exists(_service->installerPath(info)));
    }

    void installOpensOnlyAVerifiedInstaller()
    {
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        const QString file = download(info);
        waitTask(_service->installAndRestart(file, info));
        // A verified installer is opened exactly once, and the launcher is then asked to exit with
        // code 0.
        QCOMPARE(_launcher->opened, QStringList{file});
        QCOMPARE(_launcher->exits, QList<int>{0});
    }

    void installRefusesWithoutAMatchingDigest()
    {
        const QString file = QDir(_service->cacheDir()).filePath(QStringLiteral("installer.dmg"));
        writeFile(file, _bytes);
        QCOMPARE(failureText(_service->installAndRestart(file, offer(_peer->url(), std::nullopt))),
                 QStringLiteral("sha256_missing"));
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(failureText(_service->installAndRestart(file, offer(_peer->url(), sha256Of("x")))),
                 QStringLiteral("sha256_mismatch"));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(_launcher->opened.isEmpty());
        QVERIFY(_launcher->exits.isEmpty());
    }

    void installOpensOnlyAFileOfThePrivateFolder_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("a verified copy elsewhere") << "elsewhere";
        QTest::newRow("a link in the folder to a verified copy") << "link";
    }
    void installOpensOnlyAFileOfThePrivateFolder()
    {
        QFETCH(QString, where);
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        // The verified copy lies in the temporary dir but outside the service's cache folder.
        const QString outside = _cache->filePath(QStringLiteral("copy.dmg"));
        writeFile(outside, _bytes);
        QString file = outside;
        if (where == QLatin1String("link")) {
            file = _service->installerPath(info);
            QDir().mkpath(_service->cacheDir());
            // A link at the installer path inside the cache folder, pointing at the outside copy,
            // is refused just like the outside path itself. The copy is left untouched.
            QVERIFY(QFile::link(outside, file));
        }
        QCOMPARE(failureText(_service->installAndRestart(file, info)), QStringLiteral("installer_unsafe"));
        QVERIFY(_launcher->opened.isEmpty());
        QCOMPARE(readFile(outside), _bytes);
    }

    void installReportsAHandlerThatDoesNotStart()
    {
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        const QString file = download(info);
        // When the handler fails to open, the failure is reported and no exit is requested.
        _launcher->openSucceeds = false;
        QCOMPARE(failureText(_service->installAndRestart(file, info)), QStringLiteral("open_failed"));
        QVERIFY(_launcher->exits.isEmpty());
    }

    void installerAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        // The platform service of these tests is the local peer, over plain http.
        QTest::newRow("https") << "https://cdn.test/q.dmg" << true;
        QTest::newRow("https with a port") << "https://cdn.test:8443/q.dmg" << true;
        QTest::newRow("http elsewhere") << "http://cdn.test/q.dmg" << false;
        QTest::newRow("relative to an http website") << "/dl/q.dmg" << false;
        QTest::newRow("the platform service's origin") << "<platform>/files/q.dmg" << true;
        QTest::newRow("the platform host, another port") << "<other port>/files/q.dmg" << false;
        QTest::newRow("ftp") << "ftp://cdn.test/q.dmg" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
    }
    void installerAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        // The placeholders become the peer's own origin and the same host on the next port.
        QUrl otherPort = _peer->peer.url();
        otherPort.setPort(otherPort.port() + 1);
        url.replace(QStringLiteral("<platform>"), _peer->peer.url().toString(QUrl::StripTrailingSlash));
        url.replace(QStringLiteral("<other port>"), otherPort.toString(QUrl::StripTrailingSlash));
        const AppUpdateInfo info = offer(url, sha256Of(_bytes));
        QCOMPARE(_service->isAllowedInstallerAddress(_service->resolveDownloadUri(url)), allowed);
        // installBlocker reports a refused address under the same text that downloadInstaller
        // fails with.
        QCOMPARE(_service->installBlocker(info), allowed ? std::nullopt : std::optional<QString>("installer_url_refused"));
        if (allowed) return;
        // Refused before any request, in the foreground and in the background.
        QCOMPARE(failureText(_service->downloadInstaller(info, nullptr, {})), QStringLiteral("installer_url_refused"));
        QCOMPARE(waitTask(_service->prefetch(info)), std::nullopt);
        // Neither the download nor the prefetch may reach the peer for a refused address.
        QVERIFY(_peer->peer.requests().empty());
    }

    void answerWithoutDigestIsNotFetchedAhead()
    {
        const AppUpdateInfo info = offer(_peer->url(), std::nullopt);
        // An answer without a digest is blocked up front, and is not prefetched or requested at
        // all.
        QCOMPARE(_service->installBlocker(info), std::optional<QString>("sha256_missing"));
        QCOMPARE(waitTask(_service->prefetch(info)), std::nullopt);
        QVERIFY(_peer->peer.requests().empty());
    }

    void installersLiveInAFolderOfThisUserOnly()
    {
        // Not the shared temporary folder, where any user can put a folder or link first.
        QCOMPARE(qm::defaultUpdateFolder(), QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/updates");
    }

    void downloadMakesTheFolderPrivate_data()
    {
        QTest::addColumn<int>("existingMode");
        QTest::newRow("new folder") << -1;
        QTest::newRow("own folder open to all") << 0777;
    }
    void downloadMakesTheFolderPrivate()
    {
        QFETCH(int, existingMode);
        const QByteArray folder = QFile::encodeName(_service->cacheDir());
        if (existingMode >= 0) {
            // mkdir's mode is reduced by the umask while chmod's is not, so chmod is what makes
            // the folder truly open to all.
            QVERIFY(::mkdir(folder.constData(), 0700) == 0);
            QVERIFY(::chmod(folder.constData(), mode_t(existingMode)) == 0);
        }
        download(offer(_peer->url(), sha256Of(_bytes)));
        struct stat state {};
        // lstat checks the folder itself, not a link target, and requires mode exactly 0700 after
        // the download.
        QCOMPARE(::lstat(folder.constData(), &state), 0);
        QVERIFY(S_ISDIR(state.st_mode));
        QCOMPARE(state.st_mode & 07777, mode_t(0700));
    }

    void plantedLinksAreNeitherFollowedNorWrittenThrough_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("refused");
        QTest::newRow("the folder is a link") << "folder" << true;
        QTest::newRow("the installer's name is a link to a small file") << "small" << false;
        QTest::newRow("the installer's name is a link to a file of its size") << "same size" << false;
        QTest::newRow("the installer's name is a dangling link") << "dangling" << false;
    }
    void plantedLinksAreNeitherFollowedNorWrittenThrough()
    {
        QFETCH(QString, planted);
        QFETCH(bool, refused);
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        const QString victimDir = _cache->filePath(QStringLiteral("victim"));
        QDir().mkpath(victimDir);
        const QString victim = QDir(victimDir).filePath(QFileInfo(_service->installerPath(info)).fileName());
        // A victim of the installer's full size would pass a size check if the link were followed,
        // and "keep me" would look like a partial file.
        const QByteArray victimBytes = planted == QLatin1String("same size") ? QByteArray(_bytes.size(), 'v') : "keep me";
        if (planted != QLatin1String("dangling")) writeFile(victim, victimBytes);
        if (planted == QLatin1String("folder")) {
            // A link in place of the whole folder makes the service refuse before any request and
            // leave the link in place.
            QVERIFY(QFile::link(victimDir, _service->cacheDir()));
        } else {
            QDir().mkpath(_service->cacheDir());
            // A link at the installer path is replaced by the service's own regular file, so the
            // victim keeps its bytes. A dangling target is never created.
            QVERIFY(QFile::link(victim, _service->installerPath(info)));
        }

        if (refused) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not used: it is a symbolic link")));
            QCOMPARE(failureText(_service->downloadInstaller(info, nullptr, {})), QStringLiteral("update_folder_unsafe"));
            QVERIFY(_peer->peer.requests().empty());
            QVERIFY(QFileInfo(_service->cacheDir()).isSymLink());
        } else {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not a file of this user")));
            const QString file = download(info);
            QVERIFY(qm::isOwnRegularFile(file));
            QCOMPARE(readFile(file), _bytes);
            // A fresh transfer: no range continued from what the link pointed to.
            QCOMPARE(_peer->gets().front().header("Range"), std::string());
        }
        if (planted == QLatin1String("dangling")) QVERIFY(!QFileInfo::exists(victim));
        else QCOMPARE(readFile(victim), victimBytes);
    }

    void anotherUsersFolderIsRefused()
    {
        // 65534 is simply a uid and gid other than root's, and handing the folder to another user
        // needs root.
        if (::geteuid() != 0) QSKIP("only root can give a folder to another user here");
        QVERIFY(QDir().mkpath(_service->cacheDir()));
        QVERIFY(::chown(QFile::encodeName(_service->cacheDir()).constData(), 65534, 65534) == 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not used: it belongs to another user")));
        QCOMPARE(failureText(_service->downloadInstaller(offer(_peer->url(), sha256Of(_bytes)), nullptr, {})),
                 QStringLiteral("update_folder_unsafe"));
        QVERIFY(_peer->peer.requests().empty());
    }

    void cacheEntryOutsideTheFolderIsIgnored()
    {
        // As an older version left it: a verified installer in the shared temporary folder.
        const AppUpdateInfo info = offer(_peer->url(), sha256Of(_bytes));
        // This path lies outside the service's cache folder, under a "shared" subfolder of the
        // temporary dir.
        const QString shared = _cache->filePath(QStringLiteral("shared/2.0.0_quillmar-2.0.0.dmg"));
        writeFile(shared, _bytes);
        const QJsonObject meta{{QStringLiteral("version"), info.latest}, {QStringLiteral("url"), info.url},
                               {QStringLiteral("sha256"), *info.sha256}, {QStringLiteral("path"), shared}};
        prefs().write(UpdateService::kCacheMetaKey, QString::fromUtf8(QJsonDocument(meta).toJson()));
        // A description whose path points outside the cache folder is ignored even though digest,
        // version and url all match. A fresh download goes into the folder, and the outside file
        // is left as it was.
        QVERIFY(!waitTask(_service->getCachedInstaller(info)));
        QVERIFY(download(info) != shared);
        QCOMPARE(readFile(shared), _bytes);
    }
};

// QTEST_GUILESS_MAIN runs the suite without a GUI application object.
QTEST_GUILESS_MAIN(TestUpdateService)
#include "tst_update_service.moc"
