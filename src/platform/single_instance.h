#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;

namespace qm {

// One running copy per preference file. The first start holds a lock file and listens on a
// local socket beside it; a later start finds the lock held, asks the running copy to bring its
// window forward and ends, instead of working from a stale copy of the same preferences. The
// lock of a copy that crashed is taken over (its process is gone), and so is its socket.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        // This process is the running copy now.
        first,
        // Another copy runs and said it brings its window forward.
        handedOver,
        // Another copy holds the lock but did not answer in time.
        unanswered,
    };

    // The lock and the socket are `folder`/`key`.lock and .socket.
    SingleInstance(QString folder, QString key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The user's runtime folder (private to the user), else the folder of `preferencesPath`.
    static QString defaultFolder(const QString &preferencesPath);
    // A name per preference file: copies over different files (the demo's own HOME) may run side by side.
    static QString keyFor(const QString &preferencesPath);

    // Blocks for at most `wait` when another copy holds the lock. A lock that cannot be made
    // at all (unwritable folder) is logged and counts as `first`: an unguarded start is better
    // than none.
    Claim claim(std::chrono::milliseconds wait = std::chrono::seconds(3));

    QString lockPath() const;
    QString socketPath() const;

Q_SIGNALS:
    // A later start asked this copy to come forward.
    void activationRequested();

private:
    void listen();
    Claim askRunningCopy(std::chrono::milliseconds wait);

    QString _folder;
    QString _key;
    QLockFile _lock;
    QLocalServer *_server = nullptr;
};

} // namespace qm
