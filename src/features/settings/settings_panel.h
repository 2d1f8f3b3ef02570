#pragma once

#include <QCoro/QCoroTask>
#include <QTimer>
#include <QWidget>

#include <exception>

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace qm {

class AppRegistry;
class SettingsSwitchRow;
class WsActionButton;

// The operator's preferences: capture numbers, media sizes, languages, units and updates, and
// where the station's catalogue lives (a form of its own).
// The fields are filled from the stored settings once; later reloads leave typed values alone.
class SettingsPanel : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPanel(AppRegistry &registry, QWidget *parent = nullptr);

    // True once the fields hold the loaded settings.
    bool isLoaded() const { return _loaded; }
    bool isSaving() const { return _saving; }

private:
    struct Choice {
        QString text;
        QString value;
    };
    struct Field {
        QLabel *caption;
        QWidget *widget;
        const char *key;
    };

    QWidget *buildForm();
    QComboBox *addChoice(QWidget *parent, const char *name, const QList<Choice> &choices, QString *value);
    QWidget *captioned(QWidget *parent, QWidget *field, const char *key);
    QLabel *sectionTitle(QWidget *parent, const char *key);

    void showState();
    void fillOnce();
    void retranslate();
    void setSaving(bool saving);
    QCoro::Task<> save();

    AppRegistry &_registry;
    QStackedWidget *_pages;
    QLabel *_spinner;
    QTimer _spin;
    qreal _spinAngle = 0;
    QLabel *_error;
    std::exception_ptr _loadError;

    QLineEdit *_threshold;
    QLineEdit *_photoLimit;
    QLineEdit *_recording;
    QLineEdit *_stableReadings;
    QLineEdit *_uploadsPerStore;
    QLineEdit *_stableTolerance;
    SettingsSwitchRow *_autoApplyWeight;
    QComboBox *_photoRes;
    QComboBox *_videoRes;
    QComboBox *_aiLang;
    QComboBox *_language;
    QComboBox *_weightUnit;
    QComboBox *_currency;
    SettingsSwitchRow *_recordAudio;
    SettingsSwitchRow *_autoDownload;
    WsActionButton *_save;
    QList<Field> _fields;
    QList<QPair<QLabel *, const char *>> _sections;

    // The chosen drop-down values; a value outside the list is kept as it is.
    QString _photoResValue;
    QString _videoResValue;
    QString _aiLangValue;
    QString _languageValue;
    QString _weightUnitValue;
    QString _currencyValue;

    bool _loaded = false;
    bool _fillPending = false;
    bool _saving = false;
};

QCoro::Task<> showSettingsPopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
