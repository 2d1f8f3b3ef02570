/*
 * Hashes passwords into libsodium's Argon2id string format and verifies both those strings and the
 * older "salt$hex SHA-256" form. verify chooses the method by whether the stored text starts with
 * "$argon2id$".
 */
#include "core/password_hash.h"

#include <QCryptographicHash>
#include <QStringList>

#include <sodium.h>

#include <stdexcept>

namespace qm {
namespace {

const QString kArgonPrefix = QStringLiteral("$argon2id$");

void ensureSodium()
{
    // sodium_init runs once and its result is kept. After a failure, every later call throws
    // again.
    static const int ready = sodium_init();
    if (ready < 0) throw std::runtime_error("libsodium could not be initialised");
}

bool verifyLegacy(const QString &password, const QString &stored)
{
    // The legacy form must have exactly one '$'. The digest is taken over the salt, a newline and
    // the password, and is compared as lowercase hex.
    const QStringList pieces = stored.split(QLatin1Char('$'));
    if (pieces.size() != 2) return false;
    const QByteArray digest =
        QCryptographicHash::hash((pieces.at(0) + QLatin1Char('\n') + password).toUtf8(), QCryptographicHash::Sha256)
            .toHex();
    const QByteArray expected = pieces.at(1).toUtf8();
    // sodium_memcmp compares a fixed number of bytes, so the lengths must be equal first.
    if (digest.size() != expected.size()) return false;
    // Compared in constant time, so the stored digest cannot be guessed byte by byte.
    return sodium_memcmp(digest.constData(), expected.constData(), size_t(digest.size())) == 0;
}

} // namespace

QString PasswordHash::hash(const QString &password)
{
    ensureSodium();
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    // crypto_pwhash_str writes a NUL-terminated ASCII string into out.
    return QString::fromLatin1(out);
}

bool PasswordHash::verify(const QString &password, const QString &stored)
{
    if (!stored.startsWith(kArgonPrefix)) return verifyLegacy(password, stored);
    ensureSodium();
    const QByteArray utf8 = password.toUtf8();
    const QByteArray encoded = stored.toLatin1();
    // A stored string must fit within crypto_pwhash_STRBYTES including its terminating NUL. A
    // longer one is rejected before libsodium reads it.
    if (encoded.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(encoded.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

bool PasswordHash::isLegacy(const QString &stored)
{
    // Any string without the Argon2id prefix counts as legacy, including an empty one.
    return !stored.startsWith(kArgonPrefix);
}

} // namespace qm
