#pragma once

#include "services/update_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qm {

class AppRegistry;
class WsActionButton;

// Offers one new build: release notes, download progress, "Install now" once the verified
// installer is there, and "Later" unless the update is forced. An update that cannot be
// installed from here (no digest, an address that is not https) offers the website instead,
// and may be closed even when forced.
class UpdateDialog : public QWidget {
    Q_OBJECT
public:
    UpdateDialog(AppRegistry &registry, AppUpdateInfo info, QWidget *parent = nullptr);
    ~UpdateDialog() override;

    bool isReady() const { return _ready; }
    bool isBlocked() const { return _blocker.has_value(); }
    bool isRunning() const { return _running; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> lookForInstaller(bool followPrefetch);
    QCoro::Task<> download();
    QCoro::Task<> install();
    void onPrefetchProgress(std::optional<double> fraction);
    void onMain();
    void onLater();
    void render();

    AppRegistry &_registry;
    AppUpdateInfo _info;
    std::shared_ptr<UpdateService> _service;
    std::optional<QString> _blocker;
    bool _started = false;
    bool _ready = false;
    bool _running = false;
    std::optional<double> _fraction;
    QString _errorKey;
    QString _installer;
    QPointer<CancelToken> _cancel;

    QLabel *_body;
    QLabel *_notes;
    QLabel *_forceHint;
    QLabel *_readyHint;
    QLabel *_blockedHint;
    QProgressBar *_progress;
    QLabel *_progressText;
    QLabel *_error;
    QPushButton *_later;
    WsActionButton *_main;
};

// Shows the update dialog over the window of `anchor`; a forced update cannot be dismissed by a
// click outside or Escape. Completes when the dialog closes.
QCoro::Task<> showAppUpdateDialog(QWidget *anchor, AppRegistry &registry, AppUpdateInfo info);

// The start-up prompt: asks the platform service, starts the background download when the
// settings allow it (or the update is forced) and shows the dialog while `shell` is on screen.
// Never fails.
QCoro::Task<> maybePromptAppUpdate(QWidget *shell, AppRegistry &registry);

} // namespace qm
