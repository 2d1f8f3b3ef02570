#pragma once

#include "core/l10n.h"
#include "data/records.h"
#include "features/workstation/workstation_form.h"
#include "services/app_settings.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace qm {

class Catalogue;
class CycleClock;
class PublishQueue;
class ScaleService;
class WeighingFlow;
struct WeightReading;

// The operator's answers the flows need. The page asks with its dialogs; tests answer from a script.
class WorkstationPrompts {
public:
    virtual ~WorkstationPrompts() = default;
    // A form that cannot be stored; returns once the operator has read it.
    virtual QCoro::Task<> showProblem(QString message) = 0;
    // The weight and location warning; true to go on.
    virtual QCoro::Task<bool> confirmWarning(QString message) = 0;
    // The summary before storing; true to go on.
    virtual QCoro::Task<bool> confirmSubmit(QString message) = 0;
};

// What the workstation's flows use, handed in by the page (the registry) or by a test.
struct WorkstationServices {
    std::function<QCoro::Task<std::shared_ptr<Catalogue>>()> database;
    std::shared_ptr<PublishQueue> queue;
    std::shared_ptr<CycleClock> cycle;
    std::shared_ptr<ScaleService> scale;
    // (picture as base64, language) -> the recognition's fields.
    std::function<QCoro::Task<QJsonObject>(QString image, QString language)> recognize;
    std::function<void(const QString &message, bool error)> log;
    std::function<L10n()> l10n;
    std::shared_ptr<WorkstationPrompts> prompts;
};

// The listing page's flows without a widget: scans into the form, the SKU-exists lookup and its
// update-or-copy rule, AI fill, and Submit, which stores the item and queues one publish job per
// chosen store, then clears the form for the next item at once. The page draws `form()` and the
// state below and forwards the operator's intents.
class WorkstationController : public QObject {
    Q_OBJECT
public:
    // The SKU lookup runs this long after the last edit of the SKU.
    static constexpr int kSkuDelayMs = 400;

    explicit WorkstationController(WorkstationServices services, QObject *parent = nullptr);
    ~WorkstationController() override;

    const WorkstationForm &form() const { return _form; }
    const std::optional<AppSettings> &settings() const { return _settings; }
    const QList<StoreConnection> &stores() const { return _stores; }
    // An AI fill runs; the page takes no input meanwhile.
    bool isBusy() const { return _busy; }
    const QString &busyText() const { return _busyText; }
    // From the first Submit click until the item is stored and queued, or the flow stopped.
    bool isSubmitting() const { return _submitting; }
    bool isSkuChecking() const { return _skuChecking; }
    bool includesVideo() const { return _includeVideo; }
    // Scans that arrived while busy or submitting, applied in order when free.
    const QStringList &heldScans() const { return _heldScans; }
    const std::optional<QString> &alert() const { return _alert; }
    bool alertIsError() const { return _alertIsError; }
    WeighingFlow *weighing() const { return _weighing; }
    bool skuLookupPending() const;

    // The page was opened for a product id: the form's item carries it until it is loaded (or, when
    // no such product exists, as the new item's id).
    void adoptProductId(const QString &id);
    // Settings and stores as they change.
    void adoptSettings(const AppSettings &settings);
    // A chosen store that no longer exists is dropped from the form.
    void setStores(const QList<StoreConnection> &stores);

    // A scanned code: a location fills the location, anything else the SKU; held while busy.
    void takeScan(const QString &code);
    void editField(FormField field, const QString &text);
    void clearForm(bool keepStore = true);
    void clearImages();
    // A photo or video file for the item; a photo marks the cycle clock.
    void addMedia(const QString &path, const QString &type);
    void removeMedia(const QString &id);
    void chooseStores(const QStringList &storeIds);
    void setIncludeVideo(bool include);
    void chooseSkuAction(SkuExistAction action);
    void requestWeight();
    void applyScaleWeight(double pounds);
    void showAlert(const QString &text, bool isError);
    void dismissAlert();

    QCoro::Task<> loadProduct(QString id);
    QCoro::Task<> submit();
    QCoro::Task<> runAi();
    // The lookup the SKU edits schedule; also callable at once.
    QCoro::Task<> checkSkuConflict();
    // Applies the SKU-exists choice just before storing; false when it failed (logged).
    QCoro::Task<bool> resolveSkuAction();

Q_SIGNALS:
    // Anything the page draws changed.
    void changed();
    // The scan field should take the focus (an item was stored, the form cleared, a flow ended).
    void scanFocusWanted();
    // The operator changed the video tick; the page keeps it in the settings.
    void includeVideoChosen(bool include);

private:
    static QCoro::Task<> checkImpl(QPointer<WorkstationController> self);
    static QCoro::Task<> lookupSku(QPointer<WorkstationController> self, QString sku);
    static QCoro::Task<> applyRemote(QPointer<WorkstationController> self, QJsonObject record, QString sku,
                                     std::optional<StoreConnection> store);
    static QCoro::Task<bool> resolveImpl(QPointer<WorkstationController> self);
    static QCoro::Task<> submitImpl(QPointer<WorkstationController> self);
    static QCoro::Task<> submitFlow(QPointer<WorkstationController> self);
    static QCoro::Task<> aiImpl(QPointer<WorkstationController> self);
    static QCoro::Task<> loadImpl(QPointer<WorkstationController> self, QString id);

    void applyScan(const QString &code);
    // Chosen stores that are not saved (any more) leave the form.
    void dropMissingStores();
    void releaseHeldScans();
    void onSkuTextChanged();
    void applyWeighed(const WeightReading &reading, bool automatic);
    void setBusy(bool busy, const QString &text = {});
    void log(const QString &text, bool error = false) const;
    L10n l10n() const;
    QString currency() const;

    WorkstationServices _services;
    WorkstationForm _form;
    std::optional<AppSettings> _settings;
    QList<StoreConnection> _stores;
    bool _storesKnown = false;
    bool _busy = false;
    QString _busyText;
    bool _submitting = false;
    bool _includeVideo = false;
    bool _skuChecking = false;
    // Bumped by every SKU edit; a lookup for an older SKU text drops its result.
    int _skuEdits = 0;
    // Bumped by every SKU lookup; the newest one owns the "checking" mark.
    int _skuLookups = 0;
    QStringList _heldScans;
    std::optional<QString> _alert;
    bool _alertIsError = false;
    QTimer *_skuDebounce = nullptr;
    WeighingFlow *_weighing = nullptr;
};

} // namespace qm
