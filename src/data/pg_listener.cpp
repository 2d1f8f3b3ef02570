/*
 * Keeps a dedicated PostgreSQL connection listening on a growing set of channels and turns its
 * notifications into signals. connectNow opens the connection and issues LISTEN for the channels
 * known at that moment on a pool thread (openListening), then installs a read notifier on this
 * object's thread. readInput drains answers and notifications, and sendPending sends LISTEN for
 * channels added later, one batch at a time guarded by _inFlight, with flush finishing partial
 * writes. Every failure goes through drop, which forgets the connection and the sent channels and
 * arms _retry with a doubling pause, while _lost makes lost() and restored() come once per outage.
 */
#include "data/pg_listener.h"

#include "core/async.h"

#include <QCoro/QCoroFuture>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <libpq-fe.h>

#include <algorithm>

namespace qm {

namespace {

Q_LOGGING_CATEGORY(lcListener, "quillmar.catalogue.listener")

using namespace std::chrono_literals;

// Each failed try doubles the pause up to kLongestPause: 0.5, 1, 2, 4, 8, then 10 s from there on.
constexpr auto kFirstPause = 500ms;
constexpr auto kLongestPause = 10s;
// A connection that lived this long dropped for a new reason: the pauses start short again.
constexpr qint64 kSteadyMs = 10000;

// Quotes each channel as an identifier by doubling its quotes, so a channel a"b becomes LISTEN
// "a""b"; and an empty list gives an empty text.
QByteArray listenSql(const QStringList &channels)
{
    QByteArray sql;
    for (QString channel : channels) {
        channel.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        sql += "LISTEN \"" + channel.toUtf8() + "\"; ";
    }
    return sql;
}

// Carries either a connection or the error text back from the pool thread; conn is empty exactly
// when error is set.
struct Opened {
    pg::Connection conn;
    QString error;
};

// Off the listener's thread: connects and listens to `channels`.
std::shared_ptr<Opened> openListening(const QString &url, const QString &password, const pg::Limits &limits,
                             const QStringList &channels)
{
    auto opened = std::make_shared<Opened>();
    // Every exception is caught so the pool thread returns a result, and the caller reads conn and
    // error instead.
    try {
        opened->conn = pg::connect(url, password, limits);
        const QByteArray sql = listenSql(channels);
        if (!sql.isEmpty()) {
            const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(opened->conn.get(), sql.constData()),
                                                                         &PQclear);
            if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
                pg::throwFailure(opened->conn.get(), result.get(), "listening for catalogue changes", password);
            }
        }
    } catch (const std::exception &e) {
        // Connecting can succeed and LISTEN fail; resetting keeps the rule that a failure leaves
        // conn empty.
        opened->conn.reset();
        opened->error = QString::fromUtf8(e.what());
    }
    return opened;
}

} // namespace

PgListener::PgListener(QString url, QString password, pg::Limits limits, QObject *parent)
    : QObject(parent), _url(std::move(url)), _password(std::move(password)), _limits(limits), _pause(kFirstPause)
{
    _retry.setSingleShot(true);
    // Single-shot, so each failure arms one new attempt.
    connect(&_retry, &QTimer::timeout, this, [this] { runDetached(connectNow(), QStringLiteral("catalogue listener")); });
}

PgListener::~PgListener() = default;

void PgListener::listen(const QString &channel)
{
    if (_channels.contains(channel)) return;
    _channels << channel;
    // While a connection attempt or a retry is pending, the new channel is sent by that attempt's
    // sendPending once it connects.
    if (_conn) {
        sendPending();
    } else if (!_connecting && !_retry.isActive()) {
        runDetached(connectNow(), QStringLiteral("catalogue listener"));
    }
}

bool PgListener::isListening() const
{
    // False while a LISTEN batch is unanswered, since its channels are already in _sent.
    return _conn && !_inFlight && std::all_of(_channels.begin(), _channels.end(), [this](const QString &c) {
               return _sent.contains(c);
           });
}

QCoro::Task<> PgListener::connectNow()
{
    // Keeps a second attempt from starting while one is out or a connection is up.
    if (_connecting || _conn) co_return;
    _connecting = true;
    // The object can be destroyed during the await; the pointer is checked before any member is
    // touched.
    const QPointer<PgListener> self(this);
    // A snapshot: channels added during the await are missing from it and are sent afterwards by
    // sendPending.
    const QStringList channels = _channels;
    QFuture<std::shared_ptr<Opened>> opening = QtConcurrent::run(openListening, _url, _password, _limits, channels);
    const std::shared_ptr<Opened> opened = co_await opening;
    if (!self) co_return;
    _connecting = false;
    if (!opened->conn) {
        // Once per outage; the tries after it say the same.
        if (_lost) {
            qCDebug(lcListener).noquote() << opened->error;
        } else {
            qCWarning(lcListener).noquote() << opened->error;
        }
        _retry.start(_pause);
        _pause = std::min<std::chrono::milliseconds>(_pause * 2, kLongestPause);
        if (!_lost) {
            _lost = true;
            Q_EMIT lost();
        }
        co_return;
    }
    _conn = std::move(opened->conn);
    // openListening already ran LISTEN for exactly these channels.
    _sent = channels;
    _connectedFor.start();
    // Non-blocking, so PQsendQuery and PQflush never wait on the socket on this thread.
    PQsetnonblocking(_conn.get(), 1);
    _reader = std::make_unique<QSocketNotifier>(PQsocket(_conn.get()), QSocketNotifier::Read);
    connect(_reader.get(), &QSocketNotifier::activated, this, &PgListener::readInput);
    // Channels asked for while connecting.
    sendPending();
    // sendPending can fail and call drop, which empties _conn; then listening() is not emitted.
    if (!_conn) co_return;
    Q_EMIT listening();
    if (_lost) {
        _lost = false;
        Q_EMIT restored();
    }
}

void PgListener::readInput()
{
    if (!_conn) return;
    const bool read = PQconsumeInput(_conn.get());
    // PQisBusy guards against PQgetResult blocking; a null result means the LISTEN batch is fully
    // answered.
    while (_inFlight && !PQisBusy(_conn.get())) {
        PGresult *result = PQgetResult(_conn.get());
        if (!result) {
            _inFlight = false;
            break;
        }
        if (PQresultStatus(result) != PGRES_COMMAND_OK) {
            qCWarning(lcListener).noquote() << "LISTEN failed:" << PQresultErrorMessage(result);
        }
        PQclear(result);
    }
    struct Notice {
        QString channel;
        QString payload;
        int pid;
    };
    // Notifications are copied and libpq's memory freed before any signal, because a receiver may
    // destroy this object.
    QList<Notice> notices;
    while (PGnotify *n = PQnotifies(_conn.get())) {
        notices.append({QString::fromUtf8(n->relname), QString::fromUtf8(n->extra), n->be_pid});
        PQfreemem(n);
    }
    // libpq has closed the socket of a dead connection: stop watching it before anything else runs.
    const bool dead = !read || PQstatus(_conn.get()) == CONNECTION_BAD;
    if (dead) stopWatching();
    const QPointer<PgListener> self(this);
    for (const Notice &notice : std::as_const(notices)) {
        Q_EMIT notified(notice.channel, notice.payload, notice.pid);
        // A receiver destroyed this object; nothing further may run.
        if (!self) return;
    }
    if (dead) {
        drop();
    } else {
        // Sends channels added while the previous batch was in flight.
        sendPending();
    }
}

void PgListener::sendPending()
{
    // One batch at a time: readInput relies on _inFlight to know results are pending.
    if (!_conn || _inFlight) return;
    QStringList fresh;
    for (const QString &channel : std::as_const(_channels)) {
        if (!_sent.contains(channel)) fresh << channel;
    }
    if (fresh.isEmpty()) return;
    if (!PQsendQuery(_conn.get(), listenSql(fresh).constData())) {
        drop();
        return;
    }
    // Channels count as sent before the answer; a failed LISTEN is only logged by readInput.
    _sent += fresh;
    _inFlight = true;
    flush();
}

void PgListener::flush()
{
    if (!_conn) return;
    // PQflush gives 0 when all is written, 1 when data remains, -1 on failure.
    const int left = PQflush(_conn.get());
    if (left < 0) {
        drop();
    } else if (left == 1) {
        // Created once per connection; it calls flush again whenever the socket can take more.
        if (!_writer) {
            _writer = std::make_unique<QSocketNotifier>(PQsocket(_conn.get()), QSocketNotifier::Write);
            connect(_writer.get(), &QSocketNotifier::activated, this, &PgListener::flush);
        }
        _writer->setEnabled(true);
    } else if (_writer) {
        _writer->setEnabled(false);
    }
}

// Called from the notifiers' own signals, so they go later.
void PgListener::stopWatching()
{
    // Disabling first stops activations before the deferred deletion; both pointers end empty so
    // the next connection makes new notifiers.
    for (std::unique_ptr<QSocketNotifier> *notifier : {&_reader, &_writer}) {
        if (!*notifier) continue;
        (*notifier)->setEnabled(false);
        notifier->release()->deleteLater();
    }
}

void PgListener::drop()
{
    // A connection up for 30 s restarts at 0.5 s; one that dropped after 3 s keeps the grown
    // pause.
    if (_conn && _connectedFor.elapsed() > kSteadyMs) _pause = kFirstPause;
    stopWatching();
    _conn.reset();
    // Cleared so the next connection listens to every channel again.
    _sent.clear();
    _inFlight = false;
    _retry.start(_pause);
    _pause = std::min<std::chrono::milliseconds>(_pause * 2, kLongestPause);
    if (!_lost) {
        _lost = true;
        Q_EMIT lost();
    }
}

} // namespace qm
