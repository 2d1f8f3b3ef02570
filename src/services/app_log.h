#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

namespace qm {

enum class AppLogLevel { info, error };

// One operator log line. The time keeps microseconds, which QDateTime cannot hold.
struct AppLogEntry {
    qint64 epochMicros = 0;
    AppLogLevel level = AppLogLevel::info;
    QString message;

    QDateTime localTime() const;
    // "[HH:mm:ss] INFO  message"
    QString line() const;
    // Local time as ISO 8601 without zone: milliseconds, plus microseconds when not zero.
    QString isoTime() const;
};

// The in-memory operator log: newest first, at most 500 lines, exportable as CSV.
class AppLogService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 500;

    explicit AppLogService(QObject *parent = nullptr);

    void info(const QString &message);
    void error(const QString &message);
    // For hosts that hand on (message, is an error) pairs.
    void write(const QString &message, bool isError);
    void clear();

    QList<AppLogEntry> entries() const { return _entries; }

    // Writes every entry, oldest first, to <app data>/logs/quillmar_<ms>.csv, readable by the
    // user only (the folder too); returns the path.
    QString exportCsv() const;
    // The CSV text of the given entries (newest first, as held).
    static QString toCsv(const QList<AppLogEntry> &entries);
    // Replaces `path` with `content`, readable by the user only; throws std::runtime_error.
    static void writeOwnerOnly(const QString &path, const QByteArray &content);

Q_SIGNALS:
    void changed();

private:
    void add(AppLogLevel level, const QString &message);

    QList<AppLogEntry> _entries;
};

} // namespace qm
