#pragma once

#include "core/l10n.h"
#include "data/records.h"
#include "features/workstation/form_card.h"
#include "features/workstation/workstation_controller.h"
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

    // The flows behind the page.
    WorkstationController *controller() const { return _flow; }
    const WorkstationForm &form() const { return _flow->form(); }
    const std::optional<AppSettings> &settings() const { return _flow->settings(); }
    bool isBusy() const { return _flow->isBusy(); }
    QString busyText() const { return _flow->busyText(); }
    bool isSkuChecking() const { return _flow->isSkuChecking(); }
    // From the first Submit click until the item is stored and queued.
    bool isSubmitting() const { return _flow->isSubmitting(); }
    // Scans that arrived while the page was busy, applied when it is free.
    const QStringList &heldScans() const { return _flow->heldScans(); }
    bool includesVideo() const { return _flow->includesVideo(); }
    bool isRecording() const { return _recording; }
    bool isProcessingVideo() const { return _videoProcessing; }
    const std::optional<QString> &submitAlert() const { return _flow->alert(); }
    bool submitAlertIsError() const { return _flow->alertIsError(); }
    // True once the start-up steps after the first frame have finished.
    bool isStarted() const { return _started; }

    WorkstationHeader *header() const { return _header; }
    ProductFormCard *formCard() const { return _card; }
    PhotoCameraPanel *photoPanel() const;
    VideoCameraPanel *videoPanel() const;
    ScalePanel *scalePanel() const { return _scalePanel; }
    LogPanel *logPanel() const { return _logPanel; }
    WeighingFlow *weighing() const { return _flow->weighing(); }
    MediaGallery *photoGallery() const;
    MediaGallery *videoGallery() const;
    QWidget *strip() const { return _strip; }

    // Operations of the page, also reached through its buttons; the flows are the controller's.
    QCoro::Task<> loadProduct(QString id) { return _flow->loadProduct(std::move(id)); }
    void recoverScanFocus();
    void takeScan(const QString &code)
    {
        if (!_disposing) _flow->takeScan(code);
    }
    void applyScaleWeight(double pounds) { _flow->applyScaleWeight(pounds); }
    // Weighing: the scale's stable weight, now or once it has settled (a limited wait).
    void applyLastScaleReading() { _flow->requestWeight(); }
    // A scan reached the form: the first of an item starts its cycle time.
    void noteScan();
    void clearForm(bool keepStore = true) { _flow->clearForm(keepStore); }
    void clearImages() { _flow->clearImages(); }
    void addMedia(const QString &path, const QString &type) { _flow->addMedia(path, type); }
    void removeMedia(const QString &id) { _flow->removeMedia(id); }
    void chooseStores(const QStringList &storeIds) { _flow->chooseStores(storeIds); }
    void setIncludeVideo(bool include) { _flow->setIncludeVideo(include); }
    // The card's field writes while it is drawn are no edits.
    void editField(FormField field, const QString &text)
    {
        if (!_drawing) _flow->editField(field, text);
    }
    QCoro::Task<> handlePhoto();
    QCoro::Task<> handleImportPhoto();
    QCoro::Task<> handleRecord();
    QCoro::Task<> handleImportVideo();
    QCoro::Task<> checkSkuConflict() { return _flow->checkSkuConflict(); }
    void onSkuActionChanged(SkuExistAction action) { _flow->chooseSkuAction(action); }
    QCoro::Task<> publish() { return _flow->submit(); }
    QCoro::Task<> runAi() { return _flow->runAi(); }
    QCoro::Task<> addBrand(QString name);
    void showSubmitAlert(const QString &text, bool isError) { _flow->showAlert(text, isError); }
    void dismissSubmitAlert() { _flow->dismissAlert(); }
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
    L10n l10n() const;

    AppRegistry &_registry;
    std::optional<QString> _routeId;
    WorkstationController *_flow = nullptr;
    bool _started = false;
    bool _disposing = false;
    bool _startScheduled = false;
    // The card is being drawn from the form: its field writes are no edits.
    bool _drawing = false;
    bool _recording = false;
    bool _videoProcessing = false;
    std::function<QCoro::Task<>()> _recordToggle;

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
    QWidget *_shield = nullptr;
    std::shared_ptr<FileChooser> _chooser;
};

} // namespace qm
