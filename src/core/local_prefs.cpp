#include "core/local_prefs.h"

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

PreferenceStore::PreferenceStore(QString filePath) : _path(std::move(filePath))
{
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
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        throw PreferenceError("cannot read preferences " + _path.toStdString() + ": "
                              + file.errorString().toStdString());
    }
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
    QJsonObject next = _values;
    next.insert(key, value);
    commit(next);
}

void PreferenceStore::remove(const QString &key)
{
    if (!_values.contains(key)) return;
    QJsonObject next = _values;
    next.remove(key);
    commit(next);
}

void PreferenceStore::commit(const QJsonObject &next)
{
    const QFileInfo info(_path);
    if (!QDir().mkpath(info.absolutePath())) {
        throw PreferenceError("cannot create folder " + info.absolutePath().toStdString());
    }
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw PreferenceError("cannot write preferences " + _path.toStdString() + ": "
                              + file.errorString().toStdString());
    }
    file.write(QJsonDocument(next).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        throw PreferenceError("cannot write preferences " + _path.toStdString() + ": "
                              + file.errorString().toStdString());
    }
    _values = next;
}

LocalPrefs &LocalPrefs::instance()
{
    static PreferenceStore store(PreferenceStore::defaultPath());
    static LocalPrefs prefs(store);
    return prefs;
}

std::optional<QString> LocalPrefs::read(const QString &key) const
{
    const auto value = _store.value(key);
    if (!value || !value->isString()) return std::nullopt;
    return value->toString();
}

void LocalPrefs::write(const QString &key, const QString &value)
{
    _store.setValue(key, value);
}

void LocalPrefs::remove(const QString &key)
{
    _store.remove(key);
}

} // namespace qm
