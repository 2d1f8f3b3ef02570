/*
 * Drives the update screens (the About panel's manual check, the update dialog and the start-up
 * prompt) against a local recording HTTP peer that serves both the update check and the installer
 * files. init() gives each test a fresh peer, registry, recording launcher and window, and clears
 * the skipped-version and cache preferences and the update folder first. That keeps earlier tests
 * from leaking a postponed version or a downloaded file. The check answer is swapped through
 * answer() under a mutex that the peer's handler also takes. Installer downloads serve kInstaller,
 * whose SHA-256 goes into the answer so verification can pass.
 */
#include "core/local_prefs.h"
#include "features/settings/about_panel.h"
#include "features/update/update_dialog.h"
#include "providers/app_providers.h"
#include "services/update_service.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_popup.h"

#include "support/fake_package_info.h"
#include "support/recording_http_peer.h"
#include "support/recording_launcher.h"
#include "support/test_home.h"

#include "core/async.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include <memory>
#include <mutex>

using qm::AppRegistry;
using qm::UpdateDialog;
using qm::UpdateService;

namespace {

// 300 * 1024 = 307200 bytes of 'q'; the digest in every answer is taken from these bytes.
const QByteArray kInstaller = QByteArray(300 * 1024, 'q');

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The platform service's answer; with the installer's digest unless `withDigest` is false.
QString checkAnswer(bool available, const QString &extra = {}, bool withDigest = true)
{
    // The digest fragment and `extra` each start with a comma because they follow "notes". For
    // example, checkAnswer(true, ",\"force\":true") ends with
    // ...printing.","sha256":"<hex>","force":true}.
    const QString digest = withDigest ? QStringLiteral(R"(,"sha256":"%1")").arg(sha256Hex(kInstaller)) : QString();
    return QStringLiteral(R"({"update_available":%1,"latest":"2.0.0","current":"1.4.0","url":"/files/quillmar-2.0.0.dmg",
                             "notes":"Faster label printing."%2%3})")
        .arg(available ? QStringLiteral("true") : QStringLiteral("false"), digest, extra);
}

} // namespace

class TestUpdateUi : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestHome> _home;
    std::unique_ptr<RecordingHttpPeer> _peer;
    // Guards _answer, which the peer's request handler reads while tests may replace it.
    std::mutex _answerMutex;
    std::string _answer;
    std::unique_ptr<AppRegistry> _registry;
    // Shared so the registry can hold it as the SystemLauncher while the test reads what it
    // recorded.
    std::shared_ptr<RecordingLauncher> _launcher;
    std::unique_ptr<QMainWindow> _window;

    void answer(const QString &json)
    {
        std::lock_guard lock(_answerMutex);
        _answer = json.toStdString();
    }
    QString t(const char *key) { return _registry->read(qm::l10nProvider).t(QString::fromLatin1(key)); }
    UpdateDialog *dialog() { return _window->findChild<UpdateDialog *>(); }
    QString snackText()
    {
        auto *label = _window->findChild<QLabel *>(QStringLiteral("wsSnackBarText"));
        // Empty when the snack bar is missing or hidden, so QTRY_COMPARE keeps polling until the
        // message is actually showing.
        return label && label->isVisible() ? label->text() : QString();
    }
    qm::AboutPanel *openAbout()
    {
        // The popup is started without awaiting it; the panel must already exist once runDetached
        // returns, or the run aborts.
        qm::runDetached(qm::showAboutPopup(_window->centralWidget(), *_registry), QStringLiteral("about"));
        auto *about = _window->findChild<qm::AboutPanel *>();
        if (!about) qFatal("the About panel did not open");
        return about;
    }
    template <class W>
    W *child(QWidget *parent, const char *name)
    {
        auto *widget = parent->findChild<W *>(QString::fromLatin1(name));
        // qFatal stops the whole run rather than failing one test, because callers use the result
        // without checking it.
        if (!widget) qFatal("no widget named %s", name);
        return widget;
    }
    static void click(QWidget *widget)
    {
        // Waits until some of the widget is visible so the click does not go to a widget that is
        // not yet on screen.
        QTRY_VERIFY(!widget->visibleRegion().isEmpty());
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

private Q_SLOTS:
    void initTestCase()
    {
        _home = std::make_unique<TestHome>();
        // 1.4.0 matches "current" in every answer and the "Current 1.4.0" body text.
        setAppVersion(QStringLiteral("1.4.0"));
        qm::applyWorkstationTheme(*qApp);
    }

    void init()
    {
        qm::LocalPrefs::instance().remove(UpdateService::kSkippedVersionKey);
        qm::LocalPrefs::instance().remove(UpdateService::kCacheMetaKey);
        QDir(qm::defaultUpdateFolder()).removeRecursively();
        answer(checkAnswer(false));
        _peer = std::make_unique<RecordingHttpPeer>();
        // The handler reads _answer at request time, so a test can change the answer after init()
        // has run.
        _peer->on("GET", "/api/v1/site/app/update", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(_answerMutex);
            res.set_content(_answer, "application/json");
        });
        _peer->on("GET", "/files/.*", [this](const httplib::Request &req, httplib::Response &res) {
            if (req.path.find("broken") == std::string::npos) {
                res.set_content(kInstaller.toStdString(), "application/octet-stream");
                return;
            }
            // Half of the installer, a pause, then the connection drops.
            res.set_content_provider(size_t(kInstaller.size()), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink &sink) {
                                         if (offset > 0) {
                                             _peer->pause(std::chrono::milliseconds(400));
                                             return false;
                                         }
                                         sink.write(kInstaller.constData(), size_t(kInstaller.size() / 2));
                                         return true;
                                     });
        });
        _peer->start();
        // Both addresses point at the peer; the website address is what "open website" launches.
        qputenv("QUILLMAR_PLATFORM_URL", _peer->url().toString().toUtf8());
        qputenv("QUILLMAR_WEBSITE_URL", _peer->url().toString().toUtf8());
        _registry = std::make_unique<AppRegistry>();
        _launcher = std::make_shared<RecordingLauncher>();
        // Replaces the system launcher so opening files or URLs and exiting are only recorded.
        _registry->set(qm::systemLauncherProvider, std::shared_ptr<qm::SystemLauncher>(_launcher));
        _window = std::make_unique<QMainWindow>();
        // An empty central widget serves as the shell that popups attach to.
        _window->setCentralWidget(new QWidget);
        _window->resize(1366, 768);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanup()
    {
        _window.reset();
        _registry.reset();
        _peer.reset();
    }

    void manualCheckReportsUpToDate()
    {
        qm::AboutPanel *about = openAbout();
        click(child<QPushButton>(about, "aboutCheckUpdates"));
        QTRY_COMPARE(snackText(), t("update.uptodate"));
        QTRY_VERIFY(!about->isChecking());
        QVERIFY(child<QPushButton>(about, "aboutCheckUpdates")->isEnabled());
        QVERIFY(!dialog());
    }

    void manualCheckReportsAnUnreachableService()
    {
        // With the peer stopped the check cannot connect, which must surface as the failure snack.
        _peer->stop();
        qm::AboutPanel *about = openAbout();
        click(child<QPushButton>(about, "aboutCheckUpdates"));
        QTRY_COMPARE(snackText(), t("update.check_fail"));
        QTRY_VERIFY(!about->isChecking());
    }

    void manualCheckOffersAPostponedVersionAndLaterPostponesIt()
    {
        answer(checkAnswer(true));
        // Even with 2.0.0 postponed, a manual check still shows the dialog and clears the
        // postponement.
        qm::LocalPrefs::instance().write(UpdateService::kSkippedVersionKey, QStringLiteral("2.0.0"));
        qm::AboutPanel *about = openAbout();
        click(child<QPushButton>(about, "aboutCheckUpdates"));
        QTRY_VERIFY(dialog());
        QVERIFY(!qm::LocalPrefs::instance().read(UpdateService::kSkippedVersionKey));
        UpdateDialog *shown = dialog();
        QCOMPARE(child<QLabel>(shown, "updateBody")->text(), QStringLiteral("Current 1.4.0 → Latest 2.0.0"));
        QCOMPARE(child<QLabel>(shown, "updateNotes")->text(), QStringLiteral("Faster label printing."));
        QVERIFY(!child<QLabel>(shown, "updateForceHint")->isVisible());
        QCOMPARE(child<qm::WsActionButton>(shown, "updateMain")->text(), t("update.now"));
        // The panel stays busy while the dialog is open.
        QVERIFY(about->isChecking());

        // "Later" writes the postponed version back.
        click(child<QPushButton>(shown, "updateLater"));
        QTRY_VERIFY(!dialog());
        QCOMPARE(qm::LocalPrefs::instance().read(UpdateService::kSkippedVersionKey), QStringLiteral("2.0.0"));
        QTRY_VERIFY(!about->isChecking());
    }

    void forcedUpdateCannotBeDismissed()
    {
        // The info is built straight from the answer and the dialog opened directly, with no
        // update check in between.
        qm::AppUpdateInfo info = qm::AppUpdateInfo::fromJson(
            QJsonDocument::fromJson(checkAnswer(true, QStringLiteral(R"(,"force":true)")).toUtf8()).object());
        qm::runDetached(qm::showAppUpdateDialog(_window->centralWidget(), *_registry, info), QStringLiteral("dialog"));
        QTRY_VERIFY(dialog());
        auto *overlay = _window->findChild<qm::WsPopupOverlay *>();
        QVERIFY(overlay);
        // A click in the overlay's corner and Escape are both tried; after a short wait the dialog
        // must still be open.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(overlay, Qt::Key_Escape);
        QTest::qWait(50);
        QVERIFY(dialog());
        QVERIFY(!overlay->isClosed());
        QVERIFY(!child<QPushButton>(dialog(), "updateLater")->isVisible());
        QVERIFY(child<QLabel>(dialog(), "updateForceHint")->isVisible());
        QVERIFY(!overlay->frame()->closeButton()->isVisible());
    }

    void clickOutsideClosesAnOrdinaryUpdate()
    {
        qm::AppUpdateInfo info =
            qm::AppUpdateInfo::fromJson(QJsonDocument::fromJson(checkAnswer(true).toUtf8()).object());
        qm::runDetached(qm::showAppUpdateDialog(_window->centralWidget(), *_registry, info), QStringLiteral("dialog"));
        QTRY_VERIFY(dialog());
        QTest::mouseClick(_window->findChild<qm::WsPopupOverlay *>(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!dialog());
        // Dismissing is not postponing.
        QVERIFY(!qm::LocalPrefs::instance().read(UpdateService::kSkippedVersionKey));
    }

    void updateNowDownloadsVerifiesAndOpensTheInstaller()
    {
        qm::AppUpdateInfo info = qm::AppUpdateInfo::fromJson(
            QJsonDocument::fromJson(checkAnswer(true).toUtf8()).object());
        qm::runDetached(qm::showAppUpdateDialog(_window->centralWidget(), *_registry, info), QStringLiteral("dialog"));
        QTRY_VERIFY(dialog());
        click(child<qm::WsActionButton>(dialog(), "updateMain"));
        // One exit request with code 0 shows the app asked to quit after handing over the
        // installer.
        QTRY_COMPARE(_launcher->exits, QList<int>{0});
        QCOMPARE(_launcher->opened.size(), 1);
        QFile opened(_launcher->opened.front());
        QVERIFY(opened.open(QIODevice::ReadOnly));
        // The opened file matches kInstaller byte for byte, so the whole download arrived and
        // passed the digest check.
        QCOMPARE(opened.readAll(), kInstaller);
    }

    void updateThatCannotBeInstalledHereOffersTheWebsite_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("hint");
        // Rows: no digest, no digest while forced, and a forced answer whose installer is a
        // plain-http address on another host, which keeps its digest.
        QTest::newRow("no digest") << checkAnswer(true, {}, false) << "update.sha_missing";
        QTest::newRow("no digest, forced") << checkAnswer(true, R"(,"force":true)", false) << "update.sha_missing";
        QTest::newRow("plain http elsewhere, forced")
            << checkAnswer(true, R"(,"force":true)").replace("/files/quillmar-2.0.0.dmg", "http://cdn.test/q.dmg")
            << "update.url_refused";
    }
    void updateThatCannotBeInstalledHereOffersTheWebsite()
    {
        QFETCH(QString, answer);
        QFETCH(QString, hint);
        const qm::AppUpdateInfo info = qm::AppUpdateInfo::fromJson(QJsonDocument::fromJson(answer.toUtf8()).object());
        qm::runDetached(qm::showAppUpdateDialog(_window->centralWidget(), *_registry, info), QStringLiteral("dialog"));
        QTRY_VERIFY(dialog());
        UpdateDialog *shown = dialog();
        QVERIFY(shown->isBlocked());
        QCOMPARE(child<QLabel>(shown, "updateBlockedHint")->text(), t(qPrintable(hint)));
        QVERIFY(child<QLabel>(shown, "updateBlockedHint")->isVisible());
        QVERIFY(!child<QLabel>(shown, "updateError")->isVisible());
        QCOMPARE(child<QLabel>(shown, "updateForceHint")->isVisible(), info.isForced());

        auto *main = child<qm::WsActionButton>(shown, "updateMain");
        QCOMPARE(main->text(), t("update.open_website"));
        click(main);
        // The website address is the peer's, as set in init().
        QCOMPARE(_launcher->opened, QStringList{_peer->url().toString()});
        QVERIFY(_launcher->exits.isEmpty());
        // Nothing was fetched: what is downloaded could not be installed.
        for (const RecordedRequest &request : _peer->requests()) QVERIFY(request.path.rfind("/files/", 0) != 0);

        // A desktop without a browser says so.
        _launcher->openSucceeds = false;
        // The same button is clicked again with the launcher now failing to open.
        click(main);
        QCOMPARE(child<QLabel>(shown, "updateError")->text(), t("update.website_fail"));

        // Forced or not, the dialog lets the window go; only "Later" postpones.
        auto *later = child<QPushButton>(shown, "updateLater");
        QCOMPARE(later->text(), t(info.isForced() ? "update.close" : "update.later"));
        click(later);
        QTRY_VERIFY(!dialog());
        // The version is postponed only when not forced, even though the forced button reads
        // "close".
        QCOMPARE(qm::LocalPrefs::instance().read(UpdateService::kSkippedVersionKey).has_value(), !info.isForced());
    }

    void forcedUpdateThatCannotBeInstalledHereClosesWithEscape()
    {
        const qm::AppUpdateInfo info = qm::AppUpdateInfo::fromJson(
            QJsonDocument::fromJson(checkAnswer(true, QStringLiteral(R"(,"force":true)"), false).toUtf8()).object());
        qm::runDetached(qm::showAppUpdateDialog(_window->centralWidget(), *_registry, info), QStringLiteral("dialog"));
        QTRY_VERIFY(dialog());
        // Unlike a forced dialog that can install, a forced one that cannot install closes with
        // Escape.
        QTest::keyClick(_window->findChild<qm::WsPopupOverlay *>(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog());
    }

    void startupPromptFollowsTheAnswerAndSkippedVersion_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("skipped");
        QTest::addColumn<bool>("prompts");
        QTest::newRow("no update") << checkAnswer(false) << "" << false;
        // Rows: "ok":false suppresses an offered update. A postponed 2.0.0 suppresses it unless
        // min_supported 1.5 is above the current 1.4.0.
        QTest::newRow("ok false") << checkAnswer(true, QStringLiteral(R"(,"ok":false)")) << "" << false;
        QTest::newRow("offered") << checkAnswer(true) << "" << true;
        QTest::newRow("postponed") << checkAnswer(true) << "2.0.0" << false;
        QTest::newRow("postponed but forced")
            << checkAnswer(true, QStringLiteral(R"(,"min_supported":"1.5")")) << "2.0.0" << true;
    }

    void startupPromptFollowsTheAnswerAndSkippedVersion()
    {
        QFETCH(QString, answer);
        QFETCH(QString, skipped);
        QFETCH(bool, prompts);
        this->answer(answer);
        if (!skipped.isEmpty()) qm::LocalPrefs::instance().write(UpdateService::kSkippedVersionKey, skipped);
        bool done = false;
        // A captureless coroutine lambda whose arguments are copied into the coroutine frame, so
        // nothing dangles once the temporary lambda is gone. `task` keeps the coroutine alive
        // until the test ends.
        auto task = [](QWidget *shell, AppRegistry *registry, bool *done) -> QCoro::Task<> {
            co_await qm::maybePromptAppUpdate(shell, *registry);
            *done = true;
        }(_window->centralWidget(), _registry.get(), &done);
        if (prompts) {
            QTRY_VERIFY(dialog());
            // Not done while the dialog is open, since the prompt waits for the dialog.
            QVERIFY(!done);
            // Offered at start-up with automatic downloads on: the installer is fetched ahead.
            QTRY_VERIFY(dialog()->isReady());
            // Closing the dialog lets the prompt finish so `done` can become true.
            closeWsPopupOf(dialog());
        }
        QTRY_VERIFY(done);
        if (!prompts) QVERIFY(!dialog());
    }

    void failedBackgroundDownloadHandsBackTheButton()
    {
        // The original url key is removed so the broken path is the only installer address in the
        // answer.
        answer(checkAnswer(true, QStringLiteral(R"(,"force":true,"url":"/files/broken.dmg")")).replace(
            QStringLiteral(R"("url":"/files/quillmar-2.0.0.dmg",)"), QString()));
        // Kept in `task` so the prompt coroutine lives for the whole test.
        auto task = qm::maybePromptAppUpdate(_window->centralWidget(), *_registry);
        QTRY_VERIFY(dialog());
        UpdateDialog *shown = dialog();
        QTRY_VERIFY(shown->isRunning());
        // The main button stays disabled while the background download runs.
        QVERIFY(!child<qm::WsActionButton>(shown, "updateMain")->isEnabled());
        // Running ends once the connection drops halfway, and the button is enabled again.
        QTRY_VERIFY(!shown->isRunning());
        QVERIFY(child<qm::WsActionButton>(shown, "updateMain")->isEnabled());
        QCOMPARE(child<qm::WsActionButton>(shown, "updateMain")->text(), t("update.now"));
        closeWsPopupOf(shown);
    }

    void startupPromptStaysAwayWithoutService()
    {
        _peer->stop();
        bool done = false;
        auto task = [](QWidget *shell, AppRegistry *registry, bool *done) -> QCoro::Task<> {
            co_await qm::maybePromptAppUpdate(shell, *registry);
            *done = true;
        }(_window->centralWidget(), _registry.get(), &done);
        // With the peer stopped the prompt finishes quietly and shows nothing.
        QTRY_VERIFY(done);
        QVERIFY(!dialog());
    }
};

QTEST_MAIN(TestUpdateUi)
#include "tst_update_ui.moc"
