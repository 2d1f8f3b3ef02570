/*
 * Drives the settings popup through its widgets and checks both what the settings service stores
 * and what the running scale service picks up. Most cases save baseline() through the service,
 * open the popup, retype line edits or pick combo entries by their shown text, then click Save.
 * clickSave waits for a new log entry and for saving to end before the stored settings are read
 * back with load(). The cases cover parsing and range handling of typed numbers and the tolerance,
 * the codes behind drop-down labels, fallbacks for empty or unreadable stored values, typed edits
 * surviving provider reloads, and how a save is logged, announced or reported as failed. TestHome
 * is created once per run, while the registry, window and popup task are rebuilt for every case.
 */
#include "core/local_prefs.h"
#include "features/settings/settings_panel.h"
#include "providers/app_providers.h"
#include "support/fake_serial.h"
#include "support/read_only_dir.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <optional>

using namespace qm;

namespace {

// The settings saved before most cases open the popup. Its threshold of 12 differs from the 5 that
// an empty field saves, so a save that falls back to the default shows up.
AppSettings baseline()
{
    AppSettings s;
    s.changeThresholdG = 12;
    s.photoLimit = 3;
    s.recordingDurationSec = 20;
    s.weightUnit = QStringLiteral("lb");
    s.currency = QStringLiteral("USD");
    s.language = QStringLiteral("en");
    s.aiRecognizeLang = QStringLiteral("en");
    s.serialPort = QStringLiteral("/dev/ttyUSB7");
    s.cameraId = QStringLiteral("cam-front");
    s.videoCameraId = QStringLiteral("cam-side");
    s.photoResolution = QStringLiteral("640x480");
    s.videoResolution = QStringLiteral("768x1024");
    // No case edits the rotate turns, serial port or camera ids.
    // saveWritesTheFieldsAndKeepsTheRest relies on them coming back unchanged after a save.
    s.photoRotateTurns = 1;
    s.videoRotateTurns = 3;
    s.recordAudio = false;
    s.autoDownloadUpdates = true;
    return s;
}

// Maps a field name from a data row to the matching AppSettings member. Any other name returns a
// marker that no expected value in the table equals, so a misspelt name fails the comparison
// instead of matching by chance.
QString textField(const AppSettings &s, const QString &name)
{
    if (name == "photoResolution") return s.photoResolution;
    if (name == "videoResolution") return s.videoResolution;
    if (name == "aiRecognizeLang") return s.aiRecognizeLang;
    if (name == "language") return s.language;
    if (name == "weightUnit") return s.weightUnit;
    if (name == "currency") return s.currency;
    return QStringLiteral("<unknown field>");
}

// Unlike textField, any name not listed here reads recordingDurationSec. This is how the
// "settingsRecording" rows are checked.
int numberField(const AppSettings &s, const QString &objectName)
{
    if (objectName == "settingsThreshold") return s.changeThresholdG;
    if (objectName == "settingsPhotoLimit") return s.photoLimit;
    if (objectName == "settingsStableReadings") return s.stableReadings;
    if (objectName == "settingsUploadsPerStore") return s.uploadsPerStore;
    return s.recordingDurationSec;
}

} // namespace

class TestSettingsPanel : public QObject {
    Q_OBJECT

    std::optional<TestHome> _home;
    std::unique_ptr<AppRegistry> _registry;
    std::unique_ptr<QWidget> _window;
    // Holds the task returned by showSettingsPopup for the length of a case. cleanup() drops it
    // after the window has been destroyed.
    std::optional<QCoro::Task<>> _popup;
    // A QPointer becomes null if the panel is destroyed, so checks such as the one in
    // saveIsLoggedAndAnnounced do not touch a deleted widget.
    QPointer<SettingsPanel> _panel;

    template <class T>
    T *child(const QString &name) const
    {
        return _panel->findChild<T *>(name);
    }

    // Reads the settings back through the service's load(), not from the panel, so it shows what
    // was actually written.
    AppSettings stored() const { return waitTask(_registry->read(settingsServiceProvider)->load()); }

    // Saving first makes the panel load exactly these values. The case then waits for isLoaded so
    // edits are not overwritten by a load that arrives late.
    void open(const AppSettings &settings)
    {
        waitTask(_registry->read(settingsServiceProvider)->save(settings));
        _popup.emplace(showSettingsPopup(_window.get(), *_registry));
        _panel = _window->findChild<SettingsPanel *>();
        QVERIFY(_panel);
        QTRY_VERIFY(_panel->isLoaded());
    }

    // Clears the field with selectAll and Backspace, then types the text, so the field's edit
    // handling runs as it would for a user. The final comparison shows the field accepts the text
    // as typed, for example "12abc". Parsing and range handling therefore happen only on save.
    void retype(const QString &name, const QString &text)
    {
        auto *edit = child<QLineEdit>(name);
        QVERIFY(edit);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        QCOMPARE(edit->text(), text);
    }

    void choose(const QString &name, const QString &shown)
    {
        auto *combo = child<QComboBox>(name);
        QVERIFY(combo);
        const int index = combo->findText(shown);
        // A label missing from the combo fails with that label in the message. The index is then
        // set directly, with no click on the popup.
        QVERIFY2(index >= 0, qPrintable(shown));
        combo->setCurrentIndex(index);
    }

    void clickSave()
    {
        auto *save = child<QAbstractButton>(QStringLiteral("settingsSave"));
        // Waits until Save is actually on screen, because the mouse click is sent to that widget.
        QTRY_VERIFY(!save->visibleRegion().isEmpty());
        const auto log = _registry->read(appLogProvider);
        const qsizetype before = log->entries().size();
        QTest::mouseClick(save, Qt::LeftButton);
        // Both a successful and a failed save add a log entry, so a growing entry count means the
        // save has run. Waiting for isSaving to clear then lets the panel finish updating.
        QTRY_VERIFY(log->entries().size() > before);
        QTRY_VERIFY(!_panel->isSaving());
    }

private Q_SLOTS:
    void initTestCase() { _home.emplace(); }

    void init()
    {
        _registry = std::make_unique<AppRegistry>();
        // Puts a FakeSerialBackend behind the serial provider for this registry. The explicit
        // shared_ptr<SerialBackend> matches the provider's value type.
        _registry->set(serialBackendProvider, std::shared_ptr<SerialBackend>(std::make_shared<FakeSerialBackend>()));
        _window = std::make_unique<QWidget>();
        _window->resize(1366, 768);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanup()
    {
        // The window and panel go first, then the popup task, then the registry the panel was
        // reading from.
        _window.reset();
        _popup.reset();
        _registry.reset();
    }

    // The field starts at the baseline's 12. Clearing it saves the default of 5 g, and the scale
    // service takes that value at once: 5 / 453.59237 ≈ 0.0110231 lb, compared with a tolerance of
    // 1e-12.
    void emptyThresholdSavesTheDefaultAndSetsTheScale()
    {
        open(baseline());
        QCOMPARE(child<QLineEdit>(QStringLiteral("settingsThreshold"))->text(), QStringLiteral("12"));
        retype(QStringLiteral("settingsThreshold"), QString());
        clickSave();
        QCOMPARE(stored().changeThresholdG, 5);
        QVERIFY(qAbs(_registry->read(scaleServiceProvider)->thresholdLb() - 0.011023122100918888) < 1e-12);
    }

    // Example outcomes: "12abc", "-2", "100" and a value past int range all save a photo limit of
    // 1. An unreadable or empty recording length saves 10, while 600 is kept. One stable reading
    // saves 5. Uploads per store of 5 or 0 save 2. Zero is a valid threshold, unlike an empty
    // field, which saves 5.
    void numberFieldsTakeWhatIsTyped_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("expected");
        QTest::newRow("photo limit with letters") << "settingsPhotoLimit" << "12abc" << 1;
        QTest::newRow("recording not a number") << "settingsRecording" << "ten" << 10;
        QTest::newRow("recording empty") << "settingsRecording" << "" << 10;
        QTest::newRow("threshold zero") << "settingsThreshold" << "0" << 0;
        QTest::newRow("photo limit negative") << "settingsPhotoLimit" << "-2" << 1;
        QTest::newRow("photo limit past the range") << "settingsPhotoLimit" << "100" << 1;
        QTest::newRow("photo limit past an int") << "settingsPhotoLimit" << "1000000000000" << 1;
        QTest::newRow("recording number") << "settingsRecording" << "45" << 45;
        QTest::newRow("recording at its longest") << "settingsRecording" << "600" << 600;
        QTest::newRow("stable readings") << "settingsStableReadings" << "8" << 8;
        QTest::newRow("stable readings below two") << "settingsStableReadings" << "1" << 5;
        QTest::newRow("uploads per store") << "settingsUploadsPerStore" << "3" << 3;
        QTest::newRow("uploads per store past four") << "settingsUploadsPerStore" << "5" << 2;
        QTest::newRow("uploads per store zero") << "settingsUploadsPerStore" << "0" << 2;
    }
    void numberFieldsTakeWhatIsTyped()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(int, expected);
        open(baseline());
        retype(field, typed);
        clickSave();
        QCOMPARE(numberField(stored(), field), expected);
    }

    // A comma works as the decimal separator, so "0,03" saves 0.03, and 0 is kept. "2", a negative
    // value, letters and an empty field all save 0.02, the value the field shows on opening.
    void toleranceTakesWhatIsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("expected");
        QTest::newRow("decimal point") << "0.05" << 0.05;
        QTest::newRow("decimal comma") << "0,03" << 0.03;
        QTest::newRow("zero") << "0" << 0.0;
        QTest::newRow("past a pound") << "2" << 0.02;
        QTest::newRow("negative") << "-0.1" << 0.02;
        QTest::newRow("letters") << "abc" << 0.02;
        QTest::newRow("empty") << "" << 0.02;
    }
    void toleranceTakesWhatIsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(double, expected);
        open(baseline());
        QCOMPARE(child<QLineEdit>(QStringLiteral("settingsStableTolerance"))->text(), QStringLiteral("0.02"));
        retype(QStringLiteral("settingsStableTolerance"), typed);
        clickSave();
        QCOMPARE(stored().stableToleranceLb, expected);
        // The scale service's settling rule must carry the new tolerance right after the save, not
        // only the stored settings.
        QCOMPARE(_registry->read(scaleServiceProvider)->settler().rule().toleranceLb, expected);
    }

    void dropDownsStoreTheirValues_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        // The resolution labels put the multiplication sign U+00D7 between width and height, while
        // the stored value uses a plain "x".
        const QString big = QStringLiteral("768") + QChar(0x00D7) + QStringLiteral("1024");
        const QString small = QStringLiteral("640") + QChar(0x00D7) + QStringLiteral("480");
        QTest::newRow("photo resolution") << "settingsPhotoRes" << big << "photoResolution" << "768x1024";
        QTest::newRow("video resolution") << "settingsVideoRes" << small << "videoResolution" << "640x480";
        // The same label "中文" stores "zh" as the AI language but "cn" as the interface language.
        // The stored codes depend on the control, not on the label.
        QTest::newRow("ai language chinese") << "settingsAiLang" << "中文" << "aiRecognizeLang" << "zh";
        QTest::newRow("language chinese") << "settingsLanguage" << "中文" << "language" << "cn";
        QTest::newRow("language spanish") << "settingsLanguage" << "Español (MX)" << "language" << "es-MX";
        QTest::newRow("weight unit") << "settingsWeightUnit" << "kg" << "weightUnit" << "kg";
        QTest::newRow("currency") << "settingsCurrency" << "CNY" << "currency" << "CNY";
    }
    void dropDownsStoreTheirValues()
    {
        QFETCH(QString, control);
        QFETCH(QString, shown);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        open(baseline());
        choose(control, shown);
        clickSave();
        QCOMPARE(textField(stored(), field), expected);
    }

    // Empty stored choices save as lb, USD and zh. The AI language falls back to zh, not to the
    // "en" in baseline().
    void emptyChoicesFallBack()
    {
        AppSettings empty = baseline();
        empty.weightUnit.clear();
        empty.currency.clear();
        empty.aiRecognizeLang.clear();
        open(empty);
        clickSave();
        const AppSettings saved = stored();
        QCOMPARE(saved.weightUnit, QStringLiteral("lb"));
        QCOMPARE(saved.currency, QStringLiteral("USD"));
        QCOMPARE(saved.aiRecognizeLang, QStringLiteral("zh"));
    }

    // Edits three controls without saving, then writes a different threshold behind the panel and
    // reloads the settings provider. The panel must keep what was typed instead of reloading the
    // new stored values.
    void reloadsKeepTypedValues()
    {
        open(baseline());
        retype(QStringLiteral("settingsThreshold"), QStringLiteral("77"));
        choose(QStringLiteral("settingsWeightUnit"), QStringLiteral("kg"));
        auto *autoDownload = child<QAbstractButton>(QStringLiteral("settingsAutoDownload"));
        QTest::mouseClick(autoDownload, Qt::LeftButton);
        QVERIFY(!autoDownload->isChecked());

        waitTask(_registry->read(settingsServiceProvider)->save(baseline().copyWith({.changeThresholdG = 33})));
        // The provider is reloaded twice, and each reload is confirmed to carry 33. The short wait
        // lets the panel handle each reload before the next one and before the checks below.
        for (int i = 0; i < 2; ++i) {
            _registry->invalidate(settingsProvider);
            QCOMPARE(waitTask(_registry->future(settingsProvider)).changeThresholdG, 33);
            QTest::qWait(20);
        }
        QCOMPARE(child<QLineEdit>(QStringLiteral("settingsThreshold"))->text(), QStringLiteral("77"));
        QCOMPARE(child<QComboBox>(QStringLiteral("settingsWeightUnit"))->currentText(), QStringLiteral("kg"));
        QVERIFY(!autoDownload->isChecked());
    }

    void saveWritesTheFieldsAndKeepsTheRest()
    {
        open(baseline());
        retype(QStringLiteral("settingsThreshold"), QStringLiteral("8"));
        retype(QStringLiteral("settingsPhotoLimit"), QStringLiteral("4"));
        retype(QStringLiteral("settingsRecording"), QStringLiteral("15"));
        choose(QStringLiteral("settingsPhotoRes"), QStringLiteral("768") + QChar(0x00D7) + QStringLiteral("1024"));
        choose(QStringLiteral("settingsVideoRes"), QStringLiteral("640") + QChar(0x00D7) + QStringLiteral("480"));
        choose(QStringLiteral("settingsAiLang"), QStringLiteral("中文"));
        choose(QStringLiteral("settingsLanguage"), QStringLiteral("Español (MX)"));
        choose(QStringLiteral("settingsWeightUnit"), QStringLiteral("kg"));
        choose(QStringLiteral("settingsCurrency"), QStringLiteral("CNY"));
        QTest::mouseClick(child<QAbstractButton>(QStringLiteral("settingsRecordAudio")), Qt::LeftButton);
        // The clicks flip record audio from false to true and auto-download from true to false.
        // The auto-apply click sets autoApplyStableWeight to true.
        QTest::mouseClick(child<QAbstractButton>(QStringLiteral("settingsAutoDownload")), Qt::LeftButton);
        retype(QStringLiteral("settingsStableReadings"), QStringLiteral("7"));
        QTest::mouseClick(child<QAbstractButton>(QStringLiteral("settingsAutoApplyWeight")), Qt::LeftButton);
        clickSave();

        // The expected value is built from baseline() with copyWith, so every field the case never
        // touched must come back exactly as it was saved.
        const AppSettings expected = baseline().copyWith({
            .changeThresholdG = 8,
            .stableReadings = 7,
            .autoApplyStableWeight = true,
            .photoLimit = 4,
            .recordingDurationSec = 15,
            .weightUnit = QStringLiteral("kg"),
            .currency = QStringLiteral("CNY"),
            .language = QStringLiteral("es-MX"),
            .aiRecognizeLang = QStringLiteral("zh"),
            .photoResolution = QStringLiteral("768x1024"),
            .videoResolution = QStringLiteral("640x480"),
            .recordAudio = true,
            .autoDownloadUpdates = false,
        });
        QCOMPARE(stored(), expected);
        // The panel follows the new language without reopening.
        QTRY_COMPARE(child<QAbstractButton>(QStringLiteral("settingsSave"))->text(),
                     L10n(QStringLiteral("es-MX")).t(QStringLiteral("settings.save")));
    }

    void saveIsLoggedAndAnnounced()
    {
        open(baseline());
        clickSave();
        // The case reads the entry returned by first() as the newest one.
        const AppLogEntry last = _registry->read(appLogProvider)->entries().first();
        QCOMPARE(last.level, AppLogLevel::info);
        QCOMPARE(last.message, QStringLiteral("Settings saved"));
        auto *snack = _window->findChild<QLabel *>(QStringLiteral("wsSnackBarText"));
        QVERIFY(snack);
        QCOMPARE(snack->text(), QStringLiteral("Settings saved"));
        // The dialog stays open for further changes.
        QVERIFY(_panel && _panel->isVisible());
    }

    // Saves while the preference folder is read-only. The error is logged, and the snack bar shows
    // the same message. Stored settings keep the baseline threshold of 12, and the typed 40 and an
    // enabled Save remain for a retry.
    void failedSaveIsReported()
    {
        open(baseline());
        retype(QStringLiteral("settingsThreshold"), QStringLiteral("40"));
        {
            ReadOnlyDir locked(QFileInfo(LocalPrefs::instance().store().path()).absolutePath());
            // Skips the case where the folder cannot be made read-only, since the save could not
            // fail there.
            if (!locked.isReadOnly()) QSKIP("the preference folder cannot be made read-only here");
            clickSave();
        }
        const AppLogEntry last = _registry->read(appLogProvider)->entries().first();
        QCOMPARE(last.level, AppLogLevel::error);
        QVERIFY(!last.message.isEmpty());
        QCOMPARE(_window->findChild<QLabel *>(QStringLiteral("wsSnackBarText"))->text(), last.message);
        QCOMPARE(stored().changeThresholdG, 12);
        // What was typed is still there to try again.
        QCOMPARE(child<QLineEdit>(QStringLiteral("settingsThreshold"))->text(), QStringLiteral("40"));
        QVERIFY(child<QAbstractButton>(QStringLiteral("settingsSave"))->isEnabled());
    }

    void unusableStoredValuesOpenWithTheirDefaults()
    {
        // Writes bad values straight into the preference store instead of calling open(). open()
        // would first save good settings over them.
        PreferenceStore &store = LocalPrefs::instance().store();
        store.setValue(QStringLiteral("qm_photo_limit"), 1e12);
        store.setValue(QStringLiteral("qm_recording_duration_sec"), QStringLiteral("many"));
        // The matching warnings must appear. QTest fails the case if an ignored message never
        // arrives, and otherwise keeps them out of the output.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("qm_photo_limit")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("qm_recording_duration_sec")));
        _popup.emplace(showSettingsPopup(_window.get(), *_registry));
        _panel = _window->findChild<SettingsPanel *>();
        QVERIFY(_panel);
        QTRY_VERIFY(_panel->isLoaded());
        QVERIFY(!_window->findChild<QLabel *>(QStringLiteral("settingsError"))->isVisible());
        // An unusable stored value opens as the default, so 1e12 shows as 1 and "many" shows as
        // 10, with no error label.
        QCOMPARE(child<QLineEdit>(QStringLiteral("settingsPhotoLimit"))->text(), QStringLiteral("1"));
        QCOMPARE(child<QLineEdit>(QStringLiteral("settingsRecording"))->text(), QStringLiteral("10"));
        // Saving writes usable values over the bad ones.
        clickSave();
        // The store returns an optional JSON value, so the expected numbers are wrapped the same
        // way.
        QCOMPARE(store.value(QStringLiteral("qm_photo_limit")), std::optional<QJsonValue>(1));
        QCOMPARE(store.value(QStringLiteral("qm_recording_duration_sec")), std::optional<QJsonValue>(10));
    }
};

QTEST_MAIN(TestSettingsPanel)
#include "tst_settings_panel.moc"
