#pragma once

#include "core/l10n.h"
#include "data/records.h"
#include "features/workstation/form_card.h"
#include "features/workstation/workstation_form.h"
#include "services/app_settings.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QTimer;

namespace qm {

class AppRegistry;
struct CameraPanelInputs;
class FileChooser;
class LogPanel;
class MediaGallery;
class PhotoCameraPanel;
class ScalePanel;
class ScanCatcher;
class VideoCameraPanel;
class WeighingFlow;
struct WeightReading;
class WorkstationHeader;

// The main listing page ("/"): photos and a video from the two cameras, the product form, the
// scale and the operator log. One item after another is scanned, weighed, filled in and stored or
// published; `productId` opens a saved product instead of an empty form.
class WorkstationScreen : public QWidget {
    Q_OBJECT
public:
    WorkstationScreen(AppRegistry &registry, std::optional<QString> productId, QWidget *parent = nullptr);
    ~WorkstationScreen() override;

    // The router gave the page another "id" while it stays on screen.
    void setRouteId(std::optional<QString> id);
    const std::optional<QString> &productId() const { return _routeId; }

    const WorkstationForm &form() const { return _form; }
    const std::optional<AppSettings> &settings() const { return _settings; }
    bool isBusy() const { return _busy; }
    QString busyText() const { return _busyText; }
    std::optional<double> busyProgress() const { return _busyProgress; }
    bool isSkuChecking() const { return _skuChecking; }
    // From the first Submit click until its flow has ended.
    bool isSubmitting() const { return _submitting; }
    // Scans that arrived while the page was busy, applied when it is free.
    const QStringList &heldScans() const { return _heldScans; }
    bool includesVideo() const { return _includeVideo; }
    bool isRecording() const { return _recording; }
    bool isProcessingVideo() const { return _videoProcessing; }
    const std::optional<QString> &submitAlert() const { return _submitAlert; }
    bool submitAlertIsError() const { return _submitAlertIsError; }
    // True once the start-up steps after the first frame have finished.
    bool isStarted() const { return _started; }

    WorkstationHeader *header() const { return _header; }
    ProductFormCard *formCard() const { return _card; }
    PhotoCameraPanel *photoPanel() const;
    VideoCameraPanel *videoPanel() const;
    ScalePanel *scalePanel() const { return _scalePanel; }
    LogPanel *logPanel() const { return _logPanel; }
    WeighingFlow *weighing() const { return _weighing; }
    MediaGallery *photoGallery() const;
    MediaGallery *videoGallery() const;
    QWidget *strip() const { return _strip; }

    // Operations of the page, also reached through its buttons.
    QCoro::Task<> loadProduct(QString id);
    void recoverScanFocus();
    // A scanned code: a location fills the location, anything else the SKU; held while busy.
    void takeScan(const QString &code);
    void applyScaleWeight(double pounds);
    // Weighing: the scale's stable weight, now or once it has settled (a limited wait).
    void applyLastScaleReading();
    // A scan reached the form: the first of an item starts its cycle time.
    void noteScan();
    void clearForm(bool keepStore = true);
    void clearImages();
    void addMedia(const QString &path, const QString &type);
    void removeMedia(const QString &id);
    void chooseStore(std::optional<QString> storeId);
    void setIncludeVideo(bool include);
    void editField(FormField field, const QString &text);
    QCoro::Task<> handlePhoto();
    QCoro::Task<> handleImportPhoto();
    QCoro::Task<> handleRecord();
    QCoro::Task<> handleImportVideo();

    // The SKU lookup: restarted by every edit of the SKU, run 400 ms after the last.
    void onSkuTextChanged();
    QCoro::Task<> checkSkuConflict();
    void onSkuActionChanged(SkuExistAction action);
    // Applies the SKU-exists choice just before storing; false when it failed (logged).
    QCoro::Task<bool> resolveSkuActionBeforePersist();

    QCoro::Task<> publish();
    QCoro::Task<> runAi();
    QCoro::Task<> addBrand(QString name);
    void showSubmitAlert(const QString &text, bool isError);
    void dismissSubmitAlert();
    void log(const QString &text, bool error = false);

    // Whether a pop-up or dialog lies over the page, which then leaves the focus alone.
    bool coveredByDialog() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QCoro::Task<> startUp(QPointer<WorkstationScreen> self);
    static QCoro::Task<> loadImpl(QPointer<WorkstationScreen> self, QString id);
    static QCoro::Task<> checkImpl(QPointer<WorkstationScreen> self);
    static QCoro::Task<> lookupSku(QPointer<WorkstationScreen> self, QString sku);
    static QCoro::Task<> applyRemote(QPointer<WorkstationScreen> self, QJsonObject record, QString sku,
                                     std::optional<StoreConnection> store);
    static QCoro::Task<bool> resolveImpl(QPointer<WorkstationScreen> self);
    static QCoro::Task<bool> saveLocal(QPointer<WorkstationScreen> self);
    static QCoro::Task<> publishImpl(QPointer<WorkstationScreen> self);
    static QCoro::Task<> publishFlow(QPointer<WorkstationScreen> self);
    static QCoro::Task<bool> confirmWarnings(QPointer<WorkstationScreen> self);
    static QCoro::Task<bool> confirmSummary(QPointer<WorkstationScreen> self);
    static QCoro::Task<> showValidationAlert(QPointer<WorkstationScreen> self, QString message);
    static QCoro::Task<> aiImpl(QPointer<WorkstationScreen> self);
    static QCoro::Task<> saveSetting(QPointer<WorkstationScreen> self, AppSettingsChanges change, bool adopt);
    static QCoro::Task<> deliver(QPointer<WorkstationScreen> self, QString path, QString type);
    static QCoro::Task<> forward(QPointer<WorkstationScreen> self, int which);

    void buildLayout();
    void refresh();
    void refreshPanels();
    void refreshHeader();
    // The inputs both camera panels share, for the photo or the video panel.
    void fillCameraInputs(CameraPanelInputs &in, bool photo, const QString &resolutionId);
    void onGlobalFocusChange(QWidget *old, QWidget *now);
    // Gives the location field the focus when no control holds it; after a control was used
    // (`afterUse`), also when a button, drop-down or tick box of the page holds it.
    void focusCheck(bool afterUse = false);
    void applyScan(const QString &code);
    void releaseHeldScans();
    // A store the form names that no longer exists is dropped from the form.
    void dropMissingStore();
    void setBusy(bool busy, const QString &text = {}, std::optional<double> progress = std::nullopt);
    L10n l10n() const;
    QString currency() const;
    void adoptSettings(const AppSettings &settings);
    void applyWeighed(const WeightReading &reading, bool automatic);

    AppRegistry &_registry;
    std::optional<QString> _routeId;
    WorkstationForm _form;
    std::optional<AppSettings> _settings;
    QList<StoreConnection> _stores;
    bool _started = false;
    bool _disposing = false;
    bool _startScheduled = false;
    bool _busy = false;
    bool _submitting = false;
    bool _storesKnown = false;
    QStringList _heldScans;
    // Bumped by every SKU lookup; the newest one owns the "checking" mark.
    int _skuLookups = 0;
    QString _busyText;
    std::optional<double> _busyProgress;
    bool _recording = false;
    bool _videoProcessing = false;
    std::function<QCoro::Task<>()> _recordToggle;
    bool _includeVideo = false;
    bool _skuChecking = false;
    bool _suppressSkuCheck = false;
    // Bumped by every SKU edit; a lookup for an older SKU text drops its result.
    int _skuEdits = 0;
    std::optional<QString> _submitAlert;
    bool _submitAlertIsError = false;

    QTimer *_skuDebounce;
    QTimer *_focusDebounce;
    bool _focusAfterUse = false;
    ScanCatcher *_scans = nullptr;
    WorkstationHeader *_header = nullptr;
    QScrollArea *_scroll = nullptr;
    QPointer<PhotoCameraPanel> _photoPanel;
    QPointer<VideoCameraPanel> _videoPanel;
    QPointer<MediaGallery> _photoGallery;
    QPointer<MediaGallery> _videoGallery;
    ProductFormCard *_card = nullptr;
    QWidget *_strip = nullptr;
    ScalePanel *_scalePanel = nullptr;
    LogPanel *_logPanel = nullptr;
    WeighingFlow *_weighing = nullptr;
    QWidget *_shield = nullptr;
    std::shared_ptr<FileChooser> _chooser;
};

} // namespace qm
