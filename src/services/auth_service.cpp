/*
 * Keeps local operator accounts in the catalogue database and the session in local preferences.
 * registerUser and login check the input and look the user up by normalised e-mail. They hash or
 * verify the password on a worker thread and end in startSession, which stores the row's id under
 * kSessionKey. getCurrentUser turns that id back into a user; authUserProvider hands it to the
 * screens, and signInRedirect decides where the sign-in guard sends a request.
 */
#include "services/auth_service.h"

#include "core/api_error.h"
#include "core/local_prefs.h"
#include "core/password_hash.h"
#include "data/catalogue.h"
#include "data/records.h"
#include "providers/app_providers.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

namespace qm {
namespace {

const QString kCredentialsRequired = QStringLiteral("email and password (min 6) required");

// Argon2 is deliberately slow; these keep it off the event loop. (Plain statements around
// co_await: g++ 12 mishandles temporaries awaited inside conditions and co_return.)
QFuture<QString> hashOffThread(const QString &password)
{
    return QtConcurrent::run(&PasswordHash::hash, password);
}

QFuture<bool> verifyOffThread(const QString &password, const QString &stored)
{
    return QtConcurrent::run(&PasswordHash::verify, password, stored);
}

} // namespace

AuthService::AuthService(AppRegistry &registry, LocalPrefs &prefs) : _registry(registry), _prefs(prefs) {}

QString AuthService::normaliseEmail(const QString &email)
{
    return email.trimmed().toLower();
}

QCoro::Task<std::shared_ptr<Catalogue>> AuthService::database()
{
    auto db = co_await _registry.future(databaseProvider);
    co_return db;
}

void AuthService::dropObsoletePrefs()
{
    // Nothing here reads these two keys; removing them on every session start, sign-out and
    // current-user check keeps them out of the preferences.
    _prefs.remove(QStringLiteral("quillmar_token"));
    _prefs.remove(QStringLiteral("quillmar_user"));
}

AuthUser AuthService::startSession(const LocalUserRow &row)
{
    dropObsoletePrefs();
    _prefs.write(kSessionKey, row.id);
    return AuthUser{row.email};
}

QCoro::Task<AuthUser> AuthService::registerUser(QString email, QString password, QString name)
{
    const QString normalised = normaliseEmail(email);
    // Registration asks for at least six characters, while login only rejects an empty password.
    if (normalised.isEmpty() || password.size() < 6) throw AuthException(kCredentialsRequired);
    const auto db = co_await database();
    // The address is checked before the slow hash, so a taken address fails without hashing.
    const auto existing = co_await db->getLocalUserByEmail(normalised);
    if (existing) throw AuthException(QStringLiteral("email_already_registered"));

    LocalUserRow row;
    row.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    row.email = normalised;
    QFuture<QString> hashing = hashOffThread(password);
    row.passwordHash = co_await hashing;
    const QString trimmedName = name.trimmed();
    row.name = trimmedName.isEmpty() ? normalised.section(QLatin1Char('@'), 0, 0) : trimmedName;
    row.createdAt = row.updatedAt = QDateTime::currentMSecsSinceEpoch();
    co_await db->insertLocalUser(row);
    co_return startSession(row);
}

QCoro::Task<AuthUser> AuthService::login(QString email, QString password)
{
    const QString normalised = normaliseEmail(email);
    if (normalised.isEmpty() || password.isEmpty()) throw AuthException(kCredentialsRequired);
    const auto db = co_await database();
    const auto row = co_await db->getLocalUserByEmail(normalised);
    bool verified = false;
    // A missing row skips verification, so verified stays false and the same invalid_credentials
    // error follows.
    if (row) {
        QFuture<bool> verification = verifyOffThread(password, row->passwordHash);
        verified = co_await verification;
    }
    // An unknown e-mail and a wrong password are not told apart.
    if (!verified) throw AuthException(QStringLiteral("invalid_credentials"));
    // row is set here, because verified can only be true after a row was found.
    if (PasswordHash::isLegacy(row->passwordHash)) {
        // Older accounts move to the stronger hash at their first successful sign-in; when that
        // write fails the old hash stays and is replaced at a later sign-in.
        QFuture<QString> hashing = hashOffThread(password);
        const QString upgraded = co_await hashing;
        // A failed write is swallowed, so the sign-in still succeeds with the password that was
        // just verified.
        try {
            co_await db->updateLocalUserPassword(row->id, upgraded);
        } catch (const std::exception &) {
        }
    }
    co_return startSession(*row);
}

QCoro::Task<> AuthService::logout()
{
    _prefs.remove(kSessionKey);
    dropObsoletePrefs();
    co_return;
}

QCoro::Task<std::optional<AuthUser>> AuthService::getCurrentUser()
{
    dropObsoletePrefs();
    const auto id = _prefs.read(kSessionKey);
    // A missing key and an empty key both mean nobody is signed in.
    if (!id || id->isEmpty()) co_return std::nullopt;
    const auto db = co_await database();
    const auto row = co_await db->getLocalUserById(*id);
    if (!row) {
        // Removing the stale id lets later checks return at once, without a database lookup.
        _prefs.remove(kSessionKey);
        co_return std::nullopt;
    }
    co_return AuthUser{row->email};
}

std::optional<QString> signInRedirect(const AsyncValue<std::optional<AuthUser>> &user, const QString &matchedPath)
{
    // While the user is still loading, no redirect is given, so the guard cannot send anyone to
    // /login before the session has been read.
    if (user.isLoading()) return std::nullopt;
    const bool signedIn = !user.hasError() && user.hasValue() && user.value().has_value();
    const bool onLogin = matchedPath == QLatin1String("/login");
    // Signed out on /orders goes to /login, and signed in on /login goes to /; any other pair is
    // let through. A user that failed to load counts as signed out.
    if (!signedIn && !onLogin) return QStringLiteral("/login");
    if (signedIn && onLogin) return QStringLiteral("/");
    return std::nullopt;
}

const Provider<std::shared_ptr<AuthService>> authServiceProvider{
    "authServiceProvider",
    [](Ref &ref) { return std::make_shared<AuthService>(ref.registry(), LocalPrefs::instance()); }};

const AsyncProvider<std::optional<AuthUser>> authUserProvider{
    "authUserProvider", [](Ref ref) -> QCoro::Task<std::optional<AuthUser>> {
        const auto service = ref.read(authServiceProvider);
        auto user = co_await service->getCurrentUser();
        co_return user;
    }};

} // namespace qm
