/*
 * Declares the barcode print panel and the function that opens it in a popup. The public actions
 * (generate, create, the three download coroutines and the banner actions) are the ones the
 * panel's controls call. The read-only accessors expose the preview value, the batch, the saved
 * path, the busy flag and the batch list, so the panel can be driven and checked directly. Saving
 * goes through a static coroutine that takes the panel as a QPointer.
 */
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace qm {

class AppRegistry;
class BarcodeBatchList;
class BarcodePreviewCard;
class WsActionButton;
class WsSpinner;

// "Barcodes": one location label or a numbered batch for a location, saved as label PDFs in the
// export folder.
class BarcodePrintPanel : public QWidget {
    Q_OBJECT
public:
    // Create rejects any count above this limit.
    static constexpr int kMaxBatch = 500;

    explicit BarcodePrintPanel(AppRegistry &registry, QWidget *parent = nullptr);

    const std::optional<QString> &previewValue() const { return _preview; }
    const QStringList &batchValues() const { return _batch; }
    const std::optional<QString> &savedPath() const { return _savedPath; }
    bool isBusy() const { return _busy; }
    BarcodeBatchList *batchList() const { return _batchList; }

    void generate();
    void create();
    QCoro::Task<> downloadLocation();
    QCoro::Task<> downloadAll();
    QCoro::Task<> downloadOne(QString value);
    void copyPath();
    void revealPath();
    void closeBanner();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // The function is static and takes a QPointer so it can notice after its await that the panel
    // has been destroyed.
    static QCoro::Task<> save(QPointer<BarcodePrintPanel> self, QString fileName, QStringList values,
                              std::optional<QString> preview);

    // The trimmed location when it passes the check; otherwise says why and gives none.
    std::optional<QString> checkedLocation();
    void refresh();
    void setBusy(bool busy);
    QString t(const QString &key) const;

    AppRegistry &_registry;
    std::optional<QString> _preview;
    QStringList _batch;
    std::optional<QString> _savedPath;
    bool _busy = false;

    QWidget *_banner;
    QLabel *_bannerPath;
    QLineEdit *_location;
    QLineEdit *_count;
    WsActionButton *_generate;
    WsActionButton *_downloadLocation;
    WsActionButton *_create;
    WsActionButton *_downloadAll;
    WsActionButton *_copyPath;
    WsActionButton *_reveal;
    QVBoxLayout *_previewSlot;
    // This is null whenever there is no preview; refresh creates and deletes the card.
    BarcodePreviewCard *_previewCard = nullptr;
    QLabel *_batchCount;
    BarcodeBatchList *_batchList;
    QWidget *_veil;
    WsSpinner *_spinner;
};

QCoro::Task<> showBarcodePrintPopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
