#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>

namespace qm {

Q_LOGGING_CATEGORY(lcInstance, "quillmar.instance")

namespace {

const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";

} // namespace

SingleInstance::SingleInstance(QString folder, QString key, QObject *parent)
    : QObject(parent),
      _folder(std::move(folder)),
      _key(std::move(key)),
      _lock(QDir(_folder).filePath(_key + QStringLiteral(".lock")))
{
    // Held for as long as the program runs: never taken for stale by its age, only when the
    // process that made it is gone.
    _lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder(const QString &preferencesPath)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QFileInfo(preferencesPath).absolutePath() : runtime;
}

QString SingleInstance::keyFor(const QString &preferencesPath)
{
    const QByteArray path = QDir::cleanPath(QFileInfo(preferencesPath).absoluteFilePath()).toUtf8();
    return QStringLiteral("quillmar-") +
           QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16));
}

QString SingleInstance::lockPath() const
{
    return QDir(_folder).filePath(_key + QStringLiteral(".lock"));
}

QString SingleInstance::socketPath() const
{
    return QDir(_folder).filePath(_key + QStringLiteral(".socket"));
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds wait)
{
    QDir().mkpath(_folder);
    if (_lock.tryLock(0)) {
        listen();
        return Claim::first;
    }
    if (_lock.error() != QLockFile::LockFailedError) {
        qCWarning(lcInstance).noquote() << "cannot make" << lockPath() << "- starting without the one-copy guard";
        return Claim::first;
    }
    return askRunningCopy(wait);
}

void SingleInstance::listen()
{
    // A socket file left by a crashed copy: the lock is ours, so nobody else serves it.
    QLocalServer::removeServer(socketPath());
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(socketPath())) {
        // Still the only copy; a later start is told that this one runs instead of being handed over.
        qCWarning(lcInstance).noquote() << "cannot listen on" << socketPath() << ":" << _server->errorString();
        return;
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = _server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                if (!peer->canReadLine()) return;
                if (peer->readLine() == kShow) {
                    Q_EMIT activationRequested();
                    peer->write(kShown);
                }
                peer->disconnectFromServer();
            });
        }
    });
}

SingleInstance::Claim SingleInstance::askRunningCopy(std::chrono::milliseconds wait)
{
    const QDeadlineTimer deadline(wait);
    QLocalSocket socket;
    // The running copy may have taken the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0)))) break;
        if (deadline.hasExpired()) return Claim::unanswered;
        QThread::msleep(20);
    }
    socket.write(kShow);
    if (!socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 0)))) return Claim::unanswered;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            return Claim::unanswered;
        }
    }
    return socket.readLine() == kShown ? Claim::handedOver : Claim::unanswered;
}

} // namespace qm
