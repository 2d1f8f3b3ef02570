// A station that does nothing but run the publish queue on a catalogue file, for the tests that
// kill it mid-job:
//
//   publish_queue_child <catalogue> [<product id> <store id>]
//
// starts the queue on the file and, when a product and store are given, queues the product (with
// its video) for the store. It runs until it is killed; it ends with 2 when the catalogue or the
// queue fails, after printing why.
#include "core/async.h"
#include "data/catalogue.h"
#include "services/publish_queue.h"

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: publish_queue_child <catalogue> [<product id> <store id>]\n");
        return 2;
    }
    std::shared_ptr<Catalogue> database;
    try {
        database = Catalogue::openFile(arguments.first());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "publish_queue_child: %s\n", e.what());
        return 2;
    }
    PublishQueue::Options options;
    options.l10n = [] { return L10n(); };
    PublishQueue queue([database]() -> QCoro::Task<std::shared_ptr<Catalogue>> { co_return database; }, std::move(options));
    QTimer::singleShot(0, &app, [&queue, arguments] { runDetached(run(&queue, arguments), QStringLiteral("queue child")); });
    return app.exec();
}
