// Location label values, and label PDFs read back with pdfinfo, pdftoppm and zbarimg.
#include "core/export_paths.h"
#include "core/location_barcode.h"
#include "services/barcode_pdf_service.h"

#include "support/pdf_tools.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace qm;

namespace {

// A Clock that always answers the given month and day in one fixed year, so date prefixes are
// predictable.
LocationBarcode::Clock fixedDay(int month, int day)
{
    return [month, day] { return QDate(2026, month, day); };
}

QString writePdf(const QTemporaryDir &dir, const QStringList &values)
{
    // Written into the temporary folder so the PDF helpers can read it from disk; the folder is
    // removed when dir goes out of scope.
    const QString path = dir.filePath(QStringLiteral("labels.pdf"));
    QFile file(path);
    // qFatal aborts the whole run, since no check can proceed without the file.
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the PDF");
    file.write(BarcodePdfService::buildPdf(values));
    return path;
}

} // namespace

class TestLocationBarcode : public QObject {
    Q_OBJECT

private:
    // Created in initTestCase and kept until the test object is destroyed, so it spans every test
    // below.
    std::optional<TestHome> _home;

private Q_SLOTS:
    void initTestCase() { _home.emplace(); }

    void codes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // A valid code is one ASCII letter followed by exactly three digits; outer blanks and
        // lower case are accepted.
        QTest::newRow("letter and three digits") << "A002" << true;
        QTest::newRow("lower case with blanks") << "  a002 " << true;
        QTest::newRow("two digits") << "A02" << false;
        QTest::newRow("four digits") << "A0022" << false;
        QTest::newRow("two letters") << "AB02" << false;
        QTest::newRow("no letter") << "0002" << false;
        QTest::newRow("letter after") << "002A" << false;
        // Blanks are trimmed only at the ends.
        QTest::newRow("inner blank") << "A 002" << false;
        // The letter must be ASCII.
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("É002") << false;
        QTest::newRow("empty") << "" << false;
    }

    void codes()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(LocationBarcode::isValidCode(text), valid);
    }

    void scanRouting_data()
    {
        QTest::addColumn<QString>("scan");
        QTest::addColumn<bool>("location");
        // A location scan is a bare code, or a four-digit prefix, a hyphen and a code; anything
        // after the code, such as an item number, makes it an item label.
        QTest::newRow("bare code") << "A002" << true;
        QTest::newRow("lower-case code") << "b123" << true;
        QTest::newRow("location label") << "0315-A002" << true;
        QTest::newRow("item label") << "0315-A002-0001" << false;
        QTest::newRow("plain SKU") << "SKU-1001" << false;
        QTest::newRow("EAN digits") << "4006381333931" << false;
        QTest::newRow("code with a fourth digit") << "A0021" << false;
        // The prefix must be exactly four digits.
        QTest::newRow("short date prefix") << "315-A002" << false;
        QTest::newRow("letters for a date") << "ABCD-A002" << false;
    }

    void scanRouting()
    {
        QFETCH(QString, scan);
        QFETCH(bool, location);
        QCOMPARE(LocationBarcode::isLocationScan(scan), location);
    }

    void values_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("expected");
        // Values are prefix-CODE-number: month and day as four digits, the code upper-cased, and a
        // number counting from 0001; month 1 and day 9 give 0109.
        QTest::newRow("batch of three on 9 January")
            << "b123" << 3 << QStringList{"0109-B123-0001", "0109-B123-0002", "0109-B123-0003"};
        // A count of zero or less gives an empty list rather than an error.
        QTest::newRow("count 0") << "B123" << 0 << QStringList{};
        QTest::newRow("negative count") << "B123" << -4 << QStringList{};
    }

    void values()
    {
        QFETCH(QString, code);
        QFETCH(int, count);
        QFETCH(QStringList, expected);
        QCOMPARE(LocationBarcode::batchValues(code, count, fixedDay(1, 9)), expected);
    }

    void locationValueAndNumbering()
    {
        // The code is trimmed and upper-cased before the prefix is added.
        QCOMPARE(LocationBarcode::locationValue(QStringLiteral(" a002 "), fixedDay(3, 15)), QStringLiteral("0315-A002"));
        QCOMPARE(LocationBarcode::datePrefix(fixedDay(12, 31)), QStringLiteral("1231"));
        const QStringList many = LocationBarcode::batchValues(QStringLiteral("C010"), 10000, fixedDay(7, 4));
        // Index 9998 holds the 9999th value.
        QCOMPARE(many.at(9998), QStringLiteral("0704-C010-9999"));
        // At least four digits: the ten-thousandth gets five.
        QCOMPARE(many.last(), QStringLiteral("0704-C010-10000"));
        // The date is read for each value: a batch made across midnight carries both days.
        int calls = 0;
        // The first call answers one day and every later call the next; the expected values show
        // the clock is read once per value and never before the first.
        const LocationBarcode::Clock midnight = [&calls] { return ++calls <= 1 ? QDate(2026, 3, 1) : QDate(2026, 3, 2); };
        QCOMPARE(LocationBarcode::batchValues(QStringLiteral("A001"), 2, midnight),
                 (QStringList{"0301-A001-0001", "0302-A001-0002"}));
    }

    void everyPageIsALabelThatDecodesToItsValue()
    {
        QTemporaryDir dir;
        const QStringList values{"0315-A002", "0315-A002-0001", "1231-Z999-0500"};
        const QString pdf = writePdf(dir, values);
        const QString info = pdf_tools::info(pdf, 1, 3);
        // pdf_tools::info covers pages 1 to 3, and its text must report three pages.
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))), qPrintable(info));
        for (int page = 1; page <= 3; ++page) {
            // 144 x 72 points is 2 by 1 inches at 72 points per inch.
            QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page\\s+%1 size:\\s+144 x 72 pts").arg(page))),
                     qPrintable(info));
        }
        for (int page = 1; page <= 3; ++page) {
            // The decoder prefixes the symbology, so each page must hold one Code 128 symbol
            // carrying exactly its value.
            QCOMPARE(pdf_tools::decodedPage(pdf, page), QStringLiteral("CODE-128:") + values.at(page - 1));
        }
    }

    void aBatchOfFiveHundredHasFiveHundredLabelPages()
    {
        QTemporaryDir dir;
        const QStringList values = LocationBarcode::batchValues(QStringLiteral("A002"), 500, fixedDay(3, 3));
        const QString pdf = writePdf(dir, values);
        // All 500 size lines are counted in one check instead of being checked one by one.
        const QString info = pdf_tools::info(pdf, 1, 500);
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+500\\n"))), qPrintable(info.left(400)));
        QCOMPARE(info.count(QRegularExpression(QStringLiteral("Page\\s+\\d+ size:\\s+144 x 72 pts"))), 500);
        // The last page holds the last value.
        QCOMPARE(pdf_tools::decodedPage(pdf, 500), QStringLiteral("CODE-128:0303-A002-0500"));
    }

    void savedIntoTheExportFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");
        // ".pdf" is added unless the name already ends in lower-case ".pdf".
        QTest::newRow("extension added") << "location_barcode_0303-B007" << "location_barcode_0303-B007.pdf";
        QTest::newRow("extension kept") << "labels.pdf" << "labels.pdf";
        QTest::newRow("upper-case extension is no extension") << "labels.PDF" << "labels.PDF.pdf";
        // Each slash or back slash becomes "_", so ".." stays plain text inside a single file name
        // in the export folder.
        QTest::newRow("a typed path stays in the folder") << "barcodes_../../A002" << "barcodes_.._.._A002.pdf";
        QTest::newRow("back slashes too") << "barcodes_..\\A002" << "barcodes_.._A002.pdf";
    }

    void savedIntoTheExportFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, fileName);
        // waitTask blocks until the background save finishes and returns its path.
        const QString path = waitTask(BarcodePdfService::savePdfInBackground(name, {QStringLiteral("0303-B007")}));
        QCOMPARE(path, QDir(resolveExportDirectory()).filePath(fileName));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A PDF file starts with "%PDF-".
        QVERIFY(file.read(5) == "%PDF-");
        // Saving again replaces the file.
        QCOMPARE(BarcodePdfService::savePdf(name, {QStringLiteral("0303-B007"), QStringLiteral("0303-B008")}), path);
        // The replaced file must not be left empty.
        QVERIFY(QFileInfo(path).size() > 0);
    }
};

// QTEST_MAIN builds the application object that Qt's linked modules call for, unlike the guiless
// mains of the other two tests.
QTEST_MAIN(TestLocationBarcode)
#include "tst_location_barcode.moc"
