#pragma once

#include "services/catalogue_choice.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace qm {

class AppRegistry;
class WsActionButton;

// Where the station's catalogue lives: the server address and its password, Test, "Use this
// server" (only after a passing Test of what the fields hold) and "Use this station's file". In
// Settings, and from the start screen, which is reached without signing in. A Test under way
// leaves the fields to be typed in; its outcome then stands for the text it tested only.
class CatalogueServerForm : public QWidget {
    Q_OBJECT
public:
    explicit CatalogueServerForm(AppRegistry &registry, pg::Limits testLimits = {}, QWidget *parent = nullptr);

    QCoro::Task<> test();
    QCoro::Task<> useServer();
    QCoro::Task<> useFile();

    bool isBusy() const { return _testing || _switching; }
    QString resultText() const;

Q_SIGNALS:
    // The station uses another catalogue now; `message` says which and that signing in follows.
    void switched(const QString &message);

private:
    enum class Tone { plain, good, warning, bad };

    void retranslate();
    void refresh();
    void showResult(const QString &text, Tone tone);
    QString checkText(const CatalogueServerCheck &check) const;
    CatalogueChoice::Typed typed() const;
    // Shows how a switch under way ended; the form may be gone by then.
    QCoro::Task<> settleSwitch(QCoro::Task<CatalogueSwitchOutcome> switching, CatalogueChoice choice);

    AppRegistry &_registry;
    CatalogueChoice _choice;
    QLabel *_hint;
    QLabel *_status;
    QLabel *_addressCaption;
    QLineEdit *_address;
    QLabel *_passwordCaption;
    QLineEdit *_password;
    WsActionButton *_test;
    WsActionButton *_useServer;
    WsActionButton *_useFile;
    QLabel *_result;

    // The last Test's outcome and the text it tested.
    std::optional<CatalogueServerCheck> _check;
    CatalogueChoice::Typed _checked;
    // A refusal or failure of the last switch, shown instead of the Test's outcome.
    QString _problem;
    bool _testing = false;
    bool _switching = false;
};

// The form in a pop-up over `anchor`'s window; it closes after a switch.
QCoro::Task<> showCatalogueServerPopup(QWidget *anchor, AppRegistry &registry);

} // namespace qm
