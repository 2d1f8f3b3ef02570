#pragma once

// Where this station's catalogue lives: its own SQLite file (the default) or a PostgreSQL server
// that several stations share. The server's address is a preference of the station, its password
// kept apart from it and sealed like the store secrets; the deployment's QUILLMAR_DATABASE_URL
// wins over both.

#include "data/pg_connection.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qm {

class Catalogue;
class L10n;
class LocalPrefs;

struct CatalogueServerAddress {
    // As libpq takes it: a postgresql:// URI or key=value text. Without a password when it comes
    // from the preferences; as given when it comes from the environment.
    QString url;
    bool fromEnvironment = false;
    // A sealed password is kept with the saved address.
    bool passwordSaved = false;

    // The address to show or log: never with a password.
    QString shown() const { return redactedUrl(url); }
};

// The station's choice in its preferences, and the deployment's variable over it.
class CatalogueServerPrefs {
public:
    // {"url": address without password, "password": sealed password}; one value, so the address
    // and its password are written together or not at all.
    static inline const QString kPrefKey = QStringLiteral("quillmar_catalogue_server");
    static constexpr const char *kEnvironmentVariable = "QUILLMAR_DATABASE_URL";

    explicit CatalogueServerPrefs(LocalPrefs &prefs) : _prefs(&prefs) {}
    // Over the process-wide preferences. Preferences that cannot be read hold no saved server
    // (the sign-in page names the file and the reason) and cannot be saved to.
    static CatalogueServerPrefs station();

    // The server this station uses: the environment's, else the saved one; none means the file.
    std::optional<CatalogueServerAddress> current() const;
    // The address saved in the preferences, whatever the environment says.
    std::optional<CatalogueServerAddress> saved() const;
    static std::optional<CatalogueServerAddress> fromEnvironment();

    // The password to connect to `address` with: the saved one, opened with the installation's
    // key; empty when none is saved or the address is the environment's (libpq then uses the
    // address's own, PGPASSWORD or its password file). Throws CredentialKeyError or
    // CredentialSealError when the saved one cannot be opened.
    QCoro::Task<QString> passwordFor(CatalogueServerAddress address) const;
    // Whether a sealed password is kept (no key may be made anew while one is).
    bool holdsSealedPassword() const;

    // Keeps `url` as this station's server, a password written in it moved out. `password` (else
    // the one moved out) is kept sealed; when both are empty none is kept. Throws
    // CatalogueAddressError for an address libpq cannot use, PreferenceError when the preferences
    // cannot be written, CredentialKeyError when the key cannot be had.
    QCoro::Task<> save(QString url, QString password);
    // The station's own file again.
    void forget();

private:
    CatalogueServerPrefs() = default;
    LocalPrefs *_prefs = nullptr;
    std::exception_ptr _unreadable;
};

// An address libpq cannot use; the text says why and never holds a password.
class CatalogueAddressError : public std::runtime_error {
public:
    explicit CatalogueAddressError(const QString &why) : std::runtime_error(why.toStdString()) {}
};

// The catalogue server could not be used. `cause` is the failure itself (DatabaseError,
// NewerCatalogueError, CredentialKeyError, CredentialSealError, CatalogueAddressError).
class CatalogueServerError : public std::runtime_error {
public:
    CatalogueServerError(QString shownAddress, std::exception_ptr cause);
    const QString &address() const { return _address; }
    std::exception_ptr cause() const { return _cause; }

private:
    QString _address;
    std::exception_ptr _cause;
};

// Opens the catalogue on the station's server (creating or upgrading it there). Throws
// CatalogueServerError; never opens the file instead.
QCoro::Task<std::shared_ptr<Catalogue>> openCatalogueServer(CatalogueServerPrefs prefs, CatalogueServerAddress address);

// What a Test of an address found. Nothing is written on the server.
struct CatalogueServerCheck {
    enum class Outcome {
        // A catalogue this version reads (`version`, up to Catalogue::kSchemaVersion).
        ready,
        // Reachable, without a catalogue: one is made there when the station switches to it.
        empty,
        // A catalogue of a newer version (`version`): switching to it is refused.
        newer,
        // Not reachable or refused: `failure` says why.
        failed,
    };
    Outcome outcome = Outcome::failed;
    int version = 0;
    std::exception_ptr failure;

    bool passed() const { return outcome == Outcome::ready || outcome == Outcome::empty; }
};

// Connects to `url` with `password` within `limits` and reads the catalogue version there.
QCoro::Task<CatalogueServerCheck> checkCatalogueServer(QString url, QString password, pg::Limits limits);

// Why a server failure happened, as the operator is told.
enum class ServerFailure {
    passwordRefused,
    // The server asked for a password and none was given.
    passwordMissing,
    // Refused for another reason of its access rules (no entry for this computer or user).
    notAllowed,
    unknownHost,
    notListening,
    timedOut,
    unknownDatabase,
    newerCatalogue,
    // The saved password does not open with this installation's key.
    passwordUnreadable,
    // The credential service that holds the key does not answer.
    keyUnavailable,
    notAnAddress,
    other,
};

// Looks through CatalogueServerError to its cause.
ServerFailure classifyServerFailure(std::exception_ptr failure);
// The reason as the end of "Cannot reach the catalogue server: …", in the operator's language.
QString serverFailureReason(std::exception_ptr failure, const L10n &l10n);

} // namespace qm
