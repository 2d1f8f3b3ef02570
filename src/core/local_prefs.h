#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace qm {

class L10n;

// A preference file could not be written or read.
class PreferenceError : public std::runtime_error {
public:
    enum class Operation { read, write };

    PreferenceError(Operation operation, QString path, QString reason);

    Operation operation() const { return _operation; }
    // The file or folder concerned, and the system's reason.
    const QString &path() const { return _path; }
    const QString &reason() const { return _reason; }

private:
    Operation _operation;
    QString _path;
    QString _reason;
};

// The operator's text for a failure, as formatApiError gives it, except that a failure of the
// preference file names the file and the reason in the catalogue's words.
QString preferenceAwareFailureText(const std::exception_ptr &failure, const L10n &l10n);

// Per-user key/value store kept as one JSON object in a file. JSON keeps each value's type
// (text, integer, boolean), so a value read back is the value written. Every change rewrites
// the file atomically, readable and writable by its owner only; a failed write leaves both the
// file and the in-memory values unchanged. A file that exists but cannot be read throws
// PreferenceError from the constructor: writing over it would lose what it holds.
class PreferenceStore {
public:
    explicit PreferenceStore(QString filePath);

    // "preferences.json" in the per-user configuration folder.
    static QString defaultPath();

    const QString &path() const { return _path; }

    std::optional<QJsonValue> value(const QString &key) const;
    void setValue(const QString &key, const QJsonValue &value);
    void remove(const QString &key);

private:
    void load();
    void commit(const QJsonObject &next);

    QString _path;
    QJsonObject _values;
};

// Text-only access to the process-wide preference store, for the values that are not settings
// (session, device id, update state, custom brands).
class LocalPrefs {
public:
    // Created on first use over the default preference file; lives until the process ends.
    static LocalPrefs &instance();

    explicit LocalPrefs(PreferenceStore &store) : _store(store) {}

    // The stored text; absent when the key is missing or holds no text.
    std::optional<QString> read(const QString &key) const;
    void write(const QString &key, const QString &value);
    void remove(const QString &key);

    PreferenceStore &store() { return _store; }

private:
    PreferenceStore &_store;
};

} // namespace qm
