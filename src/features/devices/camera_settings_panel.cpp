/*
 * Lets the user choose which listed camera the photo role and the video role use, with one card
 * per role. The panel lists cameras through CameraHub after it is first shown, on a refresh button
 * and when the watcher reports a change. It picks a camera per role from the saved settings with
 * _pickId and keeps the results in its own fields. redraw rebuilds every widget from those fields
 * and the current translations. A choice from a card updates its field at once and restarts that
 * role's single-shot timer. When the timer fires, save writes the choice to the settings, bumps
 * the role's epoch provider and keeps a count that disables the cards while saves run. The
 * coroutines hold a QPointer and stop touching the panel once it is gone.
 */
#include "features/devices/camera_settings_panel.h"

#include "core/api_error.h"
#include "core/async.h"
#include "core/camera_hub.h"
#include "core/camera_label.h"
#include "core/media_presets.h"
#include "providers/app_providers.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"
#include "theme/ws_popup.h"
#include "theme/ws_spinner.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace qm {

namespace {
// How long a role's choice waits before save runs; choose restarts this wait on each new choice.
constexpr auto kSaveDelay = 500ms;
constexpr auto kRelistDelay = 200ms;
// Long enough for the workstation's panel to start reopening before the screen says "applied".
constexpr auto kApplyPause = 700ms;
} // namespace

CameraInfoRow::CameraInfoRow(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    _label = new QLabel(this);
    _label->setFixedWidth(88);
    _label->setFont(wsFont(13));
    _label->setProperty("wsSecondary", true);
    row->addWidget(_label);
    _value = new QLabel(this);
    _value->setFont(wsFont(13, QFont::Bold));
    _value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_value, 1);
}

void CameraInfoRow::set(const QString &label, const QString &value)
{
    _label->setText(label);
    _value->setText(value);
}

CameraSection::CameraSection(const QString &objectName, const QString &iconName, QWidget *parent) : QFrame(parent)
{
    setObjectName(objectName);
    // QLabel is a QFrame too, so the #name selector keeps the border and background on the card
    // and off every label inside it.
    setStyleSheet(QStringLiteral("QFrame#%1 { background: #FFFFFF; border: 1px solid #E0E0E0; border-radius: 12px; }")
                      .arg(objectName));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);

    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setPixmap(wsIconPixmap(iconName, 20, QColor(ws::primary), devicePixelRatioF()));
    head->addWidget(icon);
    _title = new QLabel(this);
    _title->setFont(wsFont(15, QFont::Bold));
    head->addWidget(_title, 1);
    layout->addLayout(head);

    _select = new QLabel(this);
    _select->setFont(wsFont(12));
    _select->setProperty("wsSecondary", true);
    layout->addWidget(_select);

    auto *pick = new QHBoxLayout;
    pick->setSpacing(8);
    _combo = new QComboBox(this);
    _combo->setObjectName(objectName + QStringLiteral("Combo"));
    _combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Long device names must not widen the dialog; the list cuts them with an ellipsis.
    _combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _combo->setMinimumContentsLength(12);
    _combo->view()->setTextElideMode(Qt::ElideRight);
    // activated fires only on a user's pick, not on setCurrentIndex, so present's reselection
    // never comes back as a choice. The item data holds the raw device name, and an empty name is
    // ignored.
    connect(_combo, &QComboBox::activated, this, [this](int index) {
        const QString name = _combo->itemData(index).toString();
        if (!name.isEmpty()) Q_EMIT cameraChosen(name);
    });
    pick->addWidget(_combo, 1);
    _refresh = new QPushButton(this);
    _refresh->setObjectName(objectName + QStringLiteral("Refresh"));
    _refresh->setCursor(Qt::PointingHandCursor);
    _refresh->setIconSize(QSize(18, 18));
    _refresh->setIcon(wsIcon(QStringLiteral("refresh_outlined"), QColor(ws::primary)));
    connect(_refresh, &QPushButton::clicked, this, &CameraSection::refreshRequested);
    pick->addWidget(_refresh);
    layout->addLayout(pick);

    _status = new CameraInfoRow(this);
    layout->addWidget(_status);
    _resolution = new CameraInfoRow(this);
    layout->addWidget(_resolution);
    _count = new QLabel(this);
    _count->setFont(wsFont(12));
    _count->setProperty("wsSecondary", true);
    layout->addWidget(_count);
}

void CameraSection::present(const View &view)
{
    _title->setText(view.title);
    _select->setText(view.selectLabel);
    {
        // Blocked so that clearing, refilling and reselecting emit no index signals while the list
        // is rebuilt.
        const QSignalBlocker blocker(_combo);
        QStringList names;
        for (int i = 0; i < _combo->count(); ++i) names << _combo->itemData(i).toString();
        QStringList wanted;
        for (const CameraEntry &camera : view.cameras) wanted << camera.name;
        // The list is rebuilt only when the names differ in content or order. For example, shown
        // [A,B] against wanted [A,B] skips the clear, so a redraw for status or language keeps the
        // items.
        if (names != wanted) {
            _combo->clear();
            for (const CameraEntry &camera : view.cameras) {
                _combo->addItem(cameraDisplayName(camera.name), camera.name);
                // The shown text comes from cameraDisplayName and may be elided, so the tooltip
                // carries the full device name.
                _combo->setItemData(_combo->count() - 1, camera.name, Qt::ToolTipRole);
            }
        }
        // No selection, or a name that is not listed, gives -1 and an empty combo.
        _combo->setCurrentIndex(view.selected ? _combo->findData(*view.selected) : -1);
    }
    // An empty list disables the combo even when the card is enabled, while refresh stays usable
    // for another look.
    _combo->setEnabled(view.enabled && !view.cameras.isEmpty());
    _refresh->setText(view.refreshLabel);
    _refresh->setEnabled(view.enabled);
    _status->set(view.statusLabel, view.statusValue);
    _status->value()->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor(view.selected ? ws::success : ws::textSecondary).name()));
    _resolution->set(view.resolutionLabel, view.resolutionValue);
    _count->setText(view.countText);
}

CameraSettingsPanel::CameraSettingsPanel(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("CameraSettingsPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(14);

    _loadingSpinner = new WsSpinner(32, this);
    _loadingSpinner->setObjectName(QStringLiteral("cameraLoading"));
    layout->addWidget(_loadingSpinner, 0, Qt::AlignCenter);

    _errorLabel = new QLabel(this);
    _errorLabel->setObjectName(QStringLiteral("cameraError"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setFont(wsFont(13));
    _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(ws::error).name()));
    _errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_errorLabel);

    _savingRow = new QWidget(this);
    _savingRow->setObjectName(QStringLiteral("cameraApplying"));
    auto *savingLayout = new QHBoxLayout(_savingRow);
    savingLayout->setContentsMargins(0, 0, 0, 0);
    savingLayout->setSpacing(8);
    savingLayout->addWidget(new WsSpinner(16, _savingRow));
    _savingText = new QLabel(_savingRow);
    _savingText->setFont(wsFont(13));
    _savingText->setProperty("wsSecondary", true);
    savingLayout->addWidget(_savingText, 1);
    layout->addWidget(_savingRow);

    _photo = new CameraSection(QStringLiteral("photoCameraSection"), QStringLiteral("camera_alt_outlined"), this);
    _video = new CameraSection(QStringLiteral("videoCameraSection"), QStringLiteral("videocam_outlined"), this);
    layout->addWidget(_photo);
    layout->addWidget(_video);
    // Both cards' refresh buttons relist all cameras, since the list is shared by both roles.
    for (CameraSection *section : {_photo, _video}) {
        connect(section, &CameraSection::refreshRequested, this,
                [this] { runDetached(refresh(), QStringLiteral("camera list")); });
    }
    connect(_photo, &CameraSection::cameraChosen, this, &CameraSettingsPanel::choosePhotoCamera);
    connect(_video, &CameraSection::cameraChosen, this, &CameraSettingsPanel::chooseVideoCamera);

    _hint = new QLabel(this);
    _hint->setObjectName(QStringLiteral("cameraHint"));
    _hint->setWordWrap(true);
    _hint->setFont(wsFont(12));
    _hint->setProperty("wsSecondary", true);
    layout->addWidget(_hint);

    _photoTimer = new QTimer(this);
    _videoTimer = new QTimer(this);
    // Each role has its own timer, so a photo choice never cancels a pending video save.
    for (QTimer *timer : {_photoTimer, _videoTimer}) {
        timer->setSingleShot(true);
        timer->setInterval(kSaveDelay);
    }
    connect(_photoTimer, &QTimer::timeout, this, [this] {
        // The name is read when the timer fires, so the latest choice is the one saved.
        if (_photoName) runDetached(save(this, _registry, Role::photo, *_photoName), QStringLiteral("photo camera save"));
    });
    connect(_videoTimer, &QTimer::timeout, this, [this] {
        if (_videoName) runDetached(save(this, _registry, Role::video, *_videoName), QStringLiteral("video camera save"));
    });

    // The lists follow cameras being plugged in and out.
    if (CameraWatch *watch = CameraHub::watch()) {
        connect(watch, &CameraWatch::camerasChanged, this,
                [this] { runDetached(refresh(), QStringLiteral("camera list")); });
    }

    // _loading starts true, so this first draw shows only the spinner until a listing ends.
    redraw();
    _registry.listen(l10nProvider, this, [this] { redraw(); });
}

CameraSettingsPanel::~CameraSettingsPanel()
{
    // A choice whose pause has not ended is dropped with the screen.
    _photoTimer->stop();
    _videoTimer->stop();
}

void CameraSettingsPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show lists cameras. Later listings come from the refresh buttons or camera
    // changes.
    if (_refreshScheduled) return;
    _refreshScheduled = true;
    // After the first frame: listing cameras can take a while.
    QTimer::singleShot(0, this, [this] { runDetached(refresh(), QStringLiteral("camera list")); });
}

std::optional<QString> CameraSettingsPanel::_pickId(const QList<CameraEntry> &cameras, const QString &savedName,
                                                    bool forVideo)
{
    // No cameras means no choice, which the card shows with the none status.
    if (cameras.isEmpty()) return std::nullopt;
    if (!savedName.isEmpty()) {
        for (const CameraEntry &camera : cameras) {
            if (camera.name == savedName) return savedName;
        }
    }
    // Photo takes the first listed camera. Video sorts by cameraRecordingPreference, lowest first,
    // and stable_sort keeps list order among equal ranks: preferences [2,1,1] for [A,B,C] give B.
    if (!forVideo) return cameras.first().name;
    QList<CameraEntry> ranked = cameras;
    std::stable_sort(ranked.begin(), ranked.end(), [](const CameraEntry &a, const CameraEntry &b) {
        return cameraRecordingPreference(a.name) < cameraRecordingPreference(b.name);
    });
    return ranked.first().name;
}

QCoro::Task<> CameraSettingsPanel::refresh()
{
    co_await refreshImpl(this, _registry);
}

QCoro::Task<> CameraSettingsPanel::refreshImpl(QPointer<CameraSettingsPanel> self, AppRegistry &registry)
{
    // This is static and takes a QPointer so the coroutine can outlive the panel. Each check after
    // an await stops before it touches the fields of a deleted panel.
    if (!self) co_return;
    self->_loading = true;
    // The old error is cleared so that only the spinner shows while listing.
    self->_error.reset();
    self->redraw();

    std::exception_ptr failure;
    QList<CameraEntry> cameras;
    std::optional<AppSettings> settings;
    try {
        cameras = co_await CameraHub::listCameras();
        // A camera plugged in a moment ago is sometimes missing from the first answer.
        if (cameras.size() < 2) {
            co_await QCoro::sleepFor(kRelistDelay);
            cameras = co_await CameraHub::listCameras();
        }
        // Settings are read after listing. A failure in either step leaves _cameras and _settings
        // as they were, and those old values are what the cards show next to the error.
        const AppSettings loaded = co_await registry.future(settingsProvider);
        settings = loaded;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        self->_error = formatApiError(failure, registry.read(l10nProvider));
        self->_loading = false;
        self->redraw();
        co_return;
    }

    const auto log = registry.read(appLogProvider);
    for (const CameraEntry &camera : cameras) log->info(QStringLiteral("camera device: ") + camera.name);
    log->info(QStringLiteral("cameras found: ") + QString::number(cameras.size()));

    self->_cameras = cameras;
    self->_settings = settings;
    // Each listing picks again from the saved names. A saved camera that is no longer listed falls
    // back to the camera that _pickId chooses.
    self->_photoName = _pickId(cameras, settings->cameraId);
    self->_videoName = _pickId(cameras, settings->videoCameraId, true);
    self->_loading = false;
    self->redraw();
}

void CameraSettingsPanel::choosePhotoCamera(const QString &name)
{
    choose(Role::photo, name);
}

void CameraSettingsPanel::chooseVideoCamera(const QString &name)
{
    choose(Role::video, name);
}

void CameraSettingsPanel::choose(Role role, const QString &name)
{
    std::optional<QString> &selected = role == Role::photo ? _photoName : _videoName;
    // Picking the current camera again neither redraws nor restarts the timer.
    if (name.isEmpty() || selected == name) return;
    selected = name;
    redraw();
    // Restarting the pause means quick successive choices save only the last one.
    (role == Role::photo ? _photoTimer : _videoTimer)->start();
}

QCoro::Task<> CameraSettingsPanel::save(QPointer<CameraSettingsPanel> self, AppRegistry &registry, Role role, QString name)
{
    if (self) {
        // A count rather than a flag, because photo and video saves can overlap. The cards stay
        // disabled until the count is back to zero.
        ++self->_saves;
        self->redraw();
    }
    try {
        const AppSettings current = co_await registry.future(settingsProvider);
        // copyWith changes only the chosen role's field and keeps every other setting as loaded.
        const AppSettings updated = role == Role::photo ? current.copyWith({.cameraId = name})
                                                        : current.copyWith({.videoCameraId = name});
        const auto service = registry.read(settingsServiceProvider);
        co_await service->save(updated);
        // Invalidating and reading again means the panel keeps the settings as written, not a
        // cached copy.
        registry.invalidate(settingsProvider);
        const AppSettings reloaded = co_await registry.future(settingsProvider);
        if (self) self->_settings = reloaded;
        const auto &epoch = role == Role::photo ? photoCameraEpochProvider : videoCameraEpochProvider;
        // The role's epoch goes up by one, for example from 3 to 4, so anything listening to that
        // provider sees a change.
        registry.set(epoch, registry.read(epoch) + 1);
        registry.read(appLogProvider)
            ->info((role == Role::photo ? QStringLiteral("photo camera: ") : QStringLiteral("video camera: ")) +
                   cameraDisplayName(name));
    } catch (...) {
        // The choice stays on screen; the workstation keeps its camera until the next choice.
    }
    // The pause runs after a failure too, so the count is lowered on both paths.
    co_await QCoro::sleepFor(kApplyPause);
    if (!self) co_return;
    --self->_saves;
    self->redraw();
}

void CameraSettingsPanel::redraw()
{
    const L10n l10n = _registry.read(l10nProvider);
    const bool saving = _saves > 0;
    _loadingSpinner->setVisible(_loading);
    // An error shows only once loading has ended, next to the cards rather than instead of them.
    _errorLabel->setVisible(!_loading && _error.has_value());
    _errorLabel->setText(_error.value_or(QString()));
    _savingRow->setVisible(!_loading && saving);
    _savingText->setText(l10n.t(QStringLiteral("camera.applying")));
    _photo->setVisible(!_loading);
    _video->setVisible(!_loading);
    _hint->setVisible(!_loading);
    _hint->setText(l10n.t(QStringLiteral("camera.hint")));

    // The translated text has {n} replaced by the list size, so three cameras put 3 in its place.
    const QString count =
        l10n.t(QStringLiteral("camera.count")).replace(QStringLiteral("{n}"), QString::number(_cameras.size()));
    const auto section = [&](const char *titleKey, const std::optional<QString> &selected, const QString &resolution) {
        CameraSection::View view;
        view.title = l10n.t(QLatin1String(titleKey));
        view.cameras = _cameras;
        view.selected = selected;
        view.selectLabel = l10n.t(QStringLiteral("camera.select"));
        view.statusLabel = l10n.t(QStringLiteral("camera.status"));
        view.statusValue = l10n.t(selected ? QStringLiteral("camera.applied") : QStringLiteral("camera.none"));
        view.resolutionLabel = l10n.t(QStringLiteral("ws.resolution"));
        // Before settings first load, the resolution comes from a default AppSettings.
        view.resolutionValue = MediaPreset::byId(resolution).label();
        view.refreshLabel = l10n.t(QStringLiteral("ws.refresh"));
        view.countText = count;
        view.enabled = !saving;
        return view;
    };
    const AppSettings settings = _settings.value_or(AppSettings());
    _photo->present(section("camera.photo", _photoName, settings.photoResolution));
    _video->present(section("camera.video", _videoName, settings.videoResolution));
}

QCoro::Task<> showCameraSettingsPopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    // A new panel is built for each pop-up, so every opening lists cameras again when first shown.
    co_await showWsPopup(anchor, new CameraSettingsPanel(registry), l10n.t(QStringLiteral("camera.title")),
                         {.iconName = QStringLiteral("videocam_outlined"), .maxWidth = 640, .fitContent = true});
}

} // namespace qm
