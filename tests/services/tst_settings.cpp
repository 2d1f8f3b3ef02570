/*
 * Tests loading and saving of app settings against a preferences.json file under a fresh TestHome
 * per test. The load helper builds a SettingsService over a PreferenceStore and waits for its load
 * task, and fileContent reads the raw JSON back for type checks. Data-driven cases check the
 * defaults, language defaults derived from the locale, and how stored values are reduced or
 * rejected, together with the warning each rejection must log. Further cases cover copyWith,
 * preset lookup, text-only local prefs, damaged and unreadable files, owner-only permissions, and
 * the registry entries refreshed through invalidate.
 */
#include "services/settings_service.h"

#include "core/local_prefs.h"
#include "core/media_presets.h"
#include "providers/app_providers.h"
#include "support/test_home.h"
#include "support/unreadable_file.h"
#include "support/wait_task.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

using namespace qm;

class TestSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> _home;
    // Path of preferences.json under the test home; every store in a test opens this same file.
    QString _prefsPath;

    // The temporary SettingsService lives until the end of the full expression, so it outlasts the
    // wait on its load task.
    AppSettings load(PreferenceStore &store) { return waitTask(SettingsService(store).load()); }

    // A file that cannot be opened and text that is not a JSON object both give an empty object.
    QJsonObject fileContent() const
    {
        QFile file(_prefsPath);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

private Q_SLOTS:
    void init()
    {
        // A new home for each test, so no file is carried from one case into the next.
        _home = std::make_unique<TestHome>();
        _prefsPath = _home->filePath(QStringLiteral("prefs/preferences.json"));
    }

    void emptyStoreGivesDefaults()
    {
        PreferenceStore store(_prefsPath);
        const AppSettings s = load(store);
        QCOMPARE(s.changeThresholdG, 5);
        QCOMPARE(s.stableReadings, 5);
        QCOMPARE(s.stableToleranceLb, 0.02);
        QCOMPARE(s.autoApplyStableWeight, false);
        QCOMPARE(s.photoLimit, 1);
        QCOMPARE(s.recordingDurationSec, 10);
        QCOMPARE(s.weightUnit, QStringLiteral("lb"));
        QCOMPARE(s.currency, QStringLiteral("USD"));
        // The language defaults depend on the system locale, so they are compared with the same
        // functions rather than with fixed text.
        QCOMPARE(s.language, SettingsService::defaultLanguageFromSystem());
        QCOMPARE(s.aiRecognizeLang, SettingsService::defaultAiLangFromSystem());
        QCOMPARE(s.serialPort, QString());
        QCOMPARE(s.photoResolution, QStringLiteral("640x480"));
        QCOMPARE(s.videoResolution, QStringLiteral("640x480"));
        QCOMPARE(s.photoRotateTurns, 0);
        QCOMPARE(s.recordAudio, false);
        QCOMPARE(s.includeVideo, false);
        QCOMPARE(s.uploadsPerStore, 2);
        QCOMPARE(s.autoDownloadUpdates, true);
    }

    void systemLanguageDefaults_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("aiLanguage");
        // Chinese locales map to cn for the interface and zh for recognition; Spanish ones map to
        // es-MX with English recognition; all others, C included, map to en.
        QTest::newRow("Chinese") << "zh_CN" << "cn" << "zh";
        QTest::newRow("Chinese, Taiwan") << "zh_TW" << "cn" << "zh";
        QTest::newRow("Spanish") << "es_ES" << "es-MX" << "en";
        QTest::newRow("Spanish, Mexico") << "es_MX" << "es-MX" << "en";
        QTest::newRow("German") << "de_DE" << "en" << "en";
        QTest::newRow("English") << "en_US" << "en" << "en";
        QTest::newRow("C") << "C" << "en" << "en";
    }
    void systemLanguageDefaults()
    {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        QFETCH(QString, aiLanguage);
        QCOMPARE(SettingsService::defaultLanguageFromLocale(QLocale(locale)), language);
        QCOMPARE(SettingsService::defaultAiLangFromLocale(QLocale(locale)), aiLanguage);
    }

    void storedLanguageWinsOverSystem()
    {
        PreferenceStore store(_prefsPath);
        // A language other than the system's, and an empty AI language, which stays empty.
        const QString other = SettingsService::defaultLanguageFromSystem() == QLatin1String("cn") ? "en" : "cn";
        store.setValue(QStringLiteral("qm_language"), other);
        // An empty stored AI language is kept as it is, not replaced by the system default.
        store.setValue(QStringLiteral("qm_ai_recognize_lang"), QString());
        const AppSettings s = load(store);
        QCOMPARE(s.language, other);
        QCOMPARE(s.aiRecognizeLang, QString());
    }

    void storedValuesAreNormalised_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        // Rotations keep their two lowest bits: 5 gives 1, 6 gives 2, and −1 gives 3.
        QTest::newRow("rotate 5") << "qm_photo_rotate_turns" << QJsonValue(5) << "photo" << QVariant(1);
        QTest::newRow("rotate 6") << "qm_photo_rotate_turns" << QJsonValue(6) << "photo" << QVariant(2);
        QTest::newRow("rotate -1") << "qm_video_rotate_turns" << QJsonValue(-1) << "video" << QVariant(3);
        // A resolution that is not a known preset, or an empty one, falls back to 640x480;
        // 768x1024 is known and kept.
        QTest::newRow("unknown preset") << "qm_photo_resolution" << QJsonValue("1920x1080") << "photoRes"
                                        << QVariant("640x480");
        QTest::newRow("known preset") << "qm_video_resolution" << QJsonValue("768x1024") << "videoRes"
                                      << QVariant("768x1024");
        QTest::newRow("empty preset") << "qm_video_resolution" << QJsonValue("") << "videoRes"
                                      << QVariant("640x480");
    }
    void storedValuesAreNormalised()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        PreferenceStore store(_prefsPath);
        store.setValue(key, stored);
        const AppSettings s = load(store);
        // Maps the row's field tag to the AppSettings member it checks.
        const QVariant actual = field == "photo"      ? QVariant(s.photoRotateTurns)
                                : field == "video"    ? QVariant(s.videoRotateTurns)
                                : field == "photoRes" ? QVariant(s.photoResolution)
                                                      : QVariant(s.videoResolution);
        QCOMPARE(actual, expected);
    }

    void unusableValuesReadAsTheirDefault_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QVariant>("expected");
        const double nan = qQNaN();
        const double inf = qInf();
        // Numbers with a range: the wrong type, outside it, not a whole number, not finite.
        QTest::newRow("photo limit 1e12") << "qm_photo_limit" << QJsonValue(1e12) << QVariant(1);
        QTest::newRow("photo limit 0") << "qm_photo_limit" << QJsonValue(0) << QVariant(1);
        QTest::newRow("photo limit 100") << "qm_photo_limit" << QJsonValue(100) << QVariant(1);
        QTest::newRow("photo limit NaN") << "qm_photo_limit" << QJsonValue(nan) << QVariant(1);
        QTest::newRow("photo limit as text") << "qm_photo_limit" << QJsonValue("3") << QVariant(1);
        QTest::newRow("photo limit 99 is kept") << "qm_photo_limit" << QJsonValue(99) << QVariant(99);
        QTest::newRow("threshold -1") << "qm_change_threshold_g" << QJsonValue(-1) << QVariant(5);
        QTest::newRow("threshold 2.5") << "qm_change_threshold_g" << QJsonValue(2.5) << QVariant(5);
        QTest::newRow("threshold 1e308") << "qm_change_threshold_g" << QJsonValue(1e308) << QVariant(5);
        QTest::newRow("threshold true") << "qm_change_threshold_g" << QJsonValue(true) << QVariant(5);
        QTest::newRow("threshold 0 is kept") << "qm_change_threshold_g" << QJsonValue(0) << QVariant(0);
        // 50 is kept as the stable count while 1 and 51 are dropped; for uploads, 4 is kept while
        // 0 and 5 are dropped.
        QTest::newRow("stable readings 1") << "qm_stable_readings" << QJsonValue(1) << QVariant(5);
        QTest::newRow("stable readings 51") << "qm_stable_readings" << QJsonValue(51) << QVariant(5);
        QTest::newRow("stable readings 50 is kept") << "qm_stable_readings" << QJsonValue(50) << QVariant(50);
        QTest::newRow("uploads per store 0") << "qm_uploads_per_store" << QJsonValue(0) << QVariant(2);
        QTest::newRow("uploads per store 5") << "qm_uploads_per_store" << QJsonValue(5) << QVariant(2);
        QTest::newRow("uploads per store as text") << "qm_uploads_per_store" << QJsonValue("3") << QVariant(2);
        QTest::newRow("uploads per store 4 is kept") << "qm_uploads_per_store" << QJsonValue(4) << QVariant(4);
        QTest::newRow("tolerance -0.01") << "qm_stable_tolerance_lb" << QJsonValue(-0.01) << QVariant(0.02);
        QTest::newRow("tolerance 1.5") << "qm_stable_tolerance_lb" << QJsonValue(1.5) << QVariant(0.02);
        QTest::newRow("tolerance NaN") << "qm_stable_tolerance_lb" << QJsonValue(nan) << QVariant(0.02);
        QTest::newRow("tolerance as text") << "qm_stable_tolerance_lb" << QJsonValue("0.05") << QVariant(0.02);
        QTest::newRow("tolerance 0.05 is kept") << "qm_stable_tolerance_lb" << QJsonValue(0.05) << QVariant(0.05);
        QTest::newRow("auto-apply as number") << "qm_auto_apply_stable_weight" << QJsonValue(1) << QVariant(false);
        // 600 s is kept; 0, 601, negative infinity and null are all dropped.
        QTest::newRow("recording 0") << "qm_recording_duration_sec" << QJsonValue(0) << QVariant(10);
        QTest::newRow("recording 601") << "qm_recording_duration_sec" << QJsonValue(601) << QVariant(10);
        QTest::newRow("recording -infinity") << "qm_recording_duration_sec" << QJsonValue(-inf) << QVariant(10);
        QTest::newRow("recording null") << "qm_recording_duration_sec" << QJsonValue(QJsonValue::Null) << QVariant(10);
        QTest::newRow("recording 600 is kept") << "qm_recording_duration_sec" << QJsonValue(600) << QVariant(600);
        // 2^31 is one past the int range. It is rejected with a warning rather than reduced to its
        // low bits.
        QTest::newRow("rotation 2^31") << "qm_photo_rotate_turns" << QJsonValue(2147483648.0) << QVariant(0);
        QTest::newRow("rotation infinity") << "qm_video_rotate_turns" << QJsonValue(inf) << QVariant(0);
        QTest::newRow("rotation as boolean") << "qm_photo_rotate_turns" << QJsonValue(true) << QVariant(0);
        // Texts and switches: the wrong type.
        QTest::newRow("currency as number") << "qm_currency" << QJsonValue(1) << QVariant("USD");
        QTest::newRow("weight unit as list") << "qm_weight_unit" << QJsonValue(QJsonArray{"kg"}) << QVariant("lb");
        QTest::newRow("language as number") << "qm_language" << QJsonValue(2)
                                            << QVariant(SettingsService::defaultLanguageFromSystem());
        QTest::newRow("audio as text") << "qm_record_audio" << QJsonValue("true") << QVariant(false);
        QTest::newRow("video tick as number") << "qm_include_video" << QJsonValue(1) << QVariant(false);
        QTest::newRow("updates as number") << "qm_auto_download_updates" << QJsonValue(0) << QVariant(true);
    }
    void unusableValuesReadAsTheirDefault()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(QVariant, expected);
        PreferenceStore store(_prefsPath);
        // A valid currency is set first, so the check at the end can show that a bad value
        // elsewhere leaves it untouched.
        store.setValue(QStringLiteral("qm_currency"), QStringLiteral("CNY"));
        store.setValue(key, stored);
        // Rows whose tag ends in "is kept" hold valid values and must log nothing, since
        // failOnWarning with "." fails on any warning. Every other row must log a "preference
        // <key> holds" warning.
        const bool kept = QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("is kept"));
        if (!kept) QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("preference %1 holds").arg(key)));
        else QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        const AppSettings s = load(store);
        // Keys the loaded values by their preference names, so each row can look up its own field.
        const QHash<QString, QVariant> fields{
            {"qm_photo_limit", s.photoLimit},
            {"qm_change_threshold_g", s.changeThresholdG},
            {"qm_stable_readings", s.stableReadings},
            {"qm_stable_tolerance_lb", s.stableToleranceLb},
            {"qm_auto_apply_stable_weight", s.autoApplyStableWeight},
            {"qm_recording_duration_sec", s.recordingDurationSec},
            {"qm_photo_rotate_turns", s.photoRotateTurns},
            {"qm_video_rotate_turns", s.videoRotateTurns},
            {"qm_currency", s.currency},
            {"qm_weight_unit", s.weightUnit},
            {"qm_language", s.language},
            {"qm_record_audio", s.recordAudio},
            {"qm_include_video", s.includeVideo},
            {"qm_uploads_per_store", s.uploadsPerStore},
            {"qm_auto_download_updates", s.autoDownloadUpdates},
        };
        QCOMPARE(fields.value(key), expected);
        // One bad value spoils nothing else.
        if (key != QLatin1String("qm_currency")) QCOMPARE(s.currency, QStringLiteral("CNY"));
    }

    void hugeNumberInTheFileReadsAsTheDefault()
    {
        QDir().mkpath(QFileInfo(_prefsPath).absolutePath());
        QFile file(_prefsPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written as raw text so the huge numbers reach the parser as they stand; both read as
        // defaults with a warning, while the currency beside them still loads.
        file.write(R"({"qm_photo_limit": 1e300, "qm_recording_duration_sec": 1000000000000, "qm_currency": "CNY"})");
        file.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("preference qm_photo_limit holds")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("preference qm_recording_duration_sec holds")));
        PreferenceStore store(_prefsPath);
        const AppSettings s = load(store);
        QCOMPARE(s.photoLimit, 1);
        QCOMPARE(s.recordingDurationSec, 10);
        QCOMPARE(s.currency, QStringLiteral("CNY"));
    }

    void saveWritesEveryFieldWithItsType()
    {
        PreferenceStore store(_prefsPath);
        // copyWith sets twelve fields and the rest keep their defaults; a rotation of 6 checks the
        // reduction on save.
        const AppSettings saved = AppSettings{}.copyWith({.changeThresholdG = 12,
                                                          .stableReadings = 8,
                                                          .stableToleranceLb = 0.05,
                                                          .autoApplyStableWeight = true,
                                                          .weightUnit = QStringLiteral("kg"),
                                                          .language = QStringLiteral("es-MX"),
                                                          .serialPort = QStringLiteral("/dev/ttyUSB0"),
                                                          .videoResolution = QStringLiteral("768x1024"),
                                                          .photoRotateTurns = 6,
                                                          .recordAudio = true,
                                                          .includeVideo = true,
                                                          .uploadsPerStore = 3});
        waitTask(SettingsService(store).save(saved));

        const QJsonObject file = fileContent();
        // After one save into an empty store the file holds exactly 21 keys.
        QCOMPARE(file.size(), 21);
        // Numbers, texts and switches are stored as JSON numbers, strings and booleans, so reading
        // them back does not hit the wrong-type rejection.
        QVERIFY(file.value("qm_uploads_per_store").isDouble());
        QVERIFY(file.value("qm_change_threshold_g").isDouble());
        QVERIFY(file.value("qm_weight_unit").isString());
        QVERIFY(file.value("qm_record_audio").isBool());
        QVERIFY(file.value("qm_stable_tolerance_lb").isDouble());
        QVERIFY(file.value("qm_include_video").isBool());
        // Only the two lowest bits of a rotation are written.
        QCOMPARE(file.value("qm_photo_rotate_turns").toInt(), 2);

        // A new store over the same file reads back what was saved.
        PreferenceStore reopened(_prefsPath);
        // The reload matches the saved settings except for the rotation, which was reduced from 6
        // to 2 on save.
        QCOMPARE(load(reopened), saved.copyWith({.photoRotateTurns = 2}));
    }

    void copyWithReplacesOnlyGivenFields()
    {
        const AppSettings base;
        const AppSettings changed = base.copyWith({.currency = QStringLiteral("CNY"), .autoDownloadUpdates = false});
        QCOMPARE(changed.currency, QStringLiteral("CNY"));
        QCOMPARE(changed.autoDownloadUpdates, false);
        // Setting the two fields back gives a value equal to base, which shows that no other field
        // changed.
        QCOMPARE(changed.copyWith({.currency = base.currency, .autoDownloadUpdates = true}), base);
    }

    void presetLookup()
    {
        QCOMPARE(MediaPreset::byId(QStringLiteral("768x1024")).height, 1024);
        // An unknown id falls back to the 640x480 preset, and labels use the multiplication sign
        // between the two sizes.
        QCOMPARE(MediaPreset::byId(QStringLiteral("nope")).id, QStringLiteral("640x480"));
        QCOMPARE(MediaPreset::byId(QStringLiteral("768x1024")).label(), QString::fromUtf8("768×1024"));
        QCOMPARE(MediaPreset::all().size(), 2);
    }

    void localPrefsHoldTextOnly()
    {
        PreferenceStore store(_prefsPath);
        LocalPrefs prefs(store);
        // A key that was never written reads as nullopt.
        QCOMPARE(prefs.read(QStringLiteral("quillmar_device_id")), std::nullopt);
        prefs.write(QStringLiteral("quillmar_device_id"), QStringLiteral("abc"));
        QCOMPARE(prefs.read(QStringLiteral("quillmar_device_id")), std::optional<QString>(QStringLiteral("abc")));
        store.setValue(QStringLiteral("qm_photo_limit"), 4);
        // A value in the shared store that is not text reads as nullopt through LocalPrefs.
        QCOMPARE(prefs.read(QStringLiteral("qm_photo_limit")), std::nullopt);
        prefs.remove(QStringLiteral("quillmar_device_id"));
        // Removing a key that was never written must not throw.
        prefs.remove(QStringLiteral("never_written"));
        // A fresh store over the same file shows that the removal reached the file.
        QCOMPARE(PreferenceStore(_prefsPath).value(QStringLiteral("quillmar_device_id")), std::nullopt);
    }

    void damagedFileIsSetAsideNotOverwritten()
    {
        QDir().mkpath(QFileInfo(_prefsPath).absolutePath());
        QFile file(_prefsPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
        file.close();

        PreferenceStore store(_prefsPath);
        // Text that is not JSON reads as an empty store instead of failing.
        QCOMPARE(store.value(QStringLiteral("qm_language")), std::nullopt);
        store.setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        const QStringList aside = QDir(QFileInfo(_prefsPath).absolutePath())
                                      .entryList({QStringLiteral("preferences.json.damaged-*")}, QDir::Files);
        // The first write moves the damaged file aside under a preferences.json.damaged- name,
        // exactly once, instead of writing over it.
        QCOMPARE(aside.size(), 1);
    }

    void fileIsReadableByItsOwnerOnly_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("existing file open to all") << true;
    }
    void fileIsReadableByItsOwnerOnly()
    {
        QFETCH(bool, existing);
        if (existing) {
            QDir().mkpath(QFileInfo(_prefsPath).absolutePath());
            QFile file(_prefsPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"quillmar_session_user_id": "u1"})");
            file.close();
            // Gives read access to group and others and write access to others, so the later write
            // has to tighten the mode.
            QVERIFY(QFile::setPermissions(_prefsPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                          QFile::ReadOther | QFile::WriteOther));
        }
        PreferenceStore store(_prefsPath);
        store.setValue(QStringLiteral("quillmar_device_id"), QStringLiteral("d1"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(_prefsPath).constData(), &info), 0);
        // Only owner read and write may remain; masking with 07777 means setuid, setgid and sticky
        // bits count as well.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        // Tightening the mode keeps the key that was already in the file.
        if (existing) QCOMPARE(fileContent().value("quillmar_session_user_id").toString(), QStringLiteral("u1"));
    }

    void unreadableFileIsAnErrorNotAnEmptyStore()
    {
        PreferenceStore(_prefsPath).setValue(QStringLiteral("quillmar_device_id"), QStringLiteral("d1"));
        makeUnreadable(_prefsPath);
        try {
            // Opening an unreadable file throws a PreferenceError that names the read, the path
            // and a non-empty reason, rather than yielding an empty store.
            PreferenceStore store(_prefsPath);
            QFAIL("an unreadable file was taken for an empty one");
        } catch (const PreferenceError &error) {
            QCOMPARE(error.operation(), PreferenceError::Operation::read);
            QCOMPARE(error.path(), _prefsPath);
            QVERIFY(!error.reason().isEmpty());
        }
    }

    void registryHoldsSettingsAndTheirLanguage()
    {
        // The registry's entries work on the process-wide store under the test HOME.
        AppRegistry registry;
        PreferenceStore &store = LocalPrefs::instance().store();
        store.remove(QStringLiteral("qm_photo_limit"));
        store.setValue(QStringLiteral("qm_language"), QStringLiteral("es-MX"));
        // Both the settings future and the l10n entry take the language from the stored value.
        QCOMPARE(waitTask(registry.future(settingsProvider)).language, QStringLiteral("es-MX"));
        QCOMPARE(registry.read(l10nProvider).language(), QStringLiteral("es-MX"));

        // A value of the wrong type spoils only itself: the language stays.
        store.setValue(QStringLiteral("qm_photo_limit"), QStringLiteral("many"));
        // invalidate makes the next future load the store again, this time with the bad photo
        // limit.
        registry.invalidate(settingsProvider);
        // The bad photo limit must log a warning naming its key; it reads as 1, while the language
        // is unaffected.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("qm_photo_limit")));
        QCOMPARE(waitTask(registry.future(settingsProvider)).photoLimit, 1);
        QCOMPARE(registry.read(l10nProvider).language(), QStringLiteral("es-MX"));

        // Saved again: the new language shows after the invalidation.
        waitTask(registry.read(settingsServiceProvider)->save(AppSettings{}.copyWith({.language = "cn"})));
        registry.invalidate(settingsProvider);
        QCOMPARE(registry.read(l10nProvider).language(), QStringLiteral("cn"));
    }
};

// Runs with a QCoreApplication only; no GUI is needed.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
