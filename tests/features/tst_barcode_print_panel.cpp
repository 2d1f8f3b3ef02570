// The barcode print panel over a real export folder; saved PDFs are read back with pdfinfo,
// pdftoppm and zbarimg.
#include "core/export_paths.h"
#include "core/local_prefs.h"
#include "core/location_barcode.h"
#include "features/barcode/barcode_preview.h"
#include "features/barcode/barcode_print_panel.h"
#include "providers/app_providers.h"
#include "theme/ws_action_button.h"

#include "support/pdf_tools.h"
#include "support/recording_launcher.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace qm;

namespace {

// Timeout in milliseconds for every polled wait in this test, including the wait for a save to
// finish.
constexpr int kWait = 10000;

} // namespace

// Drives a real BarcodePrintPanel inside a shown window through clicks and key events. The saved
// PDFs are then checked with the pdf_tools helpers.
class TestBarcodePrintPanel : public QObject {
    Q_OBJECT

private:
    // Emplaced once in initTestCase and kept for the whole run, while the registry, launcher,
    // window and panel are rebuilt for each test function in init.
    std::optional<TestHome> _home;
    std::unique_ptr<AppRegistry> _registry;
    // Put into the registry in place of the system launcher, so reveal requests are recorded in
    // `revealed` rather than executed, and can be made to fail through `revealSucceeds`.
    std::shared_ptr<RecordingLauncher> _launcher;
    std::unique_ptr<QWidget> _window;
    // Owned by the window through its layout, so it dangles once cleanup resets the window until
    // init sets it again.
    BarcodePrintPanel *_panel = nullptr;

    // Looks a widget up by object name anywhere under the window and returns null when none
    // matches, so callers that dereference it assume the name exists.
    template <typename T = QWidget>
    T *child(const char *name) const
    {
        return _window->findChild<T *>(QLatin1String(name));
    }

    // A QVERIFY2 failure here returns only from this helper: the failure is recorded, but the
    // calling test goes on to its next line.
    void click(const char *name)
    {
        auto *button = child(name);
        QVERIFY2(button && button->isVisible(), name);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    void setField(const char *name, const QString &text)
    {
        auto *field = child<QLineEdit>(name);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        if (!text.isEmpty()) QTest::keyClicks(field, text);
    }

    // Scans from the end of the list, so among several visible snack bars the later one found is
    // returned; null when none is visible.
    QWidget *snackBar() const
    {
        const QList<QWidget *> bars = _window->findChildren<QWidget *>(QStringLiteral("wsSnackBar"));
        for (auto it = bars.crbegin(); it != bars.crend(); ++it) {
            if ((*it)->isVisible()) return *it;
        }
        return nullptr;
    }

    QString snack() const
    {
        QWidget *bar = snackBar();
        // Gives an empty string when no bar is visible, so a comparison fails instead of
        // dereferencing null.
        return bar ? bar->findChild<QLabel *>(QStringLiteral("wsSnackBarText"))->text() : QString();
    }

    // Reads the bar's dynamic "error" property; false when no bar is shown.
    bool snackIsError() const { return snackBar() && snackBar()->property("error").toBool(); }

    void waitForSave() { QTRY_VERIFY_WITH_TIMEOUT(!_panel->isBusy(), kWait); }

    // The date prefix that every expected value is built on, e.g. prefix + "-A002" for a location
    // label and prefix + "-A002-0001" for the first batch row.
    static QString prefix() { return LocationBarcode::datePrefix(); }

private Q_SLOTS:
    void initTestCase()
    {
        _home.emplace();
        // The expected messages below are English, so the language preference is fixed before any
        // panel is built.
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
    }

    void init()
    {
        _registry = std::make_unique<AppRegistry>();
        _launcher = std::make_shared<RecordingLauncher>();
        _registry->set(systemLauncherProvider, std::shared_ptr<SystemLauncher>(_launcher));
        _window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(_window.get());
        // The panel is given the registry that holds the recording launcher, so reveal clicks in
        // these tests reach `_launcher`.
        _panel = new BarcodePrintPanel(*_registry);
        layout->addWidget(_panel);
        _window->resize(720, 900);
        _window->show();
        // Clicks need an exposed window, because `click` refuses buttons that are not visible.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanup()
    {
        // The window, and with it the panel built from `*_registry`, is destroyed before that
        // registry.
        _window.reset();
        _registry.reset();
    }

    void countsOutsideOneToFiveHundredAreRefused_data()
    {
        QTest::addColumn<QString>("count");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("error");
        // " 1 " shows that surrounding spaces are accepted. 501 has its own message, while zero,
        // negative, non-numeric and empty input share one.
        QTest::newRow("500") << "500" << 500 << "";
        QTest::newRow("one") << " 1 " << 1 << "";
        QTest::newRow("501") << "501" << 0 << "Max 500 per batch";
        QTest::newRow("zero") << "0" << 0 << "Enter a valid positive number";
        QTest::newRow("negative") << "-3" << 0 << "Enter a valid positive number";
        QTest::newRow("letters") << "ten" << 0 << "Enter a valid positive number";
        QTest::newRow("empty") << "" << 0 << "Enter a valid positive number";
    }

    void countsOutsideOneToFiveHundredAreRefused()
    {
        QFETCH(QString, count);
        QFETCH(int, rows);
        QFETCH(QString, error);
        setField("barcodeLocation", QStringLiteral("a002"));
        setField("barcodeCount", count);
        click("barcodeCreate");
        QCOMPARE(_panel->batchList()->rowCount(), rows);
        if (error.isEmpty()) {
            // The typed "a002" comes back upper-cased, and the row index is padded to four digits,
            // so the first value ends in -A002-0001.
            QCOMPARE(_panel->batchValues().first(), prefix() + QStringLiteral("-A002-0001"));
            QCOMPARE(child<QLabel>("barcodeBatchCount")->text(), QStringLiteral("%1 barcodes generated").arg(rows));
            QVERIFY(child("barcodeDownloadAll")->isVisible());
        } else {
            QCOMPARE(snack(), error);
            QVERIFY(snackIsError());
            QVERIFY(!child("barcodeDownloadAll")->isVisible());
        }
    }

    void theLocationIsCheckedFirst()
    {
        // Only the count is filled in, so the first click shows that the location is checked
        // before anything is generated.
        setField("barcodeCount", QStringLiteral("3"));
        click("barcodeCreate");
        QCOMPARE(snack(), QStringLiteral("Please enter a location code first"));
        setField("barcodeLocation", QStringLiteral("A002"));
        click("barcodeCreate");
        QCOMPARE(_panel->batchValues().size(), 3);
        // A bad code leaves the list as it was.
        setField("barcodeLocation", QStringLiteral("A02"));
        click("barcodeCreate");
        QCOMPARE(snack(), QStringLiteral("Invalid location code (e.g. A002)"));
        QVERIFY(snackIsError());
        QCOMPARE(_panel->batchValues().size(), 3);
        QCOMPARE(_panel->batchValues().first(), prefix() + QStringLiteral("-A002-0001"));
    }

    void generateAndCreateReplaceEachOther()
    {
        // Typed letters become capitals; Enter generates.
        QTest::keyClicks(child<QLineEdit>("barcodeLocation"), QStringLiteral("b007"));
        QCOMPARE(child<QLineEdit>("barcodeLocation")->text(), QStringLiteral("B007"));
        QTest::keyClick(child<QLineEdit>("barcodeLocation"), Qt::Key_Return);
        // A single generated label carries no row index: prefix-B007.
        QCOMPARE(_panel->previewValue(), std::optional<QString>(prefix() + QStringLiteral("-B007")));
        QVERIFY(child<BarcodePreviewCard>("barcodePreviewLarge")->isVisible());
        setField("barcodeCount", QStringLiteral("2"));
        click("barcodeCreate");
        // Creating a batch clears the single preview. The large preview card is polled until it is
        // gone rather than checked once.
        QVERIFY(!_panel->previewValue());
        QTRY_VERIFY(!child("barcodePreviewLarge"));
        QCOMPARE(_panel->batchValues().size(), 2);
        // The reverse also holds: generating empties the batch and hides the list and the
        // download-all button.
        click("barcodeGenerate");
        QVERIFY(_panel->batchValues().isEmpty());
        QVERIFY(!child("barcodeDownloadAll")->isVisible());
        QVERIFY(!_panel->batchList()->isVisible());
        QVERIFY(_panel->previewValue());
    }

    void locationLabelIsSavedAndShown()
    {
        setField("barcodeLocation", QStringLiteral("b007"));
        click("barcodeDownloadLocation");
        waitForSave();
        const QString value = prefix() + QStringLiteral("-B007");
        // A location label is saved as location_barcode_<value>.pdf in the resolved export
        // directory.
        const QString expected = QDir(resolveExportDirectory()).filePath(QStringLiteral("location_barcode_") + value + QStringLiteral(".pdf"));
        QCOMPARE(_panel->savedPath(), std::optional<QString>(expected));
        QVERIFY(child("barcodeSavedBanner")->isVisible());
        QCOMPARE(child<QLabel>("barcodeSavedPath")->text(), expected);
        QCOMPARE(_panel->previewValue(), std::optional<QString>(value));
        QCOMPARE(pdf_tools::pageCount(expected), 1);
        // The saved page is rendered and decoded, and must carry exactly the generated value as a
        // Code 128 symbol.
        QCOMPARE(pdf_tools::decodedPage(expected, 1), QStringLiteral("CODE-128:") + value);

        click("barcodeCopyPath");
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        QCOMPARE(snack(), QStringLiteral("Path copied"));
        QVERIFY(!snackIsError());
        click("barcodeReveal");
        QCOMPARE(_launcher->revealed, QStringList{expected});
        // After the first successful reveal, the launcher is made to fail, so the second reveal
        // must show an error snack.
        _launcher->revealSucceeds = false;
        click("barcodeReveal");
        QVERIFY(snackIsError());
    }

    void downloadAllTakesTheFieldAsItIsNow()
    {
        setField("barcodeLocation", QStringLiteral("C010"));
        setField("barcodeCount", QStringLiteral("3"));
        click("barcodeCreate");
        setField("barcodeLocation", QStringLiteral("d020"));
        click("barcodeDownloadAll");
        waitForSave();
        // The file is named after the location now in the field, D020, while the pages keep the
        // C010 values generated before the edit. Page 3 therefore decodes to -C010-0003.
        const QString path = QDir(resolveExportDirectory()).filePath(QStringLiteral("barcodes_D020.pdf"));
        QCOMPARE(_panel->savedPath(), std::optional<QString>(path));
        QCOMPARE(pdf_tools::pageCount(path), 3);
        QCOMPARE(pdf_tools::decodedPage(path, 3), QStringLiteral("CODE-128:") + prefix() + QStringLiteral("-C010-0003"));
    }

    void oneRowAndTheBannerAgain()
    {
        setField("barcodeLocation", QStringLiteral("E100"));
        setField("barcodeCount", QStringLiteral("4"));
        click("barcodeCreate");
        // Generating clears the first batch. A second create with the same count must still work,
        // and its download-all is what shows the banner.
        click("barcodeGenerate");
        setField("barcodeCount", QStringLiteral("4"));
        click("barcodeCreate");
        click("barcodeDownloadAll");
        waitForSave();
        QVERIFY(child("barcodeSavedBanner")->isVisible());
        click("barcodeBannerClose");
        QVERIFY(!child("barcodeSavedBanner")->isVisible());
        // Closing the banner also clears the saved path.
        QVERIFY(!_panel->savedPath());

        // The second row's own button.
        BarcodeBatchList *list = _panel->batchList();
        // buttonRect is zero-based, so index 1 is the second row, whose value ends in -0002. A
        // single row is saved as barcode_<value>.pdf.
        QTest::mouseClick(list, Qt::LeftButton, {}, list->buttonRect(1).center());
        waitForSave();
        const QString value = prefix() + QStringLiteral("-E100-0002");
        const QString path = QDir(resolveExportDirectory()).filePath(QStringLiteral("barcode_") + value + QStringLiteral(".pdf"));
        QCOMPARE(_panel->savedPath(), std::optional<QString>(path));
        QVERIFY(child("barcodeSavedBanner")->isVisible());
        QCOMPARE(pdf_tools::decodedPage(path, 1), QStringLiteral("CODE-128:") + value);
    }

    void aFailedSaveIsSaidAndTheBusyStateEnds()
    {
        // A folder stands where the file would go.
        const QString blocked = QDir(resolveExportDirectory())
                                    .filePath(QStringLiteral("location_barcode_") + prefix() + QStringLiteral("-A002.pdf"));
        // A directory at the exact target path makes the PDF write fail.
        QVERIFY(QDir().mkpath(blocked));
        setField("barcodeLocation", QStringLiteral("A002"));
        click("barcodeDownloadLocation");
        waitForSave();
        const QString text = snack();
        QVERIFY2(text.startsWith(QStringLiteral("Save failed: ")), qPrintable(text));
        QVERIFY(snackIsError());
        QVERIFY(!_panel->savedPath());
        // After the failure, the busy state must be fully undone: create is enabled again and the
        // busy indicator is hidden.
        QVERIFY(child<WsActionButton>("barcodeCreate")->isEnabled());
        QVERIFY(!child("barcodeBusy")->isVisible());
        // Removes the blocking folder so that the same file name can be saved later in the run.
        QDir(blocked).removeRecursively();
    }
};

// QTEST_MAIN supplies the application and main(). The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(TestBarcodePrintPanel)
#include "tst_barcode_print_panel.moc"
