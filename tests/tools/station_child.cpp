// One station of a shared catalogue for the tests that run several at once:
//
//   station_child copy <catalogue> <base SKU> <go file>
//
// opens the catalogue (a file path, or a postgresql:// address), prints "ready", waits until
// <go file> exists so that every station writes at the same moment, saves a new product as a copy of <base SKU> under
// "<base>-1", and prints the SKU the catalogue stored. It ends with 2 after printing why when
// anything fails.
#include "data/catalogue.h"
#include "support/open_catalogue.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <memory>

using namespace qm;

namespace {

QCoro::Task<> copy(QStringList arguments)
{
    const QString base = arguments.at(2);
    try {
        const std::shared_ptr<Catalogue> catalogue = co_await openCatalogueAt(arguments.at(1));
        std::printf("ready\n");
        std::fflush(stdout);
        while (!QFileInfo::exists(arguments.at(3))) QThread::msleep(2);
        LocalProduct product;
        product.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        product.sku = base + QStringLiteral("-1");
        product.title = QStringLiteral("Copy of ") + base;
        product.createdAt = product.updatedAt = 1;
        const QList<LocalMedia> media{LocalMedia{product.id + QStringLiteral("-m"), product.id, QStringLiteral("photo"),
                                                 QStringLiteral("/media/copy.jpg"), {}, 0}};
        co_await catalogue->saveProductWithMedia(product, media, base);
        const std::optional<LocalProduct> stored = co_await catalogue->getProduct(product.id);
        if (!stored) throw std::runtime_error("the copy is not in the catalogue");
        std::printf("%s\n", qPrintable(stored->sku));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "station_child: %s\n", e.what());
        QCoreApplication::exit(2);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() != 4 || arguments.first() != QLatin1String("copy")) {
        std::fprintf(stderr, "usage: station_child copy <catalogue> <base SKU> <go file>\n");
        return 2;
    }
    QCoro::Task<> task;
    QTimer::singleShot(0, &app, [&task, arguments] { task = copy(arguments); });
    return app.exec();
}
