// What the product list reads and decides, on a real catalogue file built in the test.
#include "data/catalogue.h"
#include "features/products/product_list_data.h"
#include "features/products/product_list_model.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QDateTime>

#include "support/wait_task.h"

using namespace qm;
using namespace qm::ProductList;

namespace {

// Builds a catalogue row from a number and a time: n = 7 gives id "p007", SKU "SKU-7" and title
// "Item 7" unless a title is passed. Created and updated times are equal, so the list order
// follows updatedAt alone.
LocalProduct product(int n, qint64 updatedAt, const QString &title = {})
{
    LocalProduct p;
    // The number is padded to three digits, so 44 becomes "p044" and 1 becomes "p001". Later
    // checks compare against these literal ids.
    p.id = QStringLiteral("p%1").arg(n, 3, 10, QLatin1Char('0'));
    p.sku = QStringLiteral("SKU-%1").arg(n);
    p.title = title.isEmpty() ? QStringLiteral("Item %1").arg(n) : title;
    p.createdAt = updatedAt;
    p.updatedAt = updatedAt;
    return p;
}

} // namespace

class TestProductListData : public QObject {
    Q_OBJECT

private:
    // An optional, so that init can put a fresh temporary directory in place before each test. The
    // catalogue file lives inside it.
    std::optional<QTemporaryDir> _dir;
    // A shared pointer, so it can be handed to load() and still be released in cleanup.
    std::shared_ptr<Catalogue> _db;

    // Adds `count` products. Product i is stamped 1700000000000 + i·1000 ms, so each one is a
    // second newer than the one before and p(count-1) is the newest. Each upsert is awaited before
    // the next starts.
    void addProducts(int count)
    {
        for (int i = 0; i < count; ++i) waitTask(_db->upsertProduct(product(i, 1700000000000 + i * 1000)));
    }

private Q_SLOTS:
    // Runs before every test function. emplace destroys the previous directory and makes a new
    // one, so each test opens an empty catalogue.
    void init()
    {
        _dir.emplace();
        _db = Catalogue::openFile(_dir->filePath(QStringLiteral("catalogue.db")), true);
    }

    // Drops the catalogue after each test, before the next init replaces the directory that holds
    // its file.
    void cleanup() { _db.reset(); }

    // Columns: products stored, page asked for, expected page count, page actually shown, rows on
    // it. Pages hold twenty rows. An empty catalogue still reports one page, and 21 products give
    // two pages with one row on the second. Asking for page 5 of 2 lands on index 1.
    void pagesOfTwenty_data()
    {
        QTest::addColumn<int>("products");
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("rows");
        QTest::newRow("none") << 0 << 0 << 1 << 0 << 0;
        QTest::newRow("twenty") << 20 << 0 << 1 << 0 << 20;
        QTest::newRow("twenty-one, second page") << 21 << 1 << 2 << 1 << 1;
        QTest::newRow("past the end is clamped") << 21 << 5 << 2 << 1 << 1;
    }

    // Besides the page itself, it checks two things. filteredIds holds every match, not only the
    // shown rows. thumbnails has one entry per shown row.
    void pagesOfTwenty()
    {
        QFETCH(int, products);
        QFETCH(int, requested);
        QFETCH(int, pages);
        QFETCH(int, page);
        QFETCH(int, rows);
        addProducts(products);
        // Arguments: catalogue, search, updated-after bound, wanted page. With the fifth argument
        // left out, the page carries the ids of every match.
        const Page loaded = waitTask(load(_db, std::nullopt, std::nullopt, requested));
        QCOMPARE(loaded.total, products);
        QCOMPARE(loaded.pages, pages);
        QCOMPARE(loaded.page, page);
        QCOMPARE(loaded.items.size(), rows);
        QCOMPARE(loaded.filteredIds.size(), products);
        QCOMPARE(int(loaded.thumbnails.size()), rows);
    }

    // With false as the fifth argument, load still counts the total and the pages but reads no
    // ids. hasIds stays false and filteredIds stays empty.
    void reloadWithoutIdsCountsInstead()
    {
        addProducts(21);
        const Page loaded = waitTask(load(_db, std::nullopt, std::nullopt, 1, false));
        QCOMPARE(loaded.total, 21);
        QCOMPARE(loaded.pages, 2);
        QCOMPARE(loaded.items.size(), 1);
        QVERIFY(!loaded.hasIds);
        QVERIFY(loaded.filteredIds.isEmpty());
    }

    // With 21 products, page 1 holds only the oldest one, p000. Once it is deleted, asking again
    // for page 1 clamps to page 0 of a single page with 20 rows.
    void deletingTheLastPagesOnlyProductShowsThePreviousPage()
    {
        addProducts(21);
        Page loaded = waitTask(load(_db, std::nullopt, std::nullopt, 1));
        QCOMPARE(loaded.items.size(), 1);
        waitTask(_db->deleteProduct(loaded.items.first().id));
        // The old page index is passed on purpose, so the clamp inside load is what moves the view
        // back.
        loaded = waitTask(load(_db, std::nullopt, std::nullopt, loaded.page));
        QCOMPARE(loaded.page, 0);
        QCOMPARE(loaded.pages, 1);
        QCOMPARE(loaded.items.size(), 20);
    }

    // The ids must come in the same order as the catalogue's own listing. With 45 products that
    // order starts at p044, the newest.
    void idsFollowTheListOrder()
    {
        addProducts(45);
        const Page loaded = waitTask(load(_db, std::nullopt, std::nullopt, 1));
        QStringList listed;
        for (const LocalProduct &p : waitTask(_db->listProducts())) listed << p.id;
        QCOMPARE(loaded.filteredIds, listed);
        // Newest change first, and the page is the matching slice.
        QCOMPARE(loaded.filteredIds.first(), QStringLiteral("p044"));
        // Index 20 is the first id past the twenty on page 0, so it must open page 1.
        QCOMPARE(loaded.items.first().id, loaded.filteredIds.at(20));
    }

    // Page 3 is asked for with ids turned off. With only eleven matches there is one page, so the
    // request is clamped to 0.
    void aSearchPagesThroughItsOwnMatches()
    {
        addProducts(45);
        // SKU-1 and SKU-10 to SKU-19: eleven matches, one page; a page past the end is clamped.
        const Page loaded = waitTask(load(_db, QStringLiteral("SKU-1"), std::nullopt, 3, false));
        QCOMPARE(loaded.total, 11);
        QCOMPARE(loaded.page, 0);
        QCOMPARE(loaded.items.size(), 11);
        QStringList shown;
        for (const LocalProduct &p : loaded.items) shown << p.id;
        QStringList listed;
        for (const LocalProduct &p : waitTask(_db->listProducts(QStringLiteral("SKU-1")))) listed << p.id;
        // The rows shown keep the catalogue's own order for the same search.
        QCOMPARE(shown, listed);
        QCOMPARE(int(loaded.thumbnails.size()), 11);
    }

    // Each typed text goes through appliedQuery. Text that is only spaces matches all three
    // products, so after trimming it applies no filter.
    void searchIsTrimmed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("matches");
        QTest::newRow("spaces around") << QStringLiteral("  scarf ") << 1;
        QTest::newRow("only spaces") << QStringLiteral("   ") << 3;
        QTest::newRow("by SKU") << QStringLiteral("SKU-2") << 1;
    }

    void searchIsTrimmed()
    {
        QFETCH(QString, typed);
        QFETCH(int, matches);
        waitTask(_db->upsertProduct(product(1, 1700000000000, QStringLiteral("Blue scarf"))));
        waitTask(_db->upsertProduct(product(2, 1700000001000, QStringLiteral("Red hat"))));
        waitTask(_db->upsertProduct(product(3, 1700000002000, QStringLiteral("Green coat"))));
        // appliedQuery turns what was typed into the search given to load.
        const Page loaded = waitTask(load(_db, appliedQuery(typed), std::nullopt, 0));
        QCOMPARE(loaded.total, matches);
        QCOMPARE(loaded.filteredIds.size(), matches);
    }

    // The clock is fixed at 14:30 local time. A product stamped exactly at local midnight counts
    // as today, and one stamped a second earlier does not. days7 is now − 7·86 400 000 = now − 604
    // 800 000 ms, days30 is now − 2 592 000 000 ms, and all gives no bound.
    void todayStartsAtLocalMidnight()
    {
        const QDateTime now(QDate(2026, 12, 15), QTime(14, 30));
        const qint64 midnight = QDateTime(QDate(2026, 12, 15), QTime(0, 0)).toMSecsSinceEpoch();
        waitTask(_db->upsertProduct(product(1, midnight)));
        waitTask(_db->upsertProduct(product(2, midnight - 1000)));
        const Page today = waitTask(load(_db, std::nullopt, updatedAfterMs(DateFilter::today, now), 0));
        QCOMPARE(today.filteredIds, QStringList{QStringLiteral("p001")});
        QCOMPARE(updatedAfterMs(DateFilter::days7, now), now.toMSecsSinceEpoch() - 604800000LL);
        QCOMPARE(updatedAfterMs(DateFilter::days30, now), now.toMSecsSinceEpoch() - 2592000000LL);
        QVERIFY(!updatedAfterMs(DateFilter::all, now));
    }

    // Weights get at most three decimals and lose trailing zeros. 1.23456 rounds to 1.235; 2.0004
    // rounds to 2.000 and shows as "2".
    void weightText_data()
    {
        QTest::addColumn<double>("weight");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 2.0 << "2";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("two decimals") << 1.25 << "1.25";
        QTest::newRow("one decimal") << 1.5 << "1.5";
        QTest::newRow("rounded to three") << 1.23456 << "1.235";
        QTest::newRow("small") << 0.125 << "0.125";
        QTest::newRow("rounds to whole") << 2.0004 << "2";
    }

    void weightText()
    {
        QFETCH(double, weight);
        QFETCH(QString, text);
        QCOMPARE(formatWeight(weight), text);
    }

    // Two products are stored. "shown" has every field and a photo that exists. "bare" has no
    // title, no SKU, a failed status, and a photo path that is never written.
    void rowsShowTextsAndThumbnails()
    {
        LocalProduct shown = product(1, QDateTime(QDate(2026, 3, 4), QTime(9, 5)).toMSecsSinceEpoch(), QStringLiteral("Scarf"));
        shown.price = 12.5;
        shown.status = ProductStatus::published;
        shown.locationCode = QStringLiteral("A-1");
        shown.weight = 1.25;
        LocalProduct bare = product(2, 1700000000000);
        bare.title.clear();
        bare.sku.clear();
        bare.status = ProductStatus::failed;
        waitTask(_db->upsertProduct(shown));
        waitTask(_db->upsertProduct(bare));
        const QString photo = _dir->filePath(QStringLiteral("scarf.jpg"));
        // An 8×8 image is written, so the loader has a real file to decode. gone.jpg is never
        // created.
        QImage(8, 8, QImage::Format_RGB32).save(photo);
        const QString gone = _dir->filePath(QStringLiteral("gone.jpg"));
        // Each product gets exactly one photo entry. The second one points at the missing file.
        waitTask(_db->replaceMediaForProduct(shown.id, {{QStringLiteral("m1"), shown.id, QStringLiteral("photo"), photo, {}, 0}}));
        waitTask(_db->replaceMediaForProduct(bare.id, {{QStringLiteral("m2"), bare.id, QStringLiteral("photo"), gone, {}, 0}}));

        // The model gets its own thumbnail loader and English texts before any page is shown.
        ProductListModel model(std::make_shared<ThumbnailLoader>());
        model.setL10n(L10n(QStringLiteral("en")));
        // false leaves the selection as it is. The selection test shows that true clears it.
        model.showPage(waitTask(load(_db, std::nullopt, std::nullopt, 0)), false);
        QCOMPARE(model.rowCount(), 2);
        const QModelIndex first = model.index(0);
        const QModelIndex second = model.index(1);
        QCOMPARE(first.data().toString(), QStringLiteral("Scarf"));
        // Status, price with two decimals (12.5 becomes "12.50") and the update time as month-day
        // hour:minute, joined by " · ".
        QCOMPARE(first.data(ProductListModel::StatusLineRole).toString(), QStringLiteral("Published · 12.50 · 03-04 09:05"));
        // The weight uses the formatWeight rule, 1.25 stays "1.25", followed by " lb".
        QCOMPARE(first.data(ProductListModel::MetaLineRole).toString(),
                 QStringLiteral("SKU: SKU-1 · Location: A-1 · Weight: 1.25 lb"));
        // Both pictures are on their way until the loader answers.
        QCOMPARE(model.pendingThumbnails(), 2);
        // Straight after showPage, before the loader has answered, each row reports loading.
        QCOMPARE(first.data(ProductListModel::ThumbnailStateRole).toInt(), int(ProductListModel::ThumbnailState::loading));
        // Waits until the loader has answered for both rows.
        QTRY_COMPARE(model.pendingThumbnails(), 0);
        QCOMPARE(first.data(ProductListModel::ThumbnailStateRole).toInt(), int(ProductListModel::ThumbnailState::ready));
        QCOMPARE(first.data(ProductListModel::ThumbnailRole).value<QImage>().size(), QSize(8, 8));
        // An empty title shows "(no title)"; an empty SKU and location show "—".
        QCOMPARE(second.data().toString(), QStringLiteral("(no title)"));
        QVERIFY(second.data(ProductListModel::StatusLineRole).toString().startsWith(QStringLiteral("Failed · ")));
        QVERIFY(second.data(ProductListModel::MetaLineRole).toString().startsWith(QStringLiteral("SKU: — · Location: —")));
        // A thumbnail whose file went away leaves the status badge.
        QCOMPARE(second.data(ProductListModel::ThumbnailStateRole).toInt(), int(ProductListModel::ThumbnailState::badge));
        QVERIFY(second.data(ProductListModel::ThumbnailRole).value<QImage>().isNull());
    }

    // 25 products: one row is ticked on page 0 and one on page 1. The second page does not drop
    // the first tick, so two of 25 are picked, which is "some".
    void modelSelectionSpansPagesAndFollowsFilters()
    {
        addProducts(25);
        ProductListModel model;
        model.showPage(waitTask(load(_db, std::nullopt, std::nullopt, 0)), false);
        model.setData(model.index(0), Qt::Checked, Qt::CheckStateRole);
        model.showPage(waitTask(load(_db, std::nullopt, std::nullopt, 1)), false);
        model.setData(model.index(0), Qt::Checked, Qt::CheckStateRole);
        QCOMPARE(model.selection().size(), 2);
        QCOMPARE(model.selectionState(), SelectionState::some);
        // Selects every filtered id, not just the visible rows, so the state becomes "all" and the
        // shown row is checked.
        model.selectAllFiltered();
        QCOMPARE(model.selectionState(), SelectionState::all);
        QCOMPARE(model.index(0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // A changed filter starts the selection again.
        model.showPage(waitTask(load(_db, appliedQuery(QStringLiteral("Item 2")), std::nullopt, 0)), true);
        // showPage with true, after the search changed, empties the selection.
        QVERIFY(model.selection().isEmpty());
    }

    // The selection helpers work on plain ids. pruned drops "gone" because it is no longer among
    // the matches. selectedInOrder lists the picks in the list's order a, c, not the set's order.
    // selectionState gives none, some or all by how many filtered ids are picked.
    void selectionAcrossPages()
    {
        const QStringList filtered{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        const QSet<QString> picked{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("gone")};
        // A reload keeps only what still matches; the order is the list's.
        QCOMPARE(pruned(picked, filtered), (QSet<QString>{QStringLiteral("a"), QStringLiteral("c")}));
        QCOMPARE(selectedInOrder(picked, filtered), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
        QCOMPARE(selectionState({}, filtered), SelectionState::none);
        QCOMPARE(selectionState(picked, filtered), SelectionState::some);
        QCOMPARE(selectionState(QSet<QString>(filtered.begin(), filtered.end()), filtered), SelectionState::all);
    }

    // Known codes map to English labels. An unknown code such as "sku_taken" is shown as it is,
    // and no code gives an empty string.
    void skipReasonsShown_data()
    {
        QTest::addColumn<QVariant>("reason");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no photo") << QVariant(QStringLiteral("missing_photo")) << QStringLiteral("No photo");
        QTest::newRow("short title") << QVariant(QStringLiteral("title_too_short")) << QStringLiteral("Title too short");
        QTest::newRow("no category") << QVariant(QStringLiteral("missing_category")) << QStringLiteral("Missing category");
        QTest::newRow("gone") << QVariant(QStringLiteral("product_not_found")) << QStringLiteral("Product not found");
        QTest::newRow("other code") << QVariant(QStringLiteral("sku_taken")) << QStringLiteral("sku_taken");
        QTest::newRow("absent") << QVariant() << QString();
    }

    void skipReasonsShown()
    {
        QFETCH(QVariant, reason);
        QFETCH(QString, shown);
        // An invalid QVariant stands for "no reason" and is passed as nullopt.
        const std::optional<QString> code = reason.isValid() ? std::optional(reason.toString()) : std::nullopt;
        QCOMPARE(skipLabel(code, L10n(QStringLiteral("en"))), shown);
    }

    // The summary counts products as the count passed in minus the skipped ones. 3 − 1 gives "2
    // product(s)", and 2 − 2 gives "Nothing was queued."
    void queuedSummarySaysWhatWasQueuedAndSkipped_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::addColumn<int>("products");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all queued") << 4 << 2 << 0 << "4 publish job(s) queued for 2 product(s). Follow them on the Queue page.";
        QTest::newRow("one skipped") << 2 << 3 << 1
                                     << "2 publish job(s) queued for 2 product(s). Follow them on the Queue page.\n\n"
                                        "Skipped 1:\n· Item 1: No photo";
        QTest::newRow("all skipped") << 0 << 2 << 2 << "Nothing was queued.\n\nSkipped 2:\n· Item 1: No photo\n· p2: No photo";
    }
    void queuedSummarySaysWhatWasQueuedAndSkipped()
    {
        QFETCH(int, jobs);
        QFETCH(int, products);
        QFETCH(int, skipped);
        QFETCH(QString, expected);
        EnqueueResult result;
        for (int i = 0; i < jobs; ++i) result.jobIds << QStringLiteral("j%1").arg(i);
        // Skipped products are p1…pN, each with the missing_photo code.
        for (int i = 1; i <= skipped; ++i) result.skipped.append({QStringLiteral("p%1").arg(i), QStringLiteral("missing_photo")});
        // A product without a label is named by its id.
        const QHash<QString, QString> labels{{QStringLiteral("p1"), QStringLiteral("Item 1")}};
        // Only p1 has a label, so in the last row p2 is named by its id.
        QCOMPARE(queuedSummary(result, products, labels, L10n(QStringLiteral("en"))), expected);
    }

    // Ten are skipped but only eight are named. No jobs gives "Nothing was queued.", then a blank
    // line, then "Skipped 10:", then eight entries: eleven lines, ending at p8.
    void queuedSummaryNamesAtMostEightSkipped()
    {
        EnqueueResult result;
        for (int i = 1; i <= 10; ++i) result.skipped.append({QStringLiteral("p%1").arg(i), QStringLiteral("title_too_short")});
        const QStringList lines = queuedSummary(result, 10, {}, L10n(QStringLiteral("en"))).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3 + 8);
        QCOMPARE(lines.at(2), QStringLiteral("Skipped 10:"));
        QCOMPARE(lines.last(), QStringLiteral("· p8: Title too short"));
    }
};

// Generates main() for this test class. The .moc include below is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(TestProductListData)
#include "tst_product_list_data.moc"
