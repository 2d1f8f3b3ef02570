// One station of bench_stations:
//
//   bench_station_worker <catalogue> <station> <products> <bases> <go file>
//
// opens the catalogue (a file path, or a postgresql:// address), prints "ready", waits until
// <go file> exists so that every station starts at the same moment, then saves <products>
// products with three media each: every other one a copy of one of <bases> shared base SKUs
// ("BASE-00" ...), its SKU picked as the workstation does (next free suffix, saved with copyOf),
// the others under SKUs of its own. After each save it prints "saved <id>" or "failed <id> <why>",
// and "done" after the last. It gives up when the go file does not come within two minutes or
// the bench that started it is gone.
#include "data/catalogue.h"
#include "support/open_catalogue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace qm;

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QList<LocalMedia> mediaOf(const QString &productId)
{
    QList<LocalMedia> media;
    for (int i = 0; i < 3; ++i) {
        const QString id = productId + QStringLiteral("-m") + QString::number(i);
        media << LocalMedia{id, productId, QStringLiteral("photo"), QStringLiteral("/media/%1.jpg").arg(id), {}, i};
    }
    return media;
}

QCoro::Task<> run(QStringList arguments)
{
    const int station = arguments.at(1).toInt();
    const int products = arguments.at(2).toInt();
    const int bases = arguments.at(3).toInt();
    const QString go = arguments.at(4);
    try {
        const std::shared_ptr<Catalogue> catalogue = co_await openCatalogueAt(arguments.at(0));
        say(QStringLiteral("ready"));
        const pid_t bench = getppid();
        const QDeadlineTimer limit(120000);
        while (!QFileInfo::exists(go)) {
            if (limit.hasExpired() || getppid() != bench) throw std::runtime_error("no go file; the bench is gone");
            QThread::msleep(2);
        }
        for (int n = 0; n < products; ++n) {
            LocalProduct product;
            product.id = QStringLiteral("st%1-%2").arg(station).arg(n, 4, 10, QLatin1Char('0'));
            product.title = QStringLiteral("Station %1 item %2").arg(station).arg(n);
            product.locationCode = QStringLiteral("A-%1").arg(station);
            product.price = 19.5;
            product.weight = 1.25;
            product.category = QStringLiteral("Clothing & Apparel");
            product.createdAt = product.updatedAt = QDateTime::currentMSecsSinceEpoch();
            const QList<LocalMedia> media = mediaOf(product.id);
            try {
                if (n % 2 == 0) {
                    const QString base = QStringLiteral("BASE-%1").arg((n / 2) % bases, 2, 10, QLatin1Char('0'));
                    product.sku = co_await catalogue->nextAvailableSku(base);
                    const std::optional<QString> copyOf = base;
                    co_await catalogue->saveProductWithMedia(product, media, copyOf);
                } else {
                    product.sku = QStringLiteral("ST%1-%2").arg(station).arg(n);
                    co_await catalogue->saveProductWithMedia(product, media);
                }
                say(QStringLiteral("saved ") + product.id);
            } catch (const std::exception &e) {
                say(QStringLiteral("failed %1 %2").arg(product.id, QString::fromUtf8(e.what()).simplified()));
            }
        }
        say(QStringLiteral("done"));
        QCoreApplication::exit(0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_station_worker %d: %s\n", station, e.what());
        QCoreApplication::exit(2);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: bench_station_worker <catalogue> <station> <products> <bases> <go file>\n");
        return 2;
    }
    QCoro::Task<> task;
    QTimer::singleShot(0, &app, [&task, arguments] { task = run(arguments); });
    return app.exec();
}
