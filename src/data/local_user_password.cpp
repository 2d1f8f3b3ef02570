/*
 * Stores a new password hash for one local account and stamps its updated_at with the current time
 * in milliseconds, throwing DatabaseError when preparing or stepping the UPDATE fails; an id that
 * matches no row still completes without error.
 */
#include "data/database.h"

#include <QDateTime>

#include <sqlite3.h>

namespace qm {

QCoro::Task<> AppDatabase::updateLocalUserPassword(QString id, QString passwordHash)
{
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(_db, "UPDATE local_users SET password_hash = ?, updated_at = ? WHERE id = ?", -1,
                                &statement, nullptr);
    if (rc == SQLITE_OK) {
        const QByteArray hash = passwordHash.toUtf8();
        const QByteArray key = id.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the local arrays need not outlive the
        // bind.
        sqlite3_bind_text(statement, 1, hash.constData(), int(hash.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, QDateTime::currentMSecsSinceEpoch());
        sqlite3_bind_text(statement, 3, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(statement);
    }
    // Read before finalizing, so the text still describes the failed prepare or step.
    const std::string message = sqlite3_errmsg(_db);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw DatabaseError(rc, "cannot update the password of an account: " + message);
    co_return;
}

} // namespace qm
