/*
 * Keeps per-user preferences as one JSON object in a file and turns failures on that file into
 * localised messages. PreferenceStore reads the file once when constructed and serves values from
 * its in-memory copy. Each setValue or remove builds a new object, writes it through commit, and
 * only then replaces the copy. LocalPrefs is a text-only view over one process-wide store that
 * instance() creates on first use. PreferenceError carries the operation, path and system reason,
 * which preferenceAwareFailureText puts into catalogue entries.
 */
#include "core/local_prefs.h"

#include "core/api_error.h"
#include "core/l10n.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

namespace qm {

Q_LOGGING_CATEGORY(lcPrefs, "quillmar.prefs")

namespace {

std::string errorText(PreferenceError::Operation operation, const QString &path, const QString &reason)
{
    // Builds a message such as "cannot write preferences /home/u/.config/x/preferences.json:
    // Permission denied".
    const char *verb = operation == PreferenceError::Operation::read ? "cannot read preferences " : "cannot write preferences ";
    return verb + path.toStdString() + ": " + reason.toStdString();
}

} // namespace

PreferenceError::PreferenceError(Operation operation, QString path, QString reason)
    : std::runtime_error(errorText(operation, path, reason)),
      _operation(operation),
      _path(std::move(path)),
      _reason(std::move(reason))
{
}

QString preferenceAwareFailureText(const std::exception_ptr &failure, const L10n &l10n)
{
    // A null exception_ptr cannot be rethrown, so it goes straight to formatApiError.
    if (!failure) return formatApiError(failure, l10n);
    try {
        std::rethrow_exception(failure);
    } catch (const PreferenceError &error) {
        const QString key = error.operation() == PreferenceError::Operation::read ? QStringLiteral("error.prefs_unreadable")
                                                                                  : QStringLiteral("error.prefs_unwritable");
        return l10n.t(key, {{QStringLiteral("path"), QDir::toNativeSeparators(error.path())},
                            {QStringLiteral("reason"), error.reason()}});
    } catch (...) {
    }
    // Any other exception type is caught by catch(...), and the same failure is then formatted by
    // formatApiError.
    return formatApiError(failure, l10n);
}

PreferenceStore::PreferenceStore(QString filePath) : _path(std::move(filePath))
{
    // Loading here means a PreferenceError from load() escapes the constructor. An absent file
    // leaves the store empty.
    load();
}

QString PreferenceStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
           + QStringLiteral("/preferences.json");
}

void PreferenceStore::load()
{
    QFile file(_path);
    // No file yet is not an error: the store starts empty and the first write creates the file.
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) throw PreferenceError(PreferenceError::Operation::read, _path, file.errorString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        _values = doc.object();
        return;
    }
    // Keep the damaged file for inspection instead of overwriting it on the next write.
    const QString aside = _path + QStringLiteral(".damaged-")
                          + QString::number(QDateTime::currentMSecsSinceEpoch());
    // Invalid JSON and valid JSON that is not an object both count as damaged. _values stays empty
    // afterwards, so the next commit writes a fresh file in place of the moved one.
    QFile::rename(_path, aside);
    qCWarning(lcPrefs) << "preference file was not valid JSON; moved to" << aside;
}

std::optional<QJsonValue> PreferenceStore::value(const QString &key) const
{
    auto it = _values.constFind(key);
    if (it == _values.constEnd()) return std::nullopt;
    return *it;
}

void PreferenceStore::setValue(const QString &key, const QJsonValue &value)
{
    // Changes are made on a copy, so a throwing commit leaves _values exactly as it was.
    QJsonObject next = _values;
    next.insert(key, value);
    commit(next);
}

void PreferenceStore::remove(const QString &key)
{
    // Removing a key that is not stored writes nothing.
    if (!_values.contains(key)) return;
    QJsonObject next = _values;
    next.remove(key);
    commit(next);
}

void PreferenceStore::commit(const QJsonObject &next)
{
    const QFileInfo info(_path);
    // mkpath creates any missing parent folders. On failure, the error names the folder, not the
    // file.
    if (!QDir().mkpath(info.absolutePath())) {
        throw PreferenceError(PreferenceError::Operation::write, info.absolutePath(), QStringLiteral("cannot create the folder"));
    }
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly)) throw PreferenceError(PreferenceError::Operation::write, _path, file.errorString());
    // Sessions, device ids and tokens live here: the owner's alone. The new file replaces the
    // old one, so a file left readable by an earlier version is tightened by the next write.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // Discards the temporary file, so the existing preference file stays as it was.
        file.cancelWriting();
        throw PreferenceError(PreferenceError::Operation::write, _path, file.errorString());
    }
    file.write(QJsonDocument(next).toJson(QJsonDocument::Indented));
    // QSaveFile::commit moves the temporary file into place. The in-memory values change only once
    // that has succeeded.
    if (!file.commit()) throw PreferenceError(PreferenceError::Operation::write, _path, file.errorString());
    _values = next;
}

LocalPrefs &LocalPrefs::instance()
{
    // If load() throws here, the exception leaves instance(). C++ then retries the static's
    // initialisation on the next call.
    static PreferenceStore store(PreferenceStore::defaultPath());
    static LocalPrefs prefs(store);
    return prefs;
}

std::optional<QString> LocalPrefs::read(const QString &key) const
{
    const auto value = _store.value(key);
    // A key holding a number or boolean reads as absent rather than being converted.
    if (!value || !value->isString()) return std::nullopt;
    return value->toString();
}

void LocalPrefs::write(const QString &key, const QString &value)
{
    // The QString converts implicitly to a JSON string value.
    _store.setValue(key, value);
}

void LocalPrefs::remove(const QString &key)
{
    _store.remove(key);
}

} // namespace qm
