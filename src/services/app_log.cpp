/*
 * Keeps the operator log in memory and writes it out as CSV. Each info, error or write call goes
 * through add, which stamps the entry with the wall clock in microseconds. add puts the entry
 * first, trims the list to kMaxEntries and emits changed; clear also emits changed. exportCsv
 * turns the held entries into text through toCsv and saves them through writeOwnerOnly.
 */
#include "services/app_log.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <chrono>
#include <stdexcept>

namespace qm {

QDateTime AppLogEntry::localTime() const
{
    // Integer division drops the sub-millisecond part: epochMicros 5'123'456 gives 5'123 ms, and
    // the 456 µs show only in isoTime.
    return QDateTime::fromMSecsSinceEpoch(epochMicros / 1000);
}

QString AppLogEntry::line() const
{
    return QLatin1Char('[') + localTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ")
           + (level == AppLogLevel::error ? QStringLiteral("ERROR") : QStringLiteral("INFO"))
           + QStringLiteral("  ") + message;
}

QString AppLogEntry::isoTime() const
{
    QString text = localTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const int micros = int(epochMicros % 1000);
    // With 5'123'045 µs the text ends in .123045 (45 is padded to 045); with 5'123'000 it ends in
    // .123.
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

AppLogService::AppLogService(QObject *parent) : QObject(parent) {}

void AppLogService::write(const QString &message, bool isError)
{
    add(isError ? AppLogLevel::error : AppLogLevel::info, message);
}

void AppLogService::info(const QString &message)
{
    add(AppLogLevel::info, message);
}

void AppLogService::error(const QString &message)
{
    add(AppLogLevel::error, message);
}

void AppLogService::add(AppLogLevel level, const QString &message)
{
    using namespace std::chrono;
    const qint64 now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    _entries.prepend(AppLogEntry{now, level, message});
    // Prepending and then cutting the tail drops the oldest line: the 501st entry pushes out the
    // one that lands at index 500.
    if (_entries.size() > kMaxEntries) _entries.resize(kMaxEntries);
    Q_EMIT changed();
}

void AppLogService::clear()
{
    _entries.clear();
    Q_EMIT changed();
}

QString AppLogService::toCsv(const QList<AppLogEntry> &entries)
{
    QString csv = QStringLiteral("time,level,message\n");
    // Entries are held newest first, so walking them backwards writes the oldest row first.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        QString quoted = it->message;
        // Quotes are doubled and the message is always quoted, so its commas and line breaks stay
        // inside one field. Time and level are never quoted.
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        csv += it->isoTime() + QLatin1Char(',')
               + (it->level == AppLogLevel::error ? QStringLiteral("error") : QStringLiteral("info"))
               + QStringLiteral(",\"") + quoted + QStringLiteral("\"\n");
    }
    return csv;
}

QString AppLogService::exportCsv() const
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs");
    if (!QDir().mkpath(folder)) {
        throw std::runtime_error("cannot create folder " + folder.toStdString());
    }
    // Named by the milliseconds of the export, so two exports in the same millisecond share a path
    // and the second replaces the first.
    const QString path = folder + QStringLiteral("/quillmar_")
                         + QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".csv");
    // The log names products, stores and errors: the folder and its files are the user's alone.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeOwnerOnly(path, toCsv(_entries).toUtf8());
    return path;
}

void AppLogService::writeOwnerOnly(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    if (opened) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // QSaveFile replaces the file at path only when the open, the full write and the commit all
    // succeed; otherwise an existing file there stays as it was.
    if (!opened || file.write(content) != content.size() || !file.commit()) {
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    }
}

} // namespace qm
