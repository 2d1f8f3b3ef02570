#pragma once

#include "core/thumbnail_loader.h"
#include "features/products/product_edit_flow.h"
#include "features/products/product_edit_form.h"
#include "features/shell/titled_page.h"
#include "services/scale_service.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;

namespace qm {

class FileChooser;
class ProductStoreStates;
class PublishQueue;
class StoreChoice;
class WsActionButton;
class WsSpinner;

// One product on its own page: "/products/new" without an id, "/products/:id" with one. A plain
// form with a photo import, AI help, its own scale connection, save and publish.
class ProductEditScreen : public TitledPage {
    Q_OBJECT
public:
    enum class Field { sku, location, title, description, price, msrp, category, brand, size, color, stock };

    ProductEditScreen(AppRegistry &registry, std::optional<QString> productId, QWidget *parent = nullptr);
    ~ProductEditScreen() override;

    const std::optional<QString> &routeId() const { return _routeId; }
    const ProductEditForm &form() const { return _form; }
    bool isLoaded() const { return _loaded; }
    bool isBusy() const { return _busy; }
    ScaleService *scale() const { return _scale.get(); }

    void editField(Field field, const QString &text);
    // The product's own store, ticked alone; none unticks every store.
    void chooseStore(const std::optional<QString> &storeId);
    // The stores Publish queues the product for; the product's own store stays while ticked, else
    // the first ticked becomes it.
    void chooseStores(const QStringList &storeIds);
    QStringList publishStores() const;
    void choosePort(const QString &port);
    void chooseUnit(const QString &unit);
    void connectScale();
    void disconnectScale();

    QCoro::Task<> pickPhoto();
    QCoro::Task<> runAiRecognize();
    QCoro::Task<> runTryOn();
    QCoro::Task<> saveLocal();
    QCoro::Task<> persistLocal(bool showSnack = true);
    QCoro::Task<> publish();

private:
    static QCoro::Task<> loadImpl(QPointer<ProductEditScreen> self, QString id);
    static QCoro::Task<> pickPhotoImpl(QPointer<ProductEditScreen> self);
    static QCoro::Task<> recognizeImpl(QPointer<ProductEditScreen> self);
    static QCoro::Task<> tryOnImpl(QPointer<ProductEditScreen> self);
    static QCoro::Task<> persistImpl(QPointer<ProductEditScreen> self, AppRegistry *registry, ProductEditForm form,
                                     bool showSnack);
    static QCoro::Task<> saveImpl(QPointer<ProductEditScreen> self);
    static ProductEdit::Services services(AppRegistry *registry, std::shared_ptr<PublishQueue> queue);
    static QCoro::Task<> publishImpl(QPointer<ProductEditScreen> self);

    void build();
    void refresh();
    void refreshMedia();
    void refreshStores();
    void setBusy(const QString &text);
    void run(QCoro::Task<> task, const QString &what);
    QLineEdit *addLine(QWidget *parent, Field field, const char *name, const QString &labelKey, QHBoxLayout *row = nullptr);
    QString t(const QString &key) const;

    std::optional<QString> _routeId;
    ProductEditForm _form;
    QList<StoreConnection> _stores;
    std::shared_ptr<FileChooser> _chooser;
    // The photo strip's pictures on their way; dropped when the strip is redrawn.
    std::vector<ThumbnailTicket> _thumbTickets;
    std::unique_ptr<ScaleService> _scale;
    QStringList _ports;
    std::optional<QString> _chosenPort;
    bool _loaded = false;
    bool _busy = false;
    QString _busyText;
    bool _disposing = false;

    WsSpinner *_spinner = nullptr;
    QLabel *_busyLabel = nullptr;
    QWidget *_content = nullptr;
    WsActionButton *_photoButton = nullptr;
    WsActionButton *_aiButton = nullptr;
    WsActionButton *_tryOnButton = nullptr;
    QWidget *_strip = nullptr;
    QHBoxLayout *_stripLayout = nullptr;
    QLabel *_storeLabel = nullptr;
    StoreChoice *_store = nullptr;
    QLabel *_listings = nullptr;
    // The stores ticked, in the order ticked; none until the operator ticks.
    std::optional<QStringList> _ticked;
    std::shared_ptr<PublishQueue> _queue;
    ProductStoreStates *_storeStates = nullptr;
    QHash<Field, QLineEdit *> _lines;
    QHash<Field, QLabel *> _lineLabels;
    QHash<Field, QString> _lineKeys;
    QPlainTextEdit *_description = nullptr;
    QLabel *_weightLine = nullptr;
    QStackedWidget *_scaleArea = nullptr;
    QLabel *_portLabel = nullptr;
    QComboBox *_port = nullptr;
    WsActionButton *_connect = nullptr;
    WsActionButton *_disconnect = nullptr;
    QComboBox *_unit = nullptr;
    QLabel *_noPorts = nullptr;
    WsActionButton *_save = nullptr;
    WsActionButton *_publish = nullptr;
};

} // namespace qm
