#pragma once

#include "platform/camera_capture.h"
#include "services/app_settings.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QFrame>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace qm {

class AppRegistry;
class L10n;
class WsSpinner;

// One line of a camera card: a grey caption of fixed width and a bold value.
class CameraInfoRow : public QWidget {
    Q_OBJECT
public:
    explicit CameraInfoRow(QWidget *parent = nullptr);
    void set(const QString &label, const QString &value);
    QLabel *value() const { return _value; }

private:
    QLabel *_label;
    QLabel *_value;
};

// The card of one role (photo or video): camera choice, refresh, status, size and count.
class CameraSection : public QFrame {
    Q_OBJECT
public:
    CameraSection(const QString &objectName, const QString &iconName, QWidget *parent = nullptr);

    struct View {
        QString title;
        QList<CameraEntry> cameras;
        std::optional<QString> selected;
        QString selectLabel;
        QString statusLabel;
        QString statusValue;
        QString resolutionLabel;
        QString resolutionValue;
        QString refreshLabel;
        QString countText;
        bool enabled = true;
    };
    void present(const View &view);

    QComboBox *combo() const { return _combo; }
    QPushButton *refreshButton() const { return _refresh; }
    CameraInfoRow *statusRow() const { return _status; }
    CameraInfoRow *resolutionRow() const { return _resolution; }
    QLabel *countLabel() const { return _count; }

Q_SIGNALS:
    void refreshRequested();
    void cameraChosen(const QString &name);

private:
    QLabel *_title;
    QLabel *_select;
    QComboBox *_combo;
    QPushButton *_refresh;
    CameraInfoRow *_status;
    CameraInfoRow *_resolution;
    QLabel *_count;
};

// "Camera settings": which camera the photo panel and which the video panel use. A choice is
// saved after a short pause and makes the workstation's panel reopen its camera.
class CameraSettingsPanel : public QWidget {
    Q_OBJECT
public:
    explicit CameraSettingsPanel(AppRegistry &registry, QWidget *parent = nullptr);
    ~CameraSettingsPanel() override;

    QCoro::Task<> refresh();
    void choosePhotoCamera(const QString &name);
    void chooseVideoCamera(const QString &name);

    // The camera to show for a role: the saved one when listed, else the first (for video the
    // one most likely to record).
    static std::optional<QString> _pickId(const QList<CameraEntry> &cameras, const QString &savedName,
                                          bool forVideo = false);

    bool isLoading() const { return _loading; }
    bool isSaving() const { return _saves > 0; }
    std::optional<QString> photoCameraName() const { return _photoName; }
    std::optional<QString> videoCameraName() const { return _videoName; }
    std::optional<QString> errorText() const { return _error; }
    CameraSection *photoSection() const { return _photo; }
    CameraSection *videoSection() const { return _video; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    enum class Role { photo, video };
    static QCoro::Task<> refreshImpl(QPointer<CameraSettingsPanel> self, AppRegistry &registry);
    static QCoro::Task<> save(QPointer<CameraSettingsPanel> self, AppRegistry &registry, Role role, QString name);
    void choose(Role role, const QString &name);
    void redraw();

    AppRegistry &_registry;
    bool _loading = true;
    int _saves = 0;
    QList<CameraEntry> _cameras;
    std::optional<QString> _photoName;
    std::optional<QString> _videoName;
    std::optional<QString> _error;
    std::optional<AppSettings> _settings;
    bool _refreshScheduled = false;
    QTimer *_photoTimer;
    QTimer *_videoTimer;

    WsSpinner *_loadingSpinner;
    QLabel *_errorLabel;
    QWidget *_savingRow;
    QLabel *_savingText;
    CameraSection *_photo;
    CameraSection *_video;
    QLabel *_hint;
};

QCoro::Task<> showCameraSettingsPopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
