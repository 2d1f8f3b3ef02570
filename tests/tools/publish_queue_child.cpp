// A station that does nothing but run the publish queue on a catalogue, for the tests that kill
// it mid-job:
//
//   publish_queue_child <catalogue> [<product id> <store id>] [--station <name>] [--lease-ms <ms>]
//
// opens the catalogue (a file path, or a postgresql:// address of a shared one), starts the queue
// under the station's name and, when a product and store are given, queues the product (with its
// video) for the store. It runs until it is killed; it ends with 2 when the catalogue or the queue
// fails, after printing why.
#include "core/async.h"
#include "data/catalogue.h"
#include "support/open_catalogue.h"
#include "services/publish_queue.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace qm;

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "publish_queue_child: %s\n", what);
    std::fflush(stderr);
    QCoreApplication::exit(2);
}

QCoro::Task<> run(PublishQueue *queue, QStringList arguments)
{
    try {
        co_await queue->start();
        if (arguments.size() >= 3) {
            const QStringList products{arguments.at(1)};
            const QStringList stores{arguments.at(2)};
            const EnqueueResult queued = co_await queue->enqueue(products, stores, true);
            if (queued.jobIds.isEmpty()) fail("the product was not queued");
        }
    } catch (const std::exception &e) {
        fail(e.what());
    }
}

QCoro::Task<> station(QStringList arguments, PublishQueue::Options options, std::unique_ptr<PublishQueue> *queue)
{
    std::shared_ptr<Catalogue> database;
    try {
        database = co_await openCatalogueAt(arguments.first());
    } catch (const std::exception &e) {
        fail(e.what());
        co_return;
    }
    *queue = std::make_unique<PublishQueue>(
        [database]() -> QCoro::Task<std::shared_ptr<Catalogue>> { co_return database; }, std::move(options));
    co_await run(queue->get(), arguments);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption stationOption(QStringLiteral("station"), QStringLiteral("The station's name."),
                                           QStringLiteral("name"));
    const QCommandLineOption leaseOption(QStringLiteral("lease-ms"), QStringLiteral("How long a job stays held."),
                                         QStringLiteral("ms"));
    parser.addOptions({stationOption, leaseOption});
    parser.addPositionalArgument(QStringLiteral("catalogue"), QStringLiteral("A file or a postgresql:// address."));
    parser.process(app);
    const QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: publish_queue_child <catalogue> [<product id> <store id>] [--station <name>] "
                             "[--lease-ms <ms>]\n");
        return 2;
    }
    PublishQueue::Options options;
    options.l10n = [] { return L10n(); };
    if (parser.isSet(stationOption)) options.station = parser.value(stationOption);
    if (parser.isSet(leaseOption)) options.leaseMs = parser.value(leaseOption).toLongLong();
    std::unique_ptr<PublishQueue> queue;
    QCoro::Task<> running;
    QTimer::singleShot(0, &app, [&] { running = station(arguments, std::move(options), &queue); });
    return app.exec();
}
