/*
 * Keeps one key that seals credential fields with libsodium's XChaCha20-Poly1305, and finds that
 * key in a system secret store or a key file. A gate lets only one load run at a time, and the key
 * is cached in static state after the first success. A note beside the key file records where the
 * key lives, which decides whether a missing key may be replaced when sealed secrets exist.
 * Sealing marks each value with a text prefix and binds it to its field name as additional data.
 * It then stores the nonce and ciphertext in Base64.
 */
#include "core/credential_vault.h"

#include "core/async.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <sodium.h>

namespace qm {

namespace {

const QString kKeyName = QStringLiteral("store-credentials-key");
// Marks a sealed string; isSealed and anySealed both test for it.
const QString kPrefix = QStringLiteral("qmseal:v1:");
constexpr int kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

// Process-wide key state; configure replaces the store, file and check and clears the cached key.
struct KeyState {
    std::shared_ptr<SecretStore> store;
    QString keyFile;
    CredentialKey::SealedSecretsCheck sealedSecrets;
    bool configured = false;
    std::optional<QByteArray> key;
};

KeyState &state()
{
    static KeyState s;
    // On first use it gets the system secret store and a key file under the application data
    // location, so calls made before configure have defaults.
    if (!s.configured) {
        s.configured = true;
        s.store = systemSecretStore();
        s.keyFile = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/credentials.key");
    }
    return s;
}

QByteArray randomKey()
{
    // sodium_init returns a negative value only on failure; repeated calls are allowed.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    crypto_aead_xchacha20poly1305_ietf_keygen(reinterpret_cast<unsigned char *>(key.data()));
    return key;
}

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

std::optional<QByteArray> readKeyFile(const QString &path)
{
    QFile file(path);
    // A missing file means no key, not an error; an unreadable or wrong-size file throws.
    if (!file.exists()) return std::nullopt;
    // A copy restored from a backup may have lost its narrow permissions.
    if ((file.permissions() & ~(kOwnerOnly | QFile::ReadUser | QFile::WriteUser)) != 0) file.setPermissions(kOwnerOnly);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the credentials key file");
    const QByteArray key = QByteArray::fromBase64(file.readAll().trimmed());
    // The file holds the key as Base64, which must decode to exactly kKeyBytes.
    if (key.size() != kKeyBytes) throw std::runtime_error("the credentials key file is damaged");
    return key;
}

void writeKeyFile(const QString &path, const QByteArray &key)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes a temporary file and replaces the target only on commit, so a failed write
    // leaves any earlier file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the credentials key file");
    file.setPermissions(kOwnerOnly);
    file.write(key.toBase64());
    if (!file.commit()) throw std::runtime_error("cannot write the credentials key file");
    // Permissions are set again on the committed path.
    QFile::setPermissions(path, kOwnerOnly);
}

// One load at a time; later callers wait for the first one's answer.
class LoadGate : public QObject {
    Q_OBJECT
public:
    // True while a load runs; waiters loop on finished until it clears.
    bool busy = false;
Q_SIGNALS:
    void finished();
};

LoadGate &gate()
{
    static LoadGate g;
    return g;
}

// Where the key lives, noted next to the key file: without it a missing key file cannot be told
// from a service that holds the key but does not answer.
enum class KeyHome { unknown, service, file };

QString homeNotePath(const QString &keyFile)
{
    return keyFile + QStringLiteral(".home");
}

KeyHome readHome(const QString &keyFile)
{
    QFile file(homeNotePath(keyFile));
    // A missing note, or text other than the two words, reads as unknown.
    if (!file.open(QIODevice::ReadOnly)) return KeyHome::unknown;
    const QByteArray text = file.readAll().trimmed();
    if (text == "service") return KeyHome::service;
    if (text == "file") return KeyHome::file;
    return KeyHome::unknown;
}

// Best effort: a note that cannot be written leaves the safe reading ("unknown").
void noteHome(const QString &keyFile, KeyHome home)
{
    // Skips the write when the note already says the same.
    if (readHome(keyFile) == home) return;
    QDir().mkpath(QFileInfo(keyFile).absolutePath());
    QSaveFile file(homeNotePath(keyFile));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(home == KeyHome::service ? "service\n" : "file\n");
    file.commit();
}

QCoro::Task<bool> sealedSecretsExist(CredentialKey::SealedSecretsCheck check)
{
    // With no check configured, sealed secrets are assumed to exist, so the lost-key guards in
    // loadOnce always run.
    if (!check) co_return true;
    const bool exist = co_await check();
    co_return exist;
}

QCoro::Task<QByteArray> loadOnce(std::shared_ptr<SecretStore> store, QString keyFile,
                                 CredentialKey::SealedSecretsCheck check, bool mayReplaceLostKey)
{
    // A key file, once made, stays the key even if a keyring appears later.
    if (const std::optional<QByteArray> fromFile = readKeyFile(keyFile)) {
        // The file wins over the service, and the note is set to file.
        noteHome(keyFile, KeyHome::file);
        co_return *fromFile;
    }

    bool serviceAnswers = true;
    QString silence;
    std::optional<QByteArray> fromService;
    try {
        fromService = co_await store->read(kKeyName);
    } catch (const SecretStoreUnavailable &error) {
        // Only SecretStoreUnavailable marks the service as silent; any other error from read
        // propagates.
        serviceAnswers = false;
        silence = QString::fromUtf8(error.what());
    }
    if (fromService && fromService->size() == kKeyBytes) {
        noteHome(keyFile, KeyHome::service);
        co_return *fromService;
    }
    // A stored key of the wrong size throws rather than being replaced.
    if (fromService) throw std::runtime_error("the stored credentials key is damaged");

    // No key to be had. Secrets sealed with one decide whether a new key may be made.
    if (co_await sealedSecretsExist(check)) {
        // A silent service may hold the key, unless the key is known to have lived in the file.
        if (!serviceAnswers && readHome(keyFile) != KeyHome::file) {
            // Suppose secrets exist, the service throws SecretStoreUnavailable, and the note says
            // service or is missing. The load then fails as serviceSilent rather than making a new
            // key that would not open those secrets.
            throw CredentialKeyError(CredentialKeyError::Reason::serviceSilent, silence);
        }
        // A plain load never replaces a lost key while sealed secrets exist; only
        // loadForNewSecrets passes mayReplaceLostKey and goes on to make a fresh key.
        if (!mayReplaceLostKey) {
            throw CredentialKeyError(CredentialKeyError::Reason::keyGone,
                                     serviceAnswers ? QStringLiteral("the credential service holds no key")
                                                    : QStringLiteral("the key file is gone"));
        }
    }

    // Reached when no key exists and either nothing is sealed or replacement is allowed.
    const QByteArray key = randomKey();
    // A new key goes to the service if it answered. If its write reports unavailable, or it never
    // answered, the key goes to the file.
    if (serviceAnswers) {
        bool written = true;
        try {
            co_await store->write(kKeyName, key);
        } catch (const SecretStoreUnavailable &) {
            written = false;
        }
        if (written) {
            noteHome(keyFile, KeyHome::service);
            co_return key;
        }
    }
    // writeKeyFile throws when the file cannot be written, so the load fails and nothing is
    // cached.
    writeKeyFile(keyFile, key);
    noteHome(keyFile, KeyHome::file);
    co_return key;
}

QCoro::Task<QByteArray> loadWith(bool mayReplaceLostKey)
{
    while (gate().busy) co_await nextEmission(&gate(), &LoadGate::finished);
    // After waiting, a key cached by the load that just finished is returned without a second
    // load.
    if (const std::optional<QByteArray> key = state().key) co_return *key;
    // busy is set before the first await, so every later caller waits for this load.
    gate().busy = true;
    std::exception_ptr failure;
    QByteArray key;
    try {
        // Failures are caught so that busy is cleared and waiters are woken before the error is
        // rethrown. A waiter that wakes to no cached key starts its own load.
        key = co_await loadOnce(state().store, state().keyFile, state().sealedSecrets, mayReplaceLostKey);
        state().key = key;
    } catch (...) {
        failure = std::current_exception();
    }
    gate().busy = false;
    Q_EMIT gate().finished();
    if (failure) std::rethrow_exception(failure);
    co_return key;
}

QByteArray additionalData(const QString &name)
{
    // Ties a sealed value to its field name, so a value copied under another name fails to open.
    return QByteArrayLiteral("quillmar-credentials:") + name.toUtf8();
}

} // namespace

// The what() text is a fixed code for each reason; detail carries the explanation.
CredentialKeyError::CredentialKeyError(Reason reason, QString detail)
    : std::runtime_error(reason == Reason::serviceSilent ? "credential_service_silent" : "credential_key_gone"),
      _reason(reason),
      _detail(std::move(detail))
{
}

void CredentialKey::configure(std::shared_ptr<SecretStore> store, QString keyFilePath, SealedSecretsCheck check)
{
    KeyState &s = state();
    s.store = std::move(store);
    s.keyFile = std::move(keyFilePath);
    s.sealedSecrets = std::move(check);
    // Dropping the cached key makes the next load read from the new store and file.
    s.key.reset();
}

void CredentialKey::setSealedSecretsCheck(SealedSecretsCheck check)
{
    state().sealedSecrets = std::move(check);
}

std::optional<QByteArray> CredentialKey::loaded()
{
    return state().key;
}

QString CredentialKey::keyFilePath()
{
    return state().keyFile;
}

QCoro::Task<QByteArray> CredentialKey::load()
{
    // Never replaces a lost key while sealed secrets exist.
    return loadWith(false);
}

QCoro::Task<QByteArray> CredentialKey::loadForNewSecrets()
{
    return loadWith(true);
}

namespace CredentialSeal {

bool isSecretKey(const QString &name)
{
    static const QStringList secrets{QStringLiteral("password"), QStringLiteral("token"), QStringLiteral("access_token"),
                                     QStringLiteral("consumer_secret"), QStringLiteral("wp_app_password")};
    // Exact match on field names only.
    return secrets.contains(name);
}

bool isSealed(const QJsonValue &value)
{
    return value.isString() && value.toString().startsWith(kPrefix);
}

bool anySealed(const QString &credentialsJson)
{
    // A plain substring search over the whole JSON text, so the prefix anywhere counts.
    return credentialsJson.contains(kPrefix);
}

QString sealValue(const QString &name, const QString &plain, const QByteArray &key)
{
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    if (key.size() != kKeyBytes) throw std::invalid_argument("no credentials key");
    const QByteArray message = plain.toUtf8();
    const QByteArray extra = additionalData(name);
    // The output is the nonce, then the ciphertext with its tag: 24 + n + 16 bytes, so a 5-byte
    // password gives 45 bytes before Base64.
    QByteArray out(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + message.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES,
                   Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    // A fresh random nonce per call, so sealing the same value twice gives different text.
    randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &written,
                                               reinterpret_cast<const unsigned char *>(message.constData()),
                                               message.size(), reinterpret_cast<const unsigned char *>(extra.constData()),
                                               extra.size(), nullptr, nonce,
                                               reinterpret_cast<const unsigned char *>(key.constData()));
    return kPrefix + QString::fromLatin1(out.toBase64());
}

QString openValue(const QString &name, const QString &sealed, const QByteArray &key)
{
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    // Drops the prefix by its length; openObject passes only values that isSealed accepts.
    const QByteArray box = QByteArray::fromBase64(sealed.mid(kPrefix.size()).toLatin1());
    const int overhead = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
    // A wrong-size key, or a box shorter than nonce plus tag, throws before decrypting.
    if (key.size() != kKeyBytes || box.size() < overhead) {
        throw CredentialSealError();
    }
    const QByteArray extra = additionalData(name);
    QByteArray plain(box.size() - overhead, Qt::Uninitialized);
    unsigned long long length = 0;
    const auto *nonce = reinterpret_cast<const unsigned char *>(box.constData());
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char *>(plain.data()), &length, nullptr,
        nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, box.size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
        reinterpret_cast<const unsigned char *>(extra.constData()), extra.size(), nonce,
        reinterpret_cast<const unsigned char *>(key.constData()));
    // A wrong key, a changed box or a different field name all fail here as CredentialSealError.
    if (rc != 0) throw CredentialSealError();
    plain.truncate(int(length));
    return QString::fromUtf8(plain);
}

QJsonObject sealObject(const QJsonObject &plain, const QByteArray &key)
{
    QJsonObject sealed = plain;
    for (auto it = plain.begin(); it != plain.end(); ++it) {
        // Only non-empty, unsealed string values under secret names are sealed, so sealing an
        // object twice changes nothing.
        if (isSecretKey(it.key()) && it.value().isString() && !isSealed(it.value()) && !it.value().toString().isEmpty()) {
            sealed.insert(it.key(), sealValue(it.key(), it.value().toString(), key));
        }
    }
    return sealed;
}

QJsonObject openObject(const QJsonObject &stored, const QByteArray &key)
{
    QJsonObject plain = stored;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // Every sealed value is opened whatever its name; one that fails to open throws, and no
        // object is returned.
        if (isSealed(it.value())) plain.insert(it.key(), openValue(it.key(), it.value().toString(), key));
    }
    return plain;
}

} // namespace CredentialSeal

} // namespace qm

#include "credential_vault.moc"
