#pragma once

#include "core/l10n.h"
#include "data/records.h"
#include "features/common/store_choice.h"
#include "features/common/tick_box.h"
#include "features/workstation/form_controls.h"
#include "features/workstation/workstation_form.h"
#include "theme/ws_card.h"

#include <QComboBox>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QVBoxLayout;

namespace qm {

class AttributeOptions;
class ElidedLabel;
class LocalPrefs;
class PhotoCountControl;
class WsActionButton;
class WsSpinner;

// What the card shows besides the form itself, read on every redraw.
struct FormCardState {
    L10n l10n;
    QString currency = QStringLiteral("USD");
    QList<StoreConnection> stores;
    int photoLimit = 1;
    bool recording = false;
    // A finished clip is being processed: record and import wait.
    bool videoProcessing = false;
    bool recordAudio = false;
    bool includeVideo = false;
    bool skuChecking = false;
    // A Submit is in flight: the button stays off until it has ended.
    bool submitting = false;
    // Weighing waits for the scale to settle.
    bool weighing = false;
    std::optional<QString> submitAlert;
    bool submitAlertIsError = false;
};

// What the card asks the workstation to do.
struct FormCardActions {
    std::function<void()> photo, importPhoto, record, importVideo, ai, weigh, publish, clearForm, clearImages,
        dismissAlert;
    std::function<void(SkuExistAction)> skuAction;
    // An edit by the operator (never the workstation's own writes).
    std::function<void(FormField, QString)> edited;
    // The stores ticked, in the order they were chosen.
    std::function<void(QStringList)> storesChosen;
    std::function<void(bool)> includeVideoChanged;
    std::function<void(bool)> recordAudioChanged;
    std::function<void(int)> photoLimitChanged;
    std::function<void(QString)> removeMedia;
    std::function<void(LocalMedia)> preview;
    // The workstation's half of a new brand: creating it on the chosen marketplace.
    std::function<void(QString)> addBrand;
};

// The workstation's right-hand column: the workflow buttons, the product fields, the SKU-exists
// choice, the result banner and the attached files. It holds no product data: it shows the
// workstation's form and reports every edit.
class ProductFormCard : public WsCard {
    Q_OBJECT
public:
    ProductFormCard(FormCardActions actions, LocalPrefs &prefs, QWidget *parent = nullptr);

    // Redraws from the workstation's state; the card's own writes report no edit.
    void showForm(const WorkstationForm &form, const FormCardState &state);

    QLineEdit *skuField() const { return _sku; }
    QLineEdit *locationField() const { return _location; }
    QLineEdit *titleField() const { return _title; }
    QPlainTextEdit *descriptionField() const { return _description; }
    QLineEdit *priceField() const { return _price; }
    QLineEdit *msrpField() const { return _msrp; }
    QLineEdit *stockField() const { return _stock; }
    AttrDropdown *categoryBox() const { return _category; }
    AttrDropdown *brandBox() const { return _brand; }
    AttrDropdown *sizeBox() const { return _size; }
    AttrDropdown *colorBox() const { return _color; }
    StoreChoice *storeChoice() const { return _stores; }
    QLineEdit *newBrandField() const { return _newBrand; }
    QWidget *newBrandRow() const { return _newBrandRow; }
    QWidget *skuExistBox() const { return _skuBox; }
    QRadioButton *updateChoice() const { return _updateChoice; }
    QRadioButton *copyChoice() const { return _copyChoice; }
    QWidget *banner() const { return _banner; }
    QLabel *bannerText() const { return _bannerText; }
    QWidget *filesList() const { return _files; }
    QLabel *weightText() const { return _weight; }
    QLabel *secondaryWeightLabel() const { return _secondaryLabel; }
    QLabel *secondaryWeightText() const { return _secondaryWeight; }
    WsActionButton *submitButton() const { return _submit; }
    PhotoCountControl *photoCountControl() const { return _photoCount; }
    AttributeOptions *options() const { return _options; }

    // "2.50 lbs" or "1.13 kg".
    static QString weightText(double weight, const QString &unit);
    // The second weight line: grams for kilograms, ounces otherwise (label key, text).
    static std::pair<QString, QString> secondaryWeight(double weight, const QString &unit);

    // The new-brand input's buttons.
    void toggleNewBrand();
    void cancelNewBrand();
    void confirmNewBrand();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeaderRow();
    QWidget *buildBanner();
    QWidget *buildButtons();
    QWidget *buildFields();
    QWidget *row(const QString &key, QWidget *control, bool required);
    QLineEdit *textField(const QString &name, FormField field);
    AttrDropdown *dropdown(const QString &name, FormField field);
    void redraw();
    void redrawFiles();
    void redrawStores();
    void maybeRefreshCatalogue();
    void retranslate();

    FormCardActions _actions;
    LocalPrefs &_prefs;
    AttributeOptions *_options;
    WorkstationForm _form;
    FormCardState _state;
    bool _writing = false;
    bool _shownOnce = false;
    bool _catalogueAsked = false;
    std::optional<std::optional<QString>> _lastStoreId;
    QList<LocalMedia> _filesShown;
    bool _filesDrawn = false;

    QLabel *_titleLabel = nullptr;
    TickBox *_imageCheck = nullptr;
    TickBox *_videoCheck = nullptr;
    TickBox *_audioCheck = nullptr;
    QWidget *_banner = nullptr;
    QLabel *_bannerIcon = nullptr;
    QLabel *_bannerText = nullptr;
    QHash<QString, WsActionButton *> _buttons;
    PhotoCountControl *_photoCount = nullptr;
    WsActionButton *_record = nullptr;
    WsActionButton *_submit = nullptr;
    QHash<QWidget *, QString> _rowKeys;
    QHash<QWidget *, QLabel *> _rowLabels;
    QLineEdit *_sku = nullptr;
    WsSpinner *_skuSpinner = nullptr;
    QLabel *_skuChecking = nullptr;
    QWidget *_skuBox = nullptr;
    QLabel *_skuPrompt = nullptr;
    QRadioButton *_updateChoice = nullptr;
    QRadioButton *_copyChoice = nullptr;
    QLineEdit *_location = nullptr;
    QLineEdit *_title = nullptr;
    QPlainTextEdit *_description = nullptr;
    QLabel *_weight = nullptr;
    QWidget *_secondaryRow = nullptr;
    QLabel *_secondaryLabel = nullptr;
    QLabel *_secondaryWeight = nullptr;
    QWidget *_priceRow = nullptr;
    QWidget *_msrpRow = nullptr;
    QLineEdit *_price = nullptr;
    QLineEdit *_msrp = nullptr;
    QLineEdit *_stock = nullptr;
    AttrDropdown *_category = nullptr;
    AttrDropdown *_brand = nullptr;
    AttrDropdown *_size = nullptr;
    AttrDropdown *_color = nullptr;
    WsActionButton *_brandAdd = nullptr;
    QWidget *_newBrandRow = nullptr;
    QLineEdit *_newBrand = nullptr;
    WsActionButton *_brandConfirm = nullptr;
    WsActionButton *_brandCancel = nullptr;
    StoreChoice *_stores = nullptr;
    QWidget *_files = nullptr;
    QVBoxLayout *_filesLayout = nullptr;
};

} // namespace qm
