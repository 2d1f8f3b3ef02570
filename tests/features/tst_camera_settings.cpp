/*
 * Tests the camera settings panel against a scripted camera backend that records when each listing
 * was asked for and can be told to refuse. init gives every test a fresh AppRegistry and
 * ListingCameras, installs the backend in CameraHub and saves baseline settings; openPanel then
 * embeds the panel in a window and waits for its first listing to end. The tests cover the static
 * _pickId choice rules, how many listings run, what the sections show, how quick choices end in
 * one save that raises an epoch counter, and how a refused listing shows an error while keeping
 * the old lists.
 */
#include "core/camera_hub.h"
#include "core/local_prefs.h"
#include "features/devices/camera_settings_panel.h"
#include "providers/app_providers.h"
#include "support/fake_camera.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace qm;

namespace {

// With this and kBench listed and the saved camera gone, the video pick expects kBench, but a
// saved kGeneric that is still listed is kept.
const QString kGeneric = QStringLiteral("USB Camera");
// Preferred for video over kGeneric; photo still takes whichever camera is listed first.
const QString kBench = QStringLiteral("AX-200 Bench Camera");
// The way one system names devices: the device path after the name.
const QString kDesk = QStringLiteral("Desk Cam <\\\\?\\usb#vid_046d&pid_0825>");
// Listed after kDesk in the tie row, so the video pick must keep list order and take kDesk.
const QString kSide = QStringLiteral("Side Cam");

// Scripted cameras that also note when each listing was asked for, and can refuse to list.
class ListingCameras : public FakeCameraBackend {
public:
    // Milliseconds on clock at each listCameras call, refused calls included.
    QList<qint64> listedAt;
    // Started in init, right after the backend is made.
    QElapsedTimer clock;
    // When true, listCameras throws before any camera is listed.
    bool refuse = false;

    // The time is noted before the refusal check, so listedAt counts failed listings too.
    QCoro::Task<QList<CameraEntry>> listCameras() override
    {
        listedAt << clock.elapsed();
        if (refuse) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("capture service unavailable"));
        // Otherwise the scripted cameras of FakeCameraBackend are handed back unchanged.
        const QList<CameraEntry> listed = co_await FakeCameraBackend::listCameras();
        co_return listed;
    }
};

// Builds entries with only the name set, in the given order; an empty list gives no entries.
QList<CameraEntry> entries(const QStringList &names)
{
    QList<CameraEntry> list;
    for (const QString &name : names) list << CameraEntry{name};
    return list;
}

} // namespace

// Each test runs on its own registry and backend made in init; cleanup drops the window before the
// registry.
class TestCameraSettings : public QObject {
    Q_OBJECT

    TestHome _home;
    // Recreated in init and reset last in cleanup, after the panel that reads it is gone.
    std::unique_ptr<AppRegistry> _registry;
    // The same object CameraHub uses as its backend, so tests can change its cameras and refusal
    // between listings.
    std::shared_ptr<ListingCameras> _cameras;
    // Owns the panel through its layout, so resetting it destroys the panel.
    std::unique_ptr<QWidget> _window;

    AppSettings settings() const { return waitTask(_registry->future(settingsProvider)); }

    void saveSettings(const AppSettingsChanges &changes)
    {
        // Merges the changes over the current settings and saves the whole result.
        waitTask(_registry->read(settingsServiceProvider)->save(settings().copyWith(changes)));
        // Without this, settings() could keep returning the value cached before the save.
        _registry->invalidate(settingsProvider);
    }

    // Oldest first.
    QStringList logLines(const QString &prefix) const
    {
        QStringList lines;
        for (const AppLogEntry &entry : _registry->read(appLogProvider)->entries()) {
            // Prepending reverses the order entries() gives, which yields the oldest-first list
            // that callers compare against.
            if (entry.message.startsWith(prefix)) lines.prepend(entry.message);
        }
        return lines;
    }

    // Shows the screen in a window and waits for its first listing to end.
    CameraSettingsPanel *openPanel()
    {
        // Any earlier window, and the panel in it, is replaced here.
        _window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(_window.get());
        auto *panel = new CameraSettingsPanel(*_registry);
        layout->addWidget(panel);
        _window->resize(640, 600);
        _window->show();
        // Returns null on failure so callers end the test with QVERIFY.
        if (!QTest::qWaitForWindowExposed(_window.get())) return nullptr;
        // The panel is usable only once its first listing, including any repeat, has ended.
        if (!QTest::qWaitFor([panel] { return !panel->isLoading(); }, 5000)) return nullptr;
        return panel;
    }

    static void choose(QComboBox *combo, const QString &name)
    {
        // Items are looked up by their data, the full device name, not their shown text.
        const int index = combo->findData(name);
        QVERIFY2(index >= 0, qPrintable(name));
        combo->setCurrentIndex(index);
        // setCurrentIndex alone never emits activated, so the signal is sent by hand to act as a
        // user choice.
        Q_EMIT combo->activated(index);
    }

private Q_SLOTS:
    void init()
    {
        // Texts compared below are the English ones.
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        _registry = std::make_unique<AppRegistry>();
        _cameras = std::make_shared<ListingCameras>();
        _cameras->clock.start();
        CameraHub::setBackend(_cameras);
        // Nothing is chosen yet; the two resolutions are the ones the section labels are checked
        // against.
        saveSettings({.cameraId = QString(), .videoCameraId = QString(), .photoResolution = QStringLiteral("640x480"),
                      .videoResolution = QStringLiteral("768x1024")});
    }

    void cleanup()
    {
        // The panel must go first so it stops using the registry before that is reset.
        _window.reset();
        // Saves still pausing before they end must not outlive the registry.
        QTest::qWait(800);
        _registry.reset();
    }

    void pickId_data()
    {
        QTest::addColumn<QStringList>("cameras");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("forVideo");
        QTest::addColumn<QString>("expected");

        // No cameras gives no pick, which value_or turns into the empty expected string.
        QTest::newRow("no cameras") << QStringList{} << kBench << false << QString();
        QTest::newRow("saved and listed") << QStringList{kGeneric, kBench} << kBench << false << kBench;
        QTest::newRow("saved generic kept for video") << QStringList{kBench, kGeneric} << kGeneric << true << kGeneric;
        QTest::newRow("photo falls back to the first") << QStringList{kGeneric, kBench} << QStringLiteral("Gone") << false
                                                       << kGeneric;
        // The saved camera is not listed, so video falls back to kBench rather than the first
        // entry.
        QTest::newRow("video prefers a recording camera") << QStringList{kGeneric, kBench} << QStringLiteral("Gone")
                                                          << true << kBench;
        // kDesk and kSide rank alike, so the earlier one wins.
        QTest::newRow("video keeps list order among equals") << QStringList{kGeneric, kDesk, kSide} << QString()
                                                             << true << kDesk;
        QTest::newRow("video with only a generic camera") << QStringList{kGeneric} << QString() << true << kGeneric;
    }

    void pickId()
    {
        QFETCH(QStringList, cameras);
        QFETCH(QString, saved);
        QFETCH(bool, forVideo);
        QFETCH(QString, expected);
        // Static, so no panel or registry is needed for these rows.
        const std::optional<QString> picked = CameraSettingsPanel::_pickId(entries(cameras), saved, forVideo);
        QCOMPARE(picked.value_or(QString()), expected);
    }

    void oneCameraIsListedTwiceApart()
    {
        _cameras->cameras = entries({kBench});
        QVERIFY(openPanel());
        // With a single camera the panel lists twice, the second at least 190 ms after the first.
        QCOMPARE(_cameras->listedAt.size(), 2);
        // Qt's coarse timers may fire up to 5 % early.
        QVERIFY2(_cameras->listedAt[1] - _cameras->listedAt[0] >= 190,
                 qPrintable(QStringLiteral("%1 ms apart").arg(_cameras->listedAt[1] - _cameras->listedAt[0])));
    }

    void twoCamerasAreListedOnce()
    {
        _cameras->cameras = entries({kGeneric, kBench});
        QVERIFY(openPanel());
        // With two cameras found the first listing is final.
        QCOMPARE(_cameras->listedAt.size(), 1);
    }

    void sectionsShowTheListingAndThePreselection()
    {
        _cameras->cameras = entries({kGeneric, kDesk, kBench});
        // A saved video camera that is not listed must not be shown as chosen.
        saveSettings({.videoCameraId = QStringLiteral("Unplugged Cam")});
        CameraSettingsPanel *panel = openPanel();
        QVERIFY(panel);

        QCOMPARE(panel->photoCameraName(), std::optional<QString>(kGeneric));
        // Photo falls to the first listed; video skips kGeneric for kBench.
        QCOMPARE(panel->videoCameraName(), std::optional<QString>(kBench));
        QCOMPARE(logLines(QStringLiteral("camera")), (QStringList{QStringLiteral("camera device: ") + kGeneric,
                                                                   QStringLiteral("camera device: ") + kDesk,
                                                                   QStringLiteral("camera device: ") + kBench,
                                                                   QStringLiteral("cameras found: 3")}));

        QComboBox *combo = panel->videoSection()->combo();
        QCOMPARE(combo->count(), 3);
        // Shown text drops the device path that kDesk carries after the name.
        QCOMPARE(combo->itemText(1), QStringLiteral("Desk Cam"));
        QCOMPARE(combo->currentData().toString(), kBench);
        QVERIFY(combo->isEnabled());
        QCOMPARE(panel->photoSection()->statusRow()->value()->text(), QStringLiteral("Applied (workstation preview updated)"));
        QCOMPARE(panel->photoSection()->resolutionRow()->value()->text(), QStringLiteral("640×480"));
        QCOMPARE(panel->videoSection()->resolutionRow()->value()->text(), QStringLiteral("768×1024"));
        QCOMPARE(panel->photoSection()->countLabel()->text(), QStringLiteral("3 camera device(s) detected"));
        // Showing a choice is not saving it.
        QCOMPARE(settings().videoCameraId, QStringLiteral("Unplugged Cam"));
        // Still zero because nothing was saved.
        QCOMPARE(_registry->read(videoCameraEpochProvider), 0);
    }

    void noCameraShowsNotSet()
    {
        CameraSettingsPanel *panel = openPanel();
        QVERIFY(panel);
        QCOMPARE(panel->photoSection()->statusRow()->value()->text(), QStringLiteral("Not set"));
        QVERIFY(!panel->photoSection()->combo()->isEnabled());
        // Refresh stays enabled so a listing can be retried with nothing found.
        QVERIFY(panel->photoSection()->refreshButton()->isEnabled());
        QCOMPARE(logLines(QStringLiteral("cameras found")), QStringList{QStringLiteral("cameras found: 0")});
    }

    void quickChoicesSaveOnlyTheLast()
    {
        _cameras->cameras = entries({kGeneric, kDesk, kBench});
        CameraSettingsPanel *panel = openPanel();
        QVERIFY(panel);
        QComboBox *combo = panel->photoSection()->combo();
        // Three choices 100 ms apart, ending where the second began; only the last may be saved.
        choose(combo, kDesk);
        QTest::qWait(100);
        choose(combo, kBench);
        QTest::qWait(100);
        choose(combo, kDesk);
        QCOMPARE(panel->photoCameraName(), std::optional<QString>(kDesk));

        QTRY_VERIFY_WITH_TIMEOUT(panel->isSaving(), 3000);
        // While saving, both the list and refresh are locked and the applying indicator is shown.
        QVERIFY(!combo->isEnabled());
        QVERIFY(!panel->photoSection()->refreshButton()->isEnabled());
        QVERIFY(panel->findChild<QWidget *>(QStringLiteral("cameraApplying"))->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isSaving(), 3000);
        QVERIFY(combo->isEnabled());

        QCOMPARE(settings().cameraId, kDesk);
        // One save raises the photo epoch once and leaves the video epoch alone.
        QCOMPARE(_registry->read(photoCameraEpochProvider), 1);
        QCOMPARE(_registry->read(videoCameraEpochProvider), 0);
        QCOMPARE(logLines(QStringLiteral("photo camera: ")), QStringList{QStringLiteral("photo camera: Desk Cam")});
        QVERIFY(settings().videoCameraId.isEmpty());
    }

    void videoChoiceRaisesTheVideoEpoch()
    {
        _cameras->cameras = entries({kGeneric, kBench});
        CameraSettingsPanel *panel = openPanel();
        QVERIFY(panel);
        // Choosing what is already shown changes nothing.
        panel->chooseVideoCamera(kBench);
        // Only this differing choice saves, raising the video epoch to one.
        panel->chooseVideoCamera(kGeneric);
        QTRY_COMPARE_WITH_TIMEOUT(_registry->read(videoCameraEpochProvider), 1, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isSaving(), 3000);
        QCOMPARE(settings().videoCameraId, kGeneric);
        QVERIFY(settings().cameraId.isEmpty());
        QCOMPARE(_registry->read(photoCameraEpochProvider), 0);
        QCOMPARE(logLines(QStringLiteral("video camera: ")), QStringList{QStringLiteral("video camera: ") + kGeneric});
    }

    void closingDropsAPendingChoice()
    {
        _cameras->cameras = entries({kGeneric, kBench});
        CameraSettingsPanel *panel = openPanel();
        QVERIFY(panel);
        panel->choosePhotoCamera(kBench);
        // The window closes while the choice is still pending.
        _window.reset();
        // Gives the dropped save time to have landed had it survived.
        QTest::qWait(700);
        QVERIFY(settings().cameraId.isEmpty());
        QCOMPARE(_registry->read(photoCameraEpochProvider), 0);
    }

    void listingFailureKeepsTheLists()
    {
        _cameras->cameras = entries({kGeneric, kBench});
        CameraSettingsPanel *panel = openPanel();
        QVERIFY(panel);
        QVERIFY(!panel->errorText());

        // Set after the first listing succeeded, so there are lists to keep.
        _cameras->refuse = true;
        QTest::mouseClick(panel->videoSection()->refreshButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(panel->errorText().has_value(), 3000);
        QVERIFY(!panel->isLoading());
        QVERIFY2(panel->errorText()->contains(QStringLiteral("capture service unavailable")), qPrintable(*panel->errorText()));
        auto *errorLabel = panel->findChild<QLabel *>(QStringLiteral("cameraError"));
        QVERIFY(errorLabel->isVisible());
        // Both lists and the video choice stay as before the failure.
        QCOMPARE(panel->photoSection()->combo()->count(), 2);
        QCOMPARE(panel->videoCameraName(), std::optional<QString>(kBench));

        // The next listing that works clears the error.
        _cameras->refuse = false;
        // Refresh in either section relists.
        QTest::mouseClick(panel->photoSection()->refreshButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isLoading() && !panel->errorText(), 3000);
        QVERIFY(!errorLabel->isVisible());
    }
};

QTEST_MAIN(TestCameraSettings)
#include "tst_camera_settings.moc"
