#pragma once

#include "providers/app_registry.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

class Catalogue;
class LocalPrefs;
struct LocalUserRow;

// The signed-in operator as the screens see it.
struct AuthUser {
    QString email;
    friend bool operator==(const AuthUser &, const AuthUser &) = default;
};

// Local accounts: registration, sign-in and the session, all on this computer.
class AuthService {
public:
    static inline const QString kSessionKey = QStringLiteral("quillmar_session_user_id");

    AuthService(AppRegistry &registry, LocalPrefs &prefs);

    QCoro::Task<AuthUser> registerUser(QString email, QString password, QString name);
    QCoro::Task<AuthUser> login(QString email, QString password);
    QCoro::Task<> logout();
    // The account named by the session; a session naming no account is removed.
    QCoro::Task<std::optional<AuthUser>> getCurrentUser();

    static QString normaliseEmail(const QString &email);

private:
    QCoro::Task<std::shared_ptr<Catalogue>> database();
    AuthUser startSession(const LocalUserRow &row);
    void dropObsoletePrefs();

    AppRegistry &_registry;
    LocalPrefs &_prefs;
};

extern const Provider<std::shared_ptr<AuthService>> authServiceProvider;
// Invalidate after sign-in, registration and sign-out.
extern const AsyncProvider<std::optional<AuthUser>> authUserProvider;

// Where the sign-in guard sends a request for `matchedPath`, given the signed-in-user state;
// nothing lets it through to the router's own rules.
std::optional<QString> signInRedirect(const AsyncValue<std::optional<AuthUser>> &user, const QString &matchedPath);

} // namespace qm
