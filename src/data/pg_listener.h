#pragma once

// LISTEN/NOTIFY on a connection of its own: other stations' changes reach this one as signals.
// The connection is made off this object's thread and then only read there when its socket has
// data, so nothing here waits on the network.

#include "data/pg_connection.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

namespace qm {

class PgListener : public QObject {
    Q_OBJECT
public:
    PgListener(QString url, QString password, pg::Limits limits = {}, QObject *parent = nullptr);
    ~PgListener() override;

    // Listens on `channel` from now on, again after every reconnection; the first call connects.
    void listen(const QString &channel);
    // Whether notifications arrive now (connected, every channel listened to).
    bool isListening() const;

Q_SIGNALS:
    void notified(const QString &channel, const QString &payload, int senderPid);
    // The connection dropped or could not be made; it is tried again after a pause growing from
    // 0.5 s to 10 s. Notifications sent meanwhile are lost.
    void lost();
    // Listening again after lost(): what is shown should be read again.
    void restored();
    // A connection is up with every channel asked for before it was made listened to.
    void listening();

private:
    QCoro::Task<> connectNow();
    void readInput();
    void sendPending();
    void flush();
    void stopWatching();
    void drop();

    QString _url;
    QString _password;
    pg::Limits _limits;
    QStringList _channels;
    // Channels listened to on the current connection, or asked for there and not yet answered.
    QStringList _sent;
    pg::Connection _conn;
    std::unique_ptr<QSocketNotifier> _reader;
    std::unique_ptr<QSocketNotifier> _writer;
    QTimer _retry;
    std::chrono::milliseconds _pause;
    QElapsedTimer _connectedFor;
    bool _connecting = false;
    bool _inFlight = false;
    bool _lost = false;
};

} // namespace qm
