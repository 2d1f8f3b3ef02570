// The workstation's per-station media choices across rebuilds of the page, on scripted cameras:
// the chosen video camera, the video tick, and the photo count and limit beside the photo button.
#include "core/camera_hub.h"
#include "core/local_prefs.h"
#include "features/workstation/form_card.h"
#include "features/workstation/photo_count_control.h"
#include "features/workstation/panels/video_camera_panel.h"
#include "features/workstation/workstation_screen.h"
#include "providers/app_providers.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include "support/fake_camera.h"
#include "support/test_home.h"
#include "support/wait_task.h"
#include "support/workstation_window.h"

using namespace qm;

class TestWorkstationMedia : public QObject {
    Q_OBJECT

private:
    std::optional<TestHome> _home;
    std::shared_ptr<FakeCameraBackend> _cameras;
    std::unique_ptr<AppRegistry> _registry;
    std::unique_ptr<QWidget> _window;
    WorkstationScreen *_page = nullptr;

    // A new page over a new registry, as after a restart or a sign-in: the settings are read
    // from the file again, after the page has been built.
    void openPage()
    {
        closePage();
        _registry = std::make_unique<AppRegistry>();
        _window = showWorkstation(*_registry, _page);
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(_page->isStarted(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(_page->settings().has_value(), 5000);
    }

    void closePage()
    {
        _window.reset();
        _page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(CameraHub::leases().isEmpty(), 10000);
        _registry.reset();
    }

    // What the settings file holds now.
    AppSettings stored()
    {
        AppRegistry fresh;
        return waitTask(fresh.read(settingsServiceProvider)->load());
    }

    void store(const AppSettingsChanges &change)
    {
        AppRegistry fresh;
        const auto service = fresh.read(settingsServiceProvider);
        const AppSettings current = waitTask(service->load());
        waitTask(service->save(current.copyWith(change)));
    }

    VideoCameraPanel *video() { return _page->videoPanel(); }

    // The video panel has settled on a camera that works.
    void waitForVideoCamera()
    {
        QTRY_VERIFY_WITH_TIMEOUT(video() && video()->controller() && video()->controller()->isInitialized() &&
                                     !video()->isStarting(),
                                 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _home.emplace();
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        applyWorkstationTheme(*qApp);
    }

    void init()
    {
        _cameras = std::make_shared<FakeCameraBackend>();
        _cameras->cameras = {CameraEntry{QStringLiteral("Bench AX-200")}, CameraEntry{QStringLiteral("Desk Cam")}};
        CameraHub::setBackend(_cameras);
        AppRegistry fresh;
        waitTask(fresh.read(settingsServiceProvider)->save(AppSettings{}));
    }

    void cleanup() { closePage(); }

    // The chosen video camera is missing or fails: another one stands in for this run, the panel
    // says so, and the stored choice stays through rebuilds until the camera works again.
    void chosenVideoCameraStaysChosen_data()
    {
        QTest::addColumn<bool>("unplugged");
        QTest::addColumn<QString>("notice");
        QTest::newRow("unplugged") << true
                                   << QStringLiteral("Your chosen camera Desk Cam is not connected. Using Bench AX-200 "
                                                     "for now; your choice is kept.");
        QTest::newRow("fails to open") << false
                                       << QStringLiteral("Your chosen camera Desk Cam did not work. Using Bench AX-200 "
                                                         "for now; your choice is kept.");
    }
    void chosenVideoCameraStaysChosen()
    {
        QFETCH(bool, unplugged);
        QFETCH(QString, notice);
        store({.cameraId = QStringLiteral("Bench AX-200"), .videoCameraId = QStringLiteral("Desk Cam")});
        if (unplugged) {
            _cameras->cameras.removeLast();
        } else {
            _cameras->failAll(QStringLiteral("Desk Cam"));
        }
        for (int round = 0; round < 2; ++round) {
            openPage();
            waitForVideoCamera();
            QTRY_COMPARE_WITH_TIMEOUT(video()->selectedCamera().value_or(QString()), QStringLiteral("Bench AX-200"),
                                      5000);
            QVERIFY(video()->choiceNotice()->isVisibleTo(video()));
            QCOMPARE(video()->choiceNotice()->text(), notice);
            // Whatever settings writes the page made meanwhile have landed.
            QTRY_COMPARE_WITH_TIMEOUT(_page->settings()->videoCameraId, QStringLiteral("Desk Cam"), 2000);
            QCOMPARE(stored().videoCameraId, QStringLiteral("Desk Cam"));
            QCOMPARE(stored().cameraId, QStringLiteral("Bench AX-200"));
        }

        // Back again: the next start opens it, and the notice goes.
        _cameras->cameras = {CameraEntry{QStringLiteral("Bench AX-200")}, CameraEntry{QStringLiteral("Desk Cam")}};
        _cameras->failingLevels.clear();
        openPage();
        waitForVideoCamera();
        QTRY_COMPARE_WITH_TIMEOUT(video()->selectedCamera().value_or(QString()), QStringLiteral("Desk Cam"), 5000);
        QVERIFY(!video()->choiceNotice()->isVisibleTo(video()));
        QCOMPARE(stored().videoCameraId, QStringLiteral("Desk Cam"));
    }

    // Nothing chosen yet: the page opens some camera and leaves the choice empty.
    void openedCameraIsNoChoice()
    {
        openPage();
        waitForVideoCamera();
        QVERIFY(!video()->choiceNotice()->isVisibleTo(video()));
        QCOMPARE(stored().videoCameraId, QString());
        QCOMPARE(stored().cameraId, QString());
    }

    void videoTickSurvivesARebuild()
    {
        openPage();
        auto *tick = _page->formCard()->findChild<TickBox *>(QStringLiteral("wsIncludeVideo"));
        QVERIFY(tick);
        QVERIFY(!tick->isChecked());
        QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(5, tick->height() / 2));
        QVERIFY(_page->includesVideo());
        QTRY_VERIFY_WITH_TIMEOUT(stored().includeVideo, 5000);

        openPage();
        tick = _page->formCard()->findChild<TickBox *>(QStringLiteral("wsIncludeVideo"));
        QVERIFY(_page->includesVideo());
        QVERIFY(tick->isChecked());

        // Taken off, it stays off.
        QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(5, tick->height() / 2));
        QTRY_VERIFY_WITH_TIMEOUT(!stored().includeVideo, 5000);
        openPage();
        QVERIFY(!_page->includesVideo());
    }

    // "n/limit photos" beside the photo button, and the limit changed right there.
    void photoCountAndLimitBesideThePhotoButton()
    {
        openPage();
        PhotoCountControl *count = _page->formCard()->photoCountControl();
        auto *photo = _page->formCard()->findChild<WsActionButton *>(QStringLiteral("wsPhotoButton"));
        QCOMPARE(count->countText()->text(), QStringLiteral("0/1 photos"));
        QCOMPARE(count->limitField()->value(), 1);
        _page->addMedia(QStringLiteral("/nonexistent/a.jpg"), QStringLiteral("photo"));
        QCOMPARE(count->countText()->text(), QStringLiteral("1/1 photos"));
        QVERIFY(!photo->isEnabled());

        // Typed and confirmed with Enter: the setting changes and the button comes back.
        QSpinBox *limit = count->limitField();
        limit->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(limit->hasFocus(), 2000);
        limit->selectAll();
        QTest::keyClicks(limit, QStringLiteral("3"));
        QCOMPARE(stored().photoLimit, 1);
        QTest::keyClick(limit, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(stored().photoLimit, 3, 5000);
        // The next scan goes to the location field, not into the limit.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget *>(_page->formCard()->locationField()), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(count->countText()->text(), QStringLiteral("1/3 photos"), 5000);
        QVERIFY(photo->isEnabled());

        // The limit set in the settings shows here too, after a rebuild.
        store({.photoLimit = 2});
        openPage();
        QCOMPARE(_page->formCard()->photoCountControl()->limitField()->value(), 2);
        QCOMPARE(_page->formCard()->photoCountControl()->countText()->text(), QStringLiteral("0/2 photos"));
    }

    // While a clip is processed, "2: Record" and the import are off.
    void recordIsOffWhileAClipIsProcessed_data()
    {
        QTest::addColumn<bool>("processing");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("idle") << false << true;
        QTest::newRow("processing") << true << false;
    }
    void recordIsOffWhileAClipIsProcessed()
    {
        QFETCH(bool, processing);
        QFETCH(bool, enabled);
        ProductFormCard card(FormCardActions{}, LocalPrefs::instance());
        FormCardState state;
        state.videoProcessing = processing;
        card.showForm(WorkstationForm::fresh(), state);
        auto *record = card.findChild<WsActionButton *>(QStringLiteral("wsRecordButton"));
        QCOMPARE(record->text(), QStringLiteral("2: Record"));
        QCOMPARE(record->isEnabled(), enabled);
        QCOMPARE(card.findChild<WsActionButton *>(QStringLiteral("wsImportVideoButton"))->isEnabled(), enabled);
    }
};

QTEST_MAIN(TestWorkstationMedia)
#include "tst_workstation_media.moc"
