// The catalogue on a PostgreSQL server that several stations share.
#include "data/catalogue.h"

#include "data/catalogue_events.h"
#include "data/catalogue_ops.h"
#include "data/pg_connection.h"
#include "data/pg_listener.h"
#include "data/pg_schema.h"
#include "data/pg_worker.h"

#include <QCoro/QCoroSignal>

#include <chrono>

namespace qm {

namespace {

// Statements run on the worker's thread; the caller's coroutine resumes on its own thread.
class ServerBackend final : public CatalogueBackend {
public:
    explicit ServerBackend(PgWorker::Options options) : _worker(std::move(options)) {}
    sql::Dialect dialect() const override { return sql::Dialect::postgres; }
    QCoro::Task<> run(std::function<void(sql::Session &)> work, const char *doing) override
    {
        return _worker.run(std::move(work), doing);
    }

private:
    PgWorker _worker;
};

std::string serverFailureText(const QString &address, const std::string &detail)
{
    return QStringLiteral("Cannot open the catalogue on the server \"%1\": %2")
        .arg(address, QString::fromStdString(detail))
        .toStdString();
}

} // namespace

QCoro::Task<std::shared_ptr<Catalogue>> Catalogue::openServer(QString url, QString password)
{
    const QString address = redactedUrl(url);
    PgWorker::Options options;
    options.url = url;
    options.password = password;
    auto backend = std::make_shared<ServerBackend>(std::move(options));
    std::function<void(sql::Session &)> prepare = [](sql::Session &session) { pg::prepareSchema(session); };
    try {
        co_await backend->run(std::move(prepare), "opening the catalogue");
    } catch (const NewerCatalogueError &error) {
        throw NewerCatalogueError(
            error.version(),
            serverFailureText(address, "it was written by a newer version of Quillmar (catalogue version " +
                                           std::to_string(error.version()) + "; this version reads versions up to " +
                                           std::to_string(kSchemaVersion) + "). It was left as it is."));
    } catch (const DatabaseError &error) {
        throw DatabaseError(error.code(), serverFailureText(address, error.what()), error.sqlState());
    }
    auto catalogue = std::make_shared<Catalogue>(std::move(backend));
    catalogue->_serverAddress = address;
    // Other stations' changes, on a connection of their own that the events object owns.
    CatalogueEvents *events = catalogue->events();
    auto *listener = new PgListener(url, password, {}, events);
    QObject::connect(listener, &PgListener::notified, events,
                     [events](const QString &, const QString &payload, int) { events->take(payload); });
    QObject::connect(listener, &PgListener::restored, events, &CatalogueEvents::takeGap);
    listener->listen(QString::fromLatin1(catalogue_ops::kAnnounceChannel));
    // Changes made from now on reach this station; should the listener not connect in time, it
    // goes on trying and the screens read everything again once it does (resynced).
    co_await qCoro(listener, &PgListener::listening, std::chrono::seconds(15));
    co_return catalogue;
}

} // namespace qm
