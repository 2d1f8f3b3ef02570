/*
 * Drives the offer of one update as a small state machine over _blocker, _ready, _running,
 * _fraction and _errorKey, with render() rebuilding every text, visibility and button state from
 * those fields. On the first show, lookForInstaller checks the installer cache and subscribes to
 * the background prefetch, whose progress onPrefetchProgress turns into running or ready. The main
 * button opens the website when blocked, installs a ready installer, or starts the dialog's own
 * download, which chains straight into install on success. maybePromptAppUpdate is the start-up
 * entry: it checks for an update, may start a quiet prefetch, then shows the dialog through
 * showAppUpdateDialog.
 */
#include "features/update/update_dialog.h"

#include "core/api_error.h"
#include "core/async.h"
#include "core/local_prefs.h"
#include "providers/app_providers.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_popup.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace qm {
namespace {

// Builds a wrapping label with the given object name, pixel font size and text colour; the colour
// goes into a style sheet as its #rrggbb name.
QLabel *hintLabel(QWidget *parent, const char *name, QRgb color, int px)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setFont(wsFont(px));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(color).name()));
    return label;
}

// Holds its own shared reference to the service and its own copy of the info, so the detached
// prefetch does not depend on the dialog or the shell staying alive.
QCoro::Task<> prefetchQuietly(std::shared_ptr<UpdateService> service, AppUpdateInfo info)
{
    co_await service->prefetch(std::move(info));
}

// The catalogue key for a failed download or install.
QString errorKeyFor(const std::exception_ptr &failure)
{
    // Rethrows only to test the type: only an AppFailure whose message is one of the listed codes
    // gets its own key, e.g. "installer_unsafe" gives "update.folder_unsafe"; any other exception
    // or code falls through to the generic download failure.
    try {
        std::rethrow_exception(failure);
    } catch (const AppFailure &e) {
        const QString &code = e.message();
        if (code == QLatin1String("sha256_mismatch")) return QStringLiteral("update.sha_fail");
        if (code == QLatin1String("sha256_missing")) return QStringLiteral("update.sha_missing");
        if (code == QLatin1String("installer_url_refused")) return QStringLiteral("update.url_refused");
        if (code == QLatin1String("update_folder_unsafe") || code == QLatin1String("installer_unsafe")) {
            return QStringLiteral("update.folder_unsafe");
        }
    } catch (...) {
    }
    return QStringLiteral("update.download_fail");
}

// Every blocker code other than "sha256_missing" is explained as a refused address.
QString blockerKey(const QString &code)
{
    return code == QLatin1String("sha256_missing") ? QStringLiteral("update.sha_missing") : QStringLiteral("update.url_refused");
}

} // namespace

UpdateDialog::UpdateDialog(AppRegistry &registry, AppUpdateInfo info, QWidget *parent)
    : QWidget(parent), _registry(registry), _info(std::move(info)), _service(registry.read(updateServiceProvider))
{
    // _blocker is read once and never changes afterwards; when set, showEvent never looks for an
    // installer and the main button only opens the website.
    _blocker = _service->installBlocker(_info);
    setObjectName(QStringLiteral("UpdateDialog"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 2);
    layout->setSpacing(10);

    _body = new QLabel(this);
    _body->setObjectName(QStringLiteral("updateBody"));
    _body->setWordWrap(true);
    _body->setFont(wsFont(15, QFont::DemiBold));
    layout->addWidget(_body);

    _notes = hintLabel(this, "updateNotes", ws::textSecondary, 13);
    _notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_notes);
    _forceHint = hintLabel(this, "updateForceHint", ws::secondary, 13);
    layout->addWidget(_forceHint);
    _readyHint = hintLabel(this, "updateReadyHint", ws::primary, 13);
    layout->addWidget(_readyHint);
    _blockedHint = hintLabel(this, "updateBlockedHint", ws::error, 13);
    layout->addWidget(_blockedHint);

    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("updateProgress"));
    _progress->setTextVisible(false);
    _progress->setFixedHeight(6);
    layout->addWidget(_progress);
    _progressText = hintLabel(this, "updateProgressText", ws::textSecondary, 13);
    layout->addWidget(_progressText);
    _error = hintLabel(this, "updateError", ws::error, 13);
    layout->addWidget(_error);

    layout->addSpacing(6);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch(1);
    _later = new QPushButton(this);
    _later->setObjectName(QStringLiteral("updateLater"));
    _later->setProperty("wsTextButton", true);
    _later->setCursor(Qt::PointingHandCursor);
    connect(_later, &QPushButton::clicked, this, &UpdateDialog::onLater);
    actions->addWidget(_later);
    _main = new WsActionButton(QString(), WsActionTone::blue, this);
    _main->setObjectName(QStringLiteral("updateMain"));
    _main->setAction([this] { onMain(); });
    actions->addWidget(_main);
    layout->addLayout(actions);

    // Rendered now so the labels have text before the first show, and again on each language
    // change, since every visible string is looked up through l10n inside render().
    render();
    _registry.listen(l10nProvider, this, [this] { render(); });
}

// The cancel token is a child of the dialog, so it is cancelled here, before Qt deletes the
// children.
UpdateDialog::~UpdateDialog()
{
    // Only the dialog's own transfer; a background download goes on.
    if (_cancel) _cancel->cancel();
}

void UpdateDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // _started limits the lookup to the first show, even if the popup is hidden and shown again.
    if (_started || _blocker) return;
    _started = true;
    // After the first frame, so that the dialog appears before the cache is hashed.
    QTimer::singleShot(0, this, [this] { runDetached(lookForInstaller(true), QStringLiteral("update dialog")); });
}

// Runs with followPrefetch true once from showEvent, and with false when the prefetch reports
// completion. A cached installer marks the dialog ready at 100%, but _running is left to the
// dialog's own download while it holds a cancel token. Otherwise, on the first call only, a
// prefetch still below 1.0 is shown as running at its fraction. The progress signal is connected
// only on that first call, so it is never connected twice.
QCoro::Task<> UpdateDialog::lookForInstaller(bool followPrefetch)
{
    QPointer<UpdateDialog> self(this);
    const std::shared_ptr<UpdateService> service = _service;
    const std::optional<QString> cached = co_await service->getCachedInstaller(_info);
    // The dialog may be destroyed while the cache is awaited; the local service copy keeps the
    // call valid and self tells whether the members may still be touched.
    if (!self) co_return;
    if (cached) {
        _installer = *cached;
        _ready = true;
        _fraction = 1.0;
        if (!_cancel) _running = false;
    } else if (followPrefetch) {
        const std::optional<double> progress = service->prefetchProgress();
        if (progress && *progress < 1.0) {
            _running = true;
            _fraction = progress;
        }
    }
    if (followPrefetch) {
        connect(service.get(), &UpdateService::prefetchProgressPublished, this, &UpdateDialog::onPrefetchProgress);
    }
    render();
}

// A fraction below 1.0 shows progress, e.g. 0.42 gives a bar at 420 of 1000; exactly 1.0 starts a
// new cache lookup so the finished installer is picked up and marked ready.
void UpdateDialog::onPrefetchProgress(std::optional<double> fraction)
{
    if (!fraction) {
        // The background download gave up. Showing it as still running would leave a forced
        // update with no way forward; the main button offers the dialog's own download instead.
        if (_running && !_cancel) {
            _running = false;
            _fraction.reset();
            render();
        }
        return;
    }
    _fraction = fraction;
    if (*fraction < 1.0) {
        _running = true;
    } else {
        if (!_cancel) _running = false;
        // followPrefetch false keeps this lookup from connecting the signal a second time.
        runDetached(lookForInstaller(false), QStringLiteral("update dialog"));
    }
    render();
}

// Ignored while a download or install is under way, so repeated clicks cannot start a second one.
void UpdateDialog::onMain()
{
    if (_running) return;
    if (_blocker) {
        _errorKey = _service->openWebsite() ? QString() : QStringLiteral("update.website_fail");
        render();
        return;
    }
    if (_ready) runDetached(install(), QStringLiteral("update install"));
    else runDetached(download(), QStringLiteral("update download"));
}

// Marks the dialog running and clears the old error before awaiting; success leaves the state as
// is. On failure the mapped error is shown and the dialog returns to idle, still ready unless the
// digest did not match.
QCoro::Task<> UpdateDialog::install()
{
    QPointer<UpdateDialog> self(this);
    _running = true;
    _errorKey.clear();
    render();
    try {
        co_await _service->installAndRestart(_installer, _info);
    } catch (...) {
        if (!self) co_return;
        _running = false;
        // The installer is opened only when it matches the digest of the update answer.
        _errorKey = errorKeyFor(std::current_exception());
        // Dropping the ready state makes the main button offer a fresh download instead of the
        // same rejected file.
        if (_errorKey == QLatin1String("update.sha_fail")) {
            _ready = false;
            _fraction.reset();
        }
        render();
    }
}

// The cancel token is parented to the dialog and kept in _cancel, which tells lookForInstaller and
// onPrefetchProgress that the dialog's own download owns _running, and lets the destructor stop
// it. Progress is received/total, e.g. 30 of 120 bytes gives 0.25, shown as 25%; a total of zero
// or less leaves the bar busy.
QCoro::Task<> UpdateDialog::download()
{
    QPointer<UpdateDialog> self(this);
    const std::shared_ptr<UpdateService> service = _service;
    _running = true;
    _fraction.reset();
    _errorKey.clear();
    auto *cancel = new CancelToken(this);
    _cancel = cancel;
    render();
    UpdateService::Progress progress = [self](qint64 received, qint64 total) {
        if (!self || total <= 0) return;
        self->_fraction = double(received) / double(total);
        self->render();
    };
    QString file;
    QString errorKey;
    try {
        file = co_await service->downloadInstaller(_info, cancel, std::move(progress));
    } catch (const HttpFailure &failure) {
        // A cancellation returns at once, without touching self or the token.
        if (failure.kind() == HttpFailure::Kind::cancelled) co_return;
        errorKey = QStringLiteral("update.download_fail");
    } catch (...) {
        errorKey = errorKeyFor(std::current_exception());
    }
    if (!self) co_return;
    // Releasing the token before installing makes _cancel null again, so prefetch messages may
    // once more change _running.
    cancel->deleteLater();
    _cancel = nullptr;
    if (!errorKey.isEmpty()) {
        _running = false;
        _errorKey = errorKey;
        render();
        co_return;
    }
    _ready = true;
    _fraction = 1.0;
    _installer = file;
    _running = false;
    // Chains into install with the downloaded file; if that fails for a reason other than a digest
    // mismatch, the dialog stays ready and the main button offers Install now.
    co_await install();
}

void UpdateDialog::onLater()
{
    if (_info.isForced()) {
        // Only an update that cannot be installed from here may be closed; it comes back at the
        // next start.
        if (_blocker) closeWsPopupOf(this);
        return;
    }
    try {
        // A non-forced update that is put off is not offered again for this version.
        _service->skipVersion(_info.latest);
    } catch (const PreferenceError &) {
        // Closing matters more than remembering; the offer simply comes back next start.
    }
    closeWsPopupOf(this);
}

// Derives all texts and states from the fields, so each state change only needs a call here.
void UpdateDialog::render()
{
    const L10n l10n = _registry.read(l10nProvider);
    const bool forced = _info.isForced();
    _body->setText(l10n.t(QStringLiteral("update.body"),
                          {{QStringLiteral("current"), _info.current.value_or(l10n.t(QStringLiteral("update.unknown")))},
                           {QStringLiteral("latest"), _info.latest}}));
    const QString notes = _info.notes.trimmed();
    _notes->setText(notes);
    _notes->setVisible(!notes.isEmpty());
    _forceHint->setText(l10n.t(QStringLiteral("update.force_hint")));
    _forceHint->setVisible(forced);
    _readyHint->setText(l10n.t(QStringLiteral("update.ready_hint")));
    _readyHint->setVisible(_ready && !_running);
    _blockedHint->setText(_blocker ? l10n.t(blockerKey(*_blocker)) : QString());
    _blockedHint->setVisible(bool(_blocker));

    _progress->setVisible(_running);
    _progressText->setVisible(_running);
    if (_running) {
        if (_fraction) {
            // The bar uses 0..1000 for finer steps while the text rounds to whole percent: 0.4567
            // gives value 456 and "46".
            const int pct = int(std::lround(std::clamp(*_fraction * 100.0, 0.0, 100.0)));
            _progress->setRange(0, 1000);
            _progress->setValue(int(std::clamp(*_fraction, 0.0, 1.0) * 1000));
            _progressText->setText(l10n.t(QStringLiteral("update.progress"), {{QStringLiteral("pct"), QString::number(pct)}}));
        } else {
            // A 0..0 range makes QProgressBar show a busy indicator when the size is unknown.
            _progress->setRange(0, 0);
            _progressText->setText(l10n.t(QStringLiteral("update.downloading")));
        }
    }
    // Error texts may name the cache folder through the "path" argument, in the platform's own
    // separators.
    _error->setText(_errorKey.isEmpty()
                        ? QString()
                        : l10n.t(_errorKey, {{QStringLiteral("path"), QDir::toNativeSeparators(_service->cacheDir())}}));
    _error->setVisible(!_errorKey.isEmpty());

    _later->setText(l10n.t(forced ? QStringLiteral("update.close") : QStringLiteral("update.later")));
    // Later is hidden while running, and for a forced update unless it is blocked, when it reads
    // "Close".
    _later->setVisible((!forced || _blocker) && !_running);
    if (_blocker) {
        _main->setText(l10n.t(QStringLiteral("update.open_website")));
    } else if (_running) {
        _main->setText(l10n.t(QStringLiteral("update.downloading")));
    } else {
        _main->setText(l10n.t(_ready ? QStringLiteral("update.install_now") : QStringLiteral("update.now")));
    }
    _main->setEnabled(!_running);
    // The install icon shows only when a ready installer awaits a click.
    _main->setIconName(_blocker                ? QStringLiteral("open_in_new_filled")
                       : _ready && !_running ? QStringLiteral("system_update_filled")
                                             : QString());
}

QCoro::Task<> showAppUpdateDialog(QWidget *anchor, AppRegistry &registry, AppUpdateInfo info)
{
    const L10n l10n = registry.read(l10nProvider);
    // A forced update that cannot be installed from here must not hold the window.
    const bool dismissible = !info.isForced() || registry.read(updateServiceProvider)->installBlocker(info);
    // The dialog becomes the popup's content; the task completes when the popup closes.
    co_await showWsPopup(anchor, new UpdateDialog(registry, std::move(info)), l10n.t(QStringLiteral("update.title")),
                         {.iconName = QStringLiteral("system_update_outlined"),
                          .maxWidth = 420,
                          .fitContent = true,
                          .dismissible = dismissible,
                          .closeButton = false,
                          .iconColor = QColor(ws::primary)});
}

QCoro::Task<> maybePromptAppUpdate(QWidget *shell, AppRegistry &registry)
{
    // guard becomes null if the shell is destroyed during an await, so it is checked again before
    // each use.
    QPointer<QWidget> guard(shell);
    try {
        const std::shared_ptr<UpdateService> service = registry.read(updateServiceProvider);
        const QString language = registry.read(l10nProvider).language();
        const std::optional<AppUpdateInfo> info = co_await service->checkForUpdate(language);
        // No prompt without an update, after the shell is gone, or when the service declines to
        // prompt for this update.
        if (!info || !guard || !service->shouldPrompt(*info)) co_return;
        try {
            const AppSettings settings = co_await registry.future(settingsProvider);
            // The prefetch runs detached and is not awaited, so it can go on downloading while the
            // dialog is shown.
            if (settings.autoDownloadUpdates || info->isForced()) {
                runDetached(prefetchQuietly(service, *info), QStringLiteral("update prefetch"));
            }
        } catch (...) {
            // Without settings there is no background download; the dialog still offers one.
        }
        // The dialog is shown only while the shell is still on screen.
        if (!guard || !guard->isVisible()) co_return;
        co_await showAppUpdateDialog(guard, registry, *info);
    } catch (...) {
        // Best effort: a failed check must never disturb the operator.
    }
}

} // namespace qm
