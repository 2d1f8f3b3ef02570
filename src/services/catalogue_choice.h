#pragma once

// The Catalogue form's work without its widgets: testing a server address, switching the station
// to it, and going back to the station's own file.

#include "providers/app_registry.h"
#include "services/catalogue_server.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

struct CatalogueSwitchOutcome {
    bool switched = false;
    // Why nothing was switched, for the operator; never holds a password.
    QString problem;
};

class CatalogueChoice {
public:
    // What the operator typed, with a password written in the address moved to the password.
    struct Typed {
        QString address;
        QString password;
    };

    // Connecting and reading during a Test are limited by `testLimits`.
    CatalogueChoice(AppRegistry &registry, CatalogueServerPrefs prefs, pg::Limits testLimits = {});

    // The server the station uses now (none: its file), and the one saved in its preferences.
    std::optional<CatalogueServerAddress> current() const;
    std::optional<CatalogueServerAddress> saved() const;
    // QUILLMAR_DATABASE_URL is set: it decides, and switching here is refused.
    bool environmentDecides() const;

    // The password of the address, when it holds one, takes the place of an empty password.
    static Typed typed(const QString &address, const QString &password);

    // Tests `address` with `password`; when both hold none, with the saved password.
    QCoro::Task<CatalogueServerCheck> test(QString address, QString password);
    // Saves the address with its password sealed and reopens the catalogue there; the operator
    // signs in again (accounts are per catalogue). Refused unless the last Test was of this very
    // address and password, and passed.
    QCoro::Task<CatalogueSwitchOutcome> useServer(QString address, QString password);
    // Forgets the saved server and reopens the station's file; the operator signs in again.
    QCoro::Task<CatalogueSwitchOutcome> useFile();

private:
    struct Core;
    std::shared_ptr<Core> _core;
};

} // namespace qm
