/*
 * Keeps the station's catalogue server in its preferences as a single JSON object: the address
 * without its password, and the password sealed under a fixed name. The environment variable wins
 * over it in current(). save() splits any password out of the address, validates the address,
 * seals the password and writes both at once; passwordFor() opens the seal again, but only for a
 * saved address. checkCatalogueServer() reads only the schema version through a short-lived
 * worker. classifyServerFailure() and serverFailureReason() unwrap CatalogueServerError and turn
 * the exception inside into a category and an operator text.
 */
#include "services/catalogue_server.h"

#include "core/api_error.h"
#include "core/credential_vault.h"
#include "core/l10n.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "data/pg_schema.h"
#include "data/pg_worker.h"

#include <QJsonObject>

#include <netdb.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace qm {
namespace {

// The password's name in its seal: a sealed store secret cannot be passed off as it.
const QString kSealName = QStringLiteral("catalogue_server_password");

QString address(const QJsonObject &saved)
{
    // A missing or non-string url reads as empty, which savedObject treats as nothing saved.
    return saved.value(QStringLiteral("url")).toString().trimmed();
}

std::optional<QJsonObject> savedObject(LocalPrefs *prefs)
{
    // Null prefs (from station() when the preferences were unreadable), a non-object value and a
    // blank url all count as no saved server.
    if (!prefs) return std::nullopt;
    const std::optional<QJsonValue> value = prefs->store().value(CatalogueServerPrefs::kPrefKey);
    if (!value || !value->isObject() || address(value->toObject()).isEmpty()) return std::nullopt;
    return value->toObject();
}

QString sealedPassword(const QJsonObject &saved)
{
    const QJsonValue password = saved.value(QStringLiteral("password"));
    // A stored password that does not look sealed is ignored, not used as plain text. It neither
    // opens nor counts as saved.
    return CredentialSeal::isSealed(password) ? password.toString() : QString();
}

// libpq's words for a failed connection come from the C library in the program's language, as do
// these.
bool says(const QString &message, const char *systemText)
{
    // Null or empty system text is rejected, because contains() of an empty string would match
    // every message.
    return systemText && *systemText && message.contains(QString::fromLocal8Bit(systemText));
}

} // namespace

CatalogueServerPrefs CatalogueServerPrefs::station()
{
    // Catches only PreferenceError. The returned object has null _prefs, so saved() reports none,
    // while save() and forget() rethrow the kept error.
    try {
        return CatalogueServerPrefs(LocalPrefs::instance());
    } catch (const PreferenceError &) {
        CatalogueServerPrefs none;
        none._unreadable = std::current_exception();
        return none;
    }
}

std::optional<CatalogueServerAddress> CatalogueServerPrefs::fromEnvironment()
{
    // A variable holding only whitespace counts as unset. The address keeps any password written
    // in it, and passwordSaved stays false.
    const QString url = qEnvironmentVariable(kEnvironmentVariable).trimmed();
    if (url.isEmpty()) return std::nullopt;
    return CatalogueServerAddress{url, true, false};
}

std::optional<CatalogueServerAddress> CatalogueServerPrefs::saved() const
{
    const std::optional<QJsonObject> saved = savedObject(_prefs);
    if (!saved) return std::nullopt;
    return CatalogueServerAddress{address(*saved), false, !sealedPassword(*saved).isEmpty()};
}

std::optional<CatalogueServerAddress> CatalogueServerPrefs::current() const
{
    // The environment's address wins even when one is saved.
    if (auto environment = fromEnvironment()) return environment;
    return saved();
}

bool CatalogueServerPrefs::holdsSealedPassword() const
{
    const std::optional<QJsonObject> saved = savedObject(_prefs);
    return saved && !sealedPassword(*saved).isEmpty();
}

QCoro::Task<QString> CatalogueServerPrefs::passwordFor(CatalogueServerAddress address) const
{
    if (address.fromEnvironment) co_return QString();
    const std::optional<QJsonObject> saved = savedObject(_prefs);
    if (!saved) co_return QString();
    const QString sealed = sealedPassword(*saved);
    if (sealed.isEmpty()) co_return QString();
    // The key is loaded only when there is a sealed value to open. None of the empty paths ask for
    // it.
    const QByteArray key = co_await CredentialKey::load();
    co_return CredentialSeal::openValue(kSealName, sealed, key);
}

QCoro::Task<> CatalogueServerPrefs::save(QString url, QString password)
{
    const pg::AddressParts parts = pg::splitPassword(url.trimmed());
    const QString problem = pg::addressProblem(parts.url);
    // The address is validated before the unreadable check, so a bad address is reported as such
    // even when the preferences cannot be written.
    if (!problem.isEmpty()) throw CatalogueAddressError(problem);
    if (_unreadable) std::rethrow_exception(_unreadable);
    const QString secret = password.isEmpty() ? parts.password : password;
    // Only the address without its password goes under "url". For example, an address with an
    // embedded password and an empty field stores that embedded password sealed.
    QJsonObject value{{QStringLiteral("url"), parts.url}};
    if (!secret.isEmpty()) {
        // Typed now: a key lost since is replaced, as when store secrets are entered again.
        const QByteArray key = co_await CredentialKey::loadForNewSecrets();
        value.insert(QStringLiteral("password"), CredentialSeal::sealValue(kSealName, secret, key));
    }
    // Written only after sealing succeeds. It replaces the whole object, so a previously sealed
    // password is dropped when none is given now.
    _prefs->store().setValue(kPrefKey, value);
}

void CatalogueServerPrefs::forget()
{
    if (_unreadable) std::rethrow_exception(_unreadable);
    _prefs->remove(kPrefKey);
}

CatalogueServerError::CatalogueServerError(QString shownAddress, std::exception_ptr cause)
    : std::runtime_error([&] {
          std::string why = "unknown failure";
          try {
              if (cause) std::rethrow_exception(cause);
          } catch (const std::exception &error) {
              why = error.what();
          } catch (...) {
          }
          return "catalogue server " + shownAddress.toStdString() + ": " + why;
      }()),
      _address(std::move(shownAddress)),
      _cause(std::move(cause))
{
}

QCoro::Task<std::shared_ptr<Catalogue>> openCatalogueServer(CatalogueServerPrefs prefs, CatalogueServerAddress address)
{
    const QString shown = address.shown();
    std::shared_ptr<Catalogue> catalogue;
    std::exception_ptr failure;
    try {
        // Checked with any embedded password split off, before the key is asked for.
        const QString problem = pg::addressProblem(pg::splitPassword(address.url).url);
        if (!problem.isEmpty()) throw CatalogueAddressError(problem);
        const QString password = co_await prefs.passwordFor(address);
        catalogue = co_await Catalogue::openServer(address.url, password);
    } catch (...) {
        // Every failure is captured here, including a bad address or a password that cannot be
        // opened, and thrown again after the try wrapped with the shown address.
        failure = std::current_exception();
    }
    if (failure) throw CatalogueServerError(shown, failure);
    co_return catalogue;
}

QCoro::Task<CatalogueServerCheck> checkCatalogueServer(QString url, QString password, pg::Limits limits)
{
    CatalogueServerCheck check;
    try {
        const QString problem = pg::addressProblem(pg::splitPassword(url).url);
        if (!problem.isEmpty()) throw CatalogueAddressError(problem);
        PgWorker::Options options;
        options.url = url;
        options.password = password;
        options.limits = limits;
        // Connecting and the one statement each end by their own limits first.
        options.jobLimit = std::chrono::duration_cast<std::chrono::milliseconds>(limits.connect) + limits.statement +
                           std::chrono::seconds(5);
        options.busyTries = 1;
        // Made here and destroyed when the check ends; its thread is idle by then.
        auto worker = std::make_shared<PgWorker>(std::move(options));
        // Only the schema version is read on the server.
        std::function<int(sql::Session &)> work = [](sql::Session &session) { return pg::schemaVersion(session); };
        check.version = co_await worker->fetch(std::move(work), "reading the catalogue version");
        // Version 0 means no catalogue there, above kSchemaVersion means newer, and any other
        // value is ready.
        check.outcome = check.version == 0                           ? CatalogueServerCheck::Outcome::empty
                        : check.version > Catalogue::kSchemaVersion ? CatalogueServerCheck::Outcome::newer
                                                                     : CatalogueServerCheck::Outcome::ready;
    } catch (...) {
        // Failures are kept in the check and never thrown, so callers always receive an outcome.
        check.outcome = CatalogueServerCheck::Outcome::failed;
        check.failure = std::current_exception();
    }
    co_return check;
}

ServerFailure classifyServerFailure(std::exception_ptr failure)
{
    try {
        // A null pointer or an exception that matches no catch falls through to other.
        if (failure) std::rethrow_exception(failure);
    } catch (const CatalogueServerError &error) {
        // Nested wrappers are unwrapped recursively down to the underlying cause.
        return classifyServerFailure(error.cause());
    } catch (const CatalogueAddressError &) {
        return ServerFailure::notAnAddress;
    } catch (const CredentialSealError &) {
        return ServerFailure::passwordUnreadable;
    } catch (const CredentialKeyError &error) {
        // A key that is gone leaves the sealed password unopenable. Any other key failure means
        // the credential service could not be used.
        return error.reason() == CredentialKeyError::Reason::keyGone ? ServerFailure::passwordUnreadable
                                                                     : ServerFailure::keyUnavailable;
    } catch (const NewerCatalogueError &) {
        return ServerFailure::newerCatalogue;
    } catch (const DatabaseError &error) {
        const QString message = QString::fromUtf8(error.what());
        const std::string &state = error.sqlState();
        // Order matters: the SQLSTATE checks use the server's code, while the SQLite-style checks
        // compare the low byte of the extended code, which is the primary result code. An
        // SQLITE_AUTH with no SQLSTATE means no password was sent; with one, the server refused
        // for another reason.
        if (state == "28P01") return ServerFailure::passwordRefused;
        if ((error.code() & 0xff) == SQLITE_AUTH) {
            return state.empty() ? ServerFailure::passwordMissing : ServerFailure::notAllowed;
        }
        if (state == "3D000") return ServerFailure::unknownDatabase;
        // A timeout is recognised either by the interrupt code or by the worker's own "did not
        // answer within" text.
        if ((error.code() & 0xff) == SQLITE_INTERRUPT || message.contains(QLatin1String("did not answer within"))) {
            return ServerFailure::timedOut;
        }
        // A refused connection and an unresolved host are found by matching the C library's
        // localized texts, the same language libpq's message uses. A DatabaseError matching
        // nothing here becomes other.
        if (says(message, strerror(ECONNREFUSED))) return ServerFailure::notListening;
        if (says(message, gai_strerror(EAI_NONAME)) || says(message, gai_strerror(EAI_AGAIN))) {
            return ServerFailure::unknownHost;
        }
    } catch (...) {
    }
    return ServerFailure::other;
}

QString serverFailureReason(std::exception_ptr failure, const L10n &l10n)
{
    // Starts as the failure itself, so an exception that was never wrapped is classified directly.
    std::exception_ptr cause = failure;
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const CatalogueServerError &error) {
        cause = error.cause();
    } catch (...) {
    }
    const auto text = [&l10n](const char *key, const L10nParams &values = {}) {
        return l10n.t(QString::fromLatin1(key), values);
    };
    switch (classifyServerFailure(cause)) {
    case ServerFailure::passwordRefused: return text("app.server_reason_password");
    case ServerFailure::passwordMissing: return text("app.server_reason_no_password");
    case ServerFailure::notAllowed: return text("app.server_reason_not_allowed");
    case ServerFailure::unknownHost: return text("app.server_reason_unknown_host");
    case ServerFailure::notListening: return text("app.server_reason_not_listening");
    case ServerFailure::timedOut: return text("app.server_reason_timed_out");
    case ServerFailure::unknownDatabase: return text("app.server_reason_unknown_database");
    case ServerFailure::passwordUnreadable: return text("app.server_reason_password_unreadable");
    // A key service that does not answer gets the general error text for that failure.
    case ServerFailure::keyUnavailable: return formatApiError(cause, l10n);
    case ServerFailure::newerCatalogue: {
        int found = 0;
        try {
            std::rethrow_exception(cause);
        } catch (const NewerCatalogueError &error) {
            found = error.version();
        } catch (...) {
        }
        // found is the version on the server and known is the highest this build reads.
        return text("app.server_reason_newer", {{QStringLiteral("found"), QString::number(found)},
                                                {QStringLiteral("known"), QString::number(Catalogue::kSchemaVersion)}});
    }
    case ServerFailure::notAnAddress:
    case ServerFailure::other: break;
    }
    // notAnAddress and other both fall through to here so the cause's own what() text can be used,
    // either inside the not-an-address sentence or on its own.
    QString why;
    try {
        if (cause) std::rethrow_exception(cause);
    } catch (const std::exception &error) {
        why = QString::fromUtf8(error.what());
    } catch (...) {
    }
    if (classifyServerFailure(cause) == ServerFailure::notAnAddress) {
        return text("app.server_reason_not_an_address", {{QStringLiteral("why"), why}});
    }
    // An empty what() or a non-std exception falls back to the general error text.
    return why.isEmpty() ? formatApiError(cause, l10n) : why;
}

} // namespace qm
