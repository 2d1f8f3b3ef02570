/*
 * Runs the catalogue move from the command line, with no window. moveCatalogueTarget reads the
 * target address from the arguments, and runMoveCatalogueCommand starts an event loop. On that
 * loop, moveAndQuit awaits move, which opens the station's file and the server catalogue, copies
 * one into the other and reports the outcome. The exit code travels back through a pointer to a
 * local of runMoveCatalogueCommand, not through the loop's own exit status.
 */
#include "app/move_command.h"

#include "app/app_entry.h"
#include "core/async.h"
#include "data/catalogue_move.h"
#include "data/pg_connection.h"
#include "providers/app_providers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace qm {

namespace {

// Writes one line in the local 8-bit encoding and flushes at once, so output and error lines keep
// their order on a terminal.
void say(std::FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// Falls back to an empty name for a kind the switch does not list.
QString kindName(MoveCollision::Kind kind)
{
    switch (kind) {
    case MoveCollision::Kind::sku: return QStringLiteral("SKU");
    case MoveCollision::Kind::product: return QStringLiteral("product id");
    case MoveCollision::Kind::store: return QStringLiteral("store connection id");
    case MoveCollision::Kind::job: return QStringLiteral("publish job id");
    case MoveCollision::Kind::account: return QStringLiteral("account id");
    }
    return {};
}

// Every message prints `shown`, not the raw `address`. Results are 2 when there is no local file,
// 0 when moved, 1 when refused for collisions, and 2 for any other exception.
QCoro::Task<int> move(QString address)
{
    const QString shown = redactedUrl(address);
    const QString file = catalogueFilePath();
    if (!QFileInfo::exists(file)) {
        say(stderr, QStringLiteral("quillmar: this station has no catalogue to move (%1).").arg(file));
        co_return 2;
    }
    try {
        const std::shared_ptr<Catalogue> from = Catalogue::openFile(file);
        // The second argument is passed empty.
        const std::shared_ptr<Catalogue> to = co_await Catalogue::openServer(address, QString());
        const MoveReport report = co_await moveCatalogue(from, to);
        say(stdout, QStringLiteral("Moved into %1: %2 products with %3 media, %4 store connections, %5 accounts, "
                                   "%6 listings, %7 publish jobs and %8 publish log lines.")
                        .arg(shown)
                        .arg(report.products)
                        .arg(report.media)
                        .arg(report.stores)
                        .arg(report.accounts)
                        .arg(report.listings)
                        .arg(report.jobs)
                        .arg(report.logLines));
        if (!report.accountsKept.isEmpty()) {
            say(stdout, QStringLiteral("Accounts the shared catalogue already had, kept as they are there: %1.")
                            .arg(report.accountsKept.join(QStringLiteral(", "))));
        }
        say(stdout, QStringLiteral("This station's file was left as it was (%1). Point the station at the shared "
                                   "catalogue in Settings, or start it with QUILLMAR_DATABASE_URL set.")
                        .arg(file));
        co_return 0;
    } catch (const MoveRefused &refused) {
        say(stderr, QStringLiteral("quillmar: nothing was moved into %1; these are already there or twice on this "
                                   "station:")
                        .arg(shown));
        for (const MoveCollision &c : refused.collisions()) {
            QString line = QStringLiteral("  %1 %2").arg(kindName(c.kind), c.value);
            // Only SKU collisions name a holder; an empty holder means the SKU is duplicated on
            // this station itself.
            if (c.kind == MoveCollision::Kind::sku) {
                line += c.holder.isEmpty() ? QStringLiteral(" (twice on this station)")
                                           : QStringLiteral(" (there: \"%1\")").arg(c.holder);
            }
            say(stderr, line);
        }
        co_return 1;
    } catch (...) {
        say(stderr, QStringLiteral("quillmar: the catalogue was not moved: %1")
                        .arg(describeException(std::current_exception())));
        co_return 2;
    }
}

// The loop always exits with 0; the real result goes into `*code`, which runMoveCatalogueCommand
// returns.
QCoro::Task<> moveAndQuit(QString address, int *code)
{
    *code = co_await move(address);
    QCoreApplication::exit(0);
}

} // namespace

// The first matching argument wins. For "--move-catalogue-to=X", mid(19 + 1) skips the option and
// its "=". A bare option as the last argument yields an empty address, which
// runMoveCatalogueCommand answers with the usage line.
std::optional<QString> moveCatalogueTarget(int argc, char **argv)
{
    const QByteArray option("--move-catalogue-to");
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == option) return i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        if (argument.startsWith(option + '=')) return QString::fromLocal8Bit(argument.mid(option.size() + 1));
    }
    return std::nullopt;
}

int runMoveCatalogueCommand(const QString &address)
{
    prepareApplication();
    if (address.trimmed().isEmpty()) {
        say(stderr, QStringLiteral("usage: quillmar --move-catalogue-to postgresql://user@host/database"));
        return 2;
    }
    // Starts at 2, so a loop that ends without the move finishing reports failure.
    int code = 2;
    QCoro::Task<> running;
    // The zero-delay timer starts the move only once exec() is running the loop; `running` keeps
    // the task object alive in this frame until then.
    QTimer::singleShot(0, qApp, [&] { running = moveAndQuit(address, &code); });
    QCoreApplication::exec();
    return code;
}

} // namespace qm
