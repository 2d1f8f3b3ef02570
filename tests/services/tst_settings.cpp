#include "services/settings_service.h"

#include "core/local_prefs.h"
#include "core/media_presets.h"
#include "providers/app_providers.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace qm;

class TestSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> _home;
    QString _prefsPath;

    AppSettings load(PreferenceStore &store) { return waitTask(SettingsService(store).load()); }

    QJsonObject fileContent() const
    {
        QFile file(_prefsPath);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

private Q_SLOTS:
    void init()
    {
        _home = std::make_unique<TestHome>();
        _prefsPath = _home->filePath(QStringLiteral("prefs/preferences.json"));
    }

    void emptyStoreGivesDefaults()
    {
        PreferenceStore store(_prefsPath);
        const AppSettings s = load(store);
        QCOMPARE(s.changeThresholdG, 5);
        QCOMPARE(s.photoLimit, 1);
        QCOMPARE(s.recordingDurationSec, 10);
        QCOMPARE(s.weightUnit, QStringLiteral("lb"));
        QCOMPARE(s.currency, QStringLiteral("USD"));
        QCOMPARE(s.language, SettingsService::defaultLanguageFromSystem());
        QCOMPARE(s.aiRecognizeLang, SettingsService::defaultAiLangFromSystem());
        QCOMPARE(s.serialPort, QString());
        QCOMPARE(s.photoResolution, QStringLiteral("640x480"));
        QCOMPARE(s.videoResolution, QStringLiteral("640x480"));
        QCOMPARE(s.photoRotateTurns, 0);
        QCOMPARE(s.recordAudio, false);
        QCOMPARE(s.autoDownloadUpdates, true);
    }

    void systemLanguageDefaults_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("aiLanguage");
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
        QTest::newRow("rotate 5") << "qm_photo_rotate_turns" << QJsonValue(5) << "photo" << QVariant(1);
        QTest::newRow("rotate 6") << "qm_photo_rotate_turns" << QJsonValue(6) << "photo" << QVariant(2);
        QTest::newRow("rotate -1") << "qm_video_rotate_turns" << QJsonValue(-1) << "video" << QVariant(3);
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
        const QVariant actual = field == "photo"      ? QVariant(s.photoRotateTurns)
                                : field == "video"    ? QVariant(s.videoRotateTurns)
                                : field == "photoRes" ? QVariant(s.photoResolution)
                                                      : QVariant(s.videoResolution);
        QCOMPARE(actual, expected);
    }

    void wrongTypeFailsTheLoad_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        QTest::newRow("text for integer") << "qm_photo_limit" << QJsonValue("3");
        QTest::newRow("fraction for integer") << "qm_change_threshold_g" << QJsonValue(2.5);
        QTest::newRow("integer for text") << "qm_currency" << QJsonValue(1);
        QTest::newRow("integer for language") << "qm_language" << QJsonValue(2);
        QTest::newRow("text for boolean") << "qm_record_audio" << QJsonValue("true");
        QTest::newRow("integer for boolean") << "qm_auto_download_updates" << QJsonValue(1);
        QTest::newRow("boolean for integer") << "qm_photo_rotate_turns" << QJsonValue(true);
    }
    void wrongTypeFailsTheLoad()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        PreferenceStore store(_prefsPath);
        store.setValue(key, stored);
        QVERIFY_THROWS_EXCEPTION(SettingsTypeError, load(store));
    }

    void saveWritesEveryFieldWithItsType()
    {
        PreferenceStore store(_prefsPath);
        const AppSettings saved = AppSettings{}.copyWith({.changeThresholdG = 12,
                                                          .weightUnit = QStringLiteral("kg"),
                                                          .language = QStringLiteral("es-MX"),
                                                          .serialPort = QStringLiteral("/dev/ttyUSB0"),
                                                          .videoResolution = QStringLiteral("768x1024"),
                                                          .photoRotateTurns = 6,
                                                          .recordAudio = true});
        waitTask(SettingsService(store).save(saved));

        const QJsonObject file = fileContent();
        QCOMPARE(file.size(), 16);
        QVERIFY(file.value("qm_change_threshold_g").isDouble());
        QVERIFY(file.value("qm_weight_unit").isString());
        QVERIFY(file.value("qm_record_audio").isBool());
        // Only the two lowest bits of a rotation are written.
        QCOMPARE(file.value("qm_photo_rotate_turns").toInt(), 2);

        // A new store over the same file reads back what was saved.
        PreferenceStore reopened(_prefsPath);
        QCOMPARE(load(reopened), saved.copyWith({.photoRotateTurns = 2}));
    }

    void copyWithReplacesOnlyGivenFields()
    {
        const AppSettings base;
        const AppSettings changed = base.copyWith({.currency = QStringLiteral("CNY"), .autoDownloadUpdates = false});
        QCOMPARE(changed.currency, QStringLiteral("CNY"));
        QCOMPARE(changed.autoDownloadUpdates, false);
        QCOMPARE(changed.copyWith({.currency = base.currency, .autoDownloadUpdates = true}), base);
    }

    void presetLookup()
    {
        QCOMPARE(MediaPreset::byId(QStringLiteral("768x1024")).height, 1024);
        QCOMPARE(MediaPreset::byId(QStringLiteral("nope")).id, QStringLiteral("640x480"));
        QCOMPARE(MediaPreset::byId(QStringLiteral("768x1024")).label(), QString::fromUtf8("768×1024"));
        QCOMPARE(MediaPreset::all().size(), 2);
    }

    void localPrefsHoldTextOnly()
    {
        PreferenceStore store(_prefsPath);
        LocalPrefs prefs(store);
        QCOMPARE(prefs.read(QStringLiteral("quillmar_device_id")), std::nullopt);
        prefs.write(QStringLiteral("quillmar_device_id"), QStringLiteral("abc"));
        QCOMPARE(prefs.read(QStringLiteral("quillmar_device_id")), std::optional<QString>(QStringLiteral("abc")));
        store.setValue(QStringLiteral("qm_photo_limit"), 4);
        QCOMPARE(prefs.read(QStringLiteral("qm_photo_limit")), std::nullopt);
        prefs.remove(QStringLiteral("quillmar_device_id"));
        prefs.remove(QStringLiteral("never_written"));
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
        QCOMPARE(store.value(QStringLiteral("qm_language")), std::nullopt);
        store.setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        const QStringList aside = QDir(QFileInfo(_prefsPath).absolutePath())
                                      .entryList({QStringLiteral("preferences.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
    }

    void registryHoldsSettingsAndTheirLanguage()
    {
        // The registry's entries work on the process-wide store under the test HOME.
        AppRegistry registry;
        PreferenceStore &store = LocalPrefs::instance().store();
        store.remove(QStringLiteral("qm_photo_limit"));
        store.setValue(QStringLiteral("qm_language"), QStringLiteral("es-MX"));
        QCOMPARE(waitTask(registry.future(settingsProvider)).language, QStringLiteral("es-MX"));
        QCOMPARE(registry.read(l10nProvider).language(), QStringLiteral("es-MX"));

        // A value of the wrong type: the entry holds the error, the catalogue uses the system default.
        store.setValue(QStringLiteral("qm_photo_limit"), QStringLiteral("many"));
        registry.invalidate(settingsProvider);
        QVERIFY_THROWS_EXCEPTION(SettingsTypeError, waitTask(registry.future(settingsProvider)));
        QVERIFY(registry.read(settingsProvider).hasError());
        QCOMPARE(registry.read(l10nProvider).language(), SettingsService::defaultLanguageFromSystem());

        // Mended and saved again: the new language shows after the invalidation.
        store.remove(QStringLiteral("qm_photo_limit"));
        waitTask(registry.read(settingsServiceProvider)->save(AppSettings{}.copyWith({.language = "cn"})));
        registry.invalidate(settingsProvider);
        QCOMPARE(registry.read(l10nProvider).language(), QStringLiteral("cn"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
