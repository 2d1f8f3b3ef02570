#pragma once

#include <QString>

namespace qm {

// Password hashes of local accounts. New hashes are Argon2id strings; hashes of the older
// form (salt "$" SHA-256 hex, 89 characters) still verify so existing accounts keep working.
class PasswordHash {
public:
    // A new Argon2id hash with a fresh salt. Slow on purpose (tens of milliseconds).
    static QString hash(const QString &password);
    static bool verify(const QString &password, const QString &stored);
    // True for a hash of the older form, which should be replaced after a successful sign-in.
    static bool isLegacy(const QString &stored);
};

} // namespace qm
