/*
 * Checks the workstation theme by rendering widgets offscreen and sampling their pixels and sizes.
 * The areas covered are the bundled typeface, the action-button tones and compact size, panel
 * title elision, how the wheel is routed between a scroll area and its fields, how many rows a
 * drop-down list shows, and the backdrop gradient. initTestCase applies the theme to the
 * application once, before any test slot runs, so every widget built afterwards gets its font and
 * style. Pixel checks go through render, which grabs a widget into an image, and near, which
 * compares colours channel by channel within a tolerance so that antialiasing and gradient
 * rounding do not fail a check.
 */
#include "theme/elided_label.h"
#include "theme/workstation_backdrop.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_panel.h"
#include "theme/ws_popup.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QImage>
#include <QTest>

using namespace qm;

namespace {

// Compares only red, green and blue, ignoring alpha; each channel must lie within the tolerance.
// For example, (0x1F,0x8C,0xEA) against (0x25,0x90,0xE0) differs by 6, 4 and 10, so it fails at
// the default 6 but passes at 14.
bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// grab paints the widget into a pixmap even when it was never shown, so tests can sample pixels
// without a visible window.
QImage render(QWidget &widget)
{
    return widget.grab().toImage();
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test. Setting the theme on qApp also sets the application font
    // that bundledTypefaceIsUsed compares against.
    void initTestCase() { applyWorkstationTheme(*qApp); }

    void bundledTypefaceIsUsed()
    {
        // The failure message prints the family that was actually resolved, so a missing bundled
        // font shows what was used instead.
        QVERIFY2(workstationFontFamily().contains(QStringLiteral("Source Sans")), qPrintable(workstationFontFamily()));
        QCOMPARE(QApplication::font().family(), workstationFontFamily());
    }

    // One row per tone, giving the expected fill, whether a grey outline is expected at the top
    // edge, and the expected label colour.
    void tonesPaintTheirColours_data()
    {
        QTest::addColumn<int>("tone");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<bool>("border");
        QTest::addColumn<QColor>("text");
        QTest::newRow("blue") << int(WsActionTone::blue) << QColor(0x1F, 0x8C, 0xEA) << false << QColor(Qt::white);
        QTest::newRow("green") << int(WsActionTone::green) << QColor(0x4A, 0xA9, 0x4E) << false << QColor(Qt::white);
        QTest::newRow("orange") << int(WsActionTone::orange) << QColor(0xFA, 0x8A, 0x00) << false << QColor(Qt::white);
        QTest::newRow("red") << int(WsActionTone::red) << QColor(0xE8, 0x3C, 0x34) << false << QColor(Qt::white);
        QTest::newRow("ghost") << int(WsActionTone::ghost) << QColor(0xF8, 0xF9, 0xFA) << true << QColor(0x2C3E50);
    }
    // Sizes the button to its own hint so the image has a known layout: the fill is sampled 6
    // pixels in from the left at mid-height, and the outline at the top centre.
    void tonesPaintTheirColours()
    {
        QFETCH(int, tone);
        QFETCH(QColor, fill);
        QFETCH(bool, border);
        QFETCH(QColor, text);
        WsActionButton button(QStringLiteral("Connect"), WsActionTone(tone));
        button.resize(button.sizeHint());
        const QImage image = render(button);
        const QPoint centreLeft(6, image.height() / 2);
        // A tolerance of 14 absorbs shading or antialiasing at the sampled fill pixel.
        QVERIFY2(near(image.pixelColor(centreLeft), fill, 14), qPrintable(image.pixelColor(centreLeft).name()));
        // The outline is drawn only for the ghost tone.
        const QColor edge = image.pixelColor(image.width() / 2, 0);
        // The near result is compared with border, so filled tones must show no grey at the top
        // edge and the ghost tone must show it.
        QCOMPARE(near(edge, QColor(0xE0E0E0), 18), border);
        QCOMPARE(button.textColor(), text);
        // Some pixel of the label has the text colour.
        bool labelFound = false;
        // Scans the middle row from left to right for a pixel within 30 of the text colour. The
        // second condition is the same for every pixel in a row; it holds only when text and fill
        // differ by more than 30 in some channel, which each row's colours do.
        for (int x = 0; x < image.width() && !labelFound; ++x) labelFound = near(image.pixelColor(x, image.height() / 2), text, 30) && !near(text, fill, 30);
        QVERIFY(labelFound);
    }

    // Both buttons have the same label and icon, so the compact flag is the only difference. The
    // compact one must be at least 4 pixels shorter and strictly narrower.
    void compactIsSmaller()
    {
        WsActionButton normal(QStringLiteral("Import"), WsActionTone::ghost);
        WsActionButton compact(QStringLiteral("Import"), WsActionTone::ghost);
        normal.setIconName(QStringLiteral("close_filled"));
        compact.setIconName(QStringLiteral("close_filled"));
        compact.setCompact(true);
        QVERIFY(compact.sizeHint().height() <= normal.sizeHint().height() - 4);
        QVERIFY(compact.sizeHint().width() < normal.sizeHint().width());
    }

    // The first click lands before any action is set and must pass without effect. The counter
    // then shows that an action set afterwards runs exactly once for the second click, and that
    // the earlier click left nothing pending.
    void buttonWithoutActionDoesNothing()
    {
        WsActionButton button(QStringLiteral("Save"));
        button.resize(button.sizeHint());
        QTest::mouseClick(&button, Qt::LeftButton);
        int runs = 0;
        button.setAction([&] { ++runs; });
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, 1);
    }

    // Three ghost actions at a width of 320 leave too little room for the title. The test passes
    // only if the title label elides, ending in U+2026, and every action button, mapped into panel
    // coordinates, stays inside cardRect.
    void longPanelTitleNeverPushesActionsOut()
    {
        WsPanel panel(QStringLiteral("A very long panel title that cannot possibly fit in this narrow card"));
        for (const char *label : {"Refresh", "Import photo", "Import video"}) {
            panel.addAction(new WsActionButton(QString::fromLatin1(label), WsActionTone::ghost));
        }
        panel.setBody(new QWidget);
        panel.resize(320, 200);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(panel.titleLabel()->displayedText().endsWith(QChar(0x2026)));
        const QRect card = panel.cardRect();
        for (auto *button : panel.actionsArea()->findChildren<WsActionButton *>()) {
            const QRect inPanel(button->mapTo(&panel, QPoint(0, 0)), button->size());
            QVERIFY2(card.contains(inPanel), qPrintable(button->text()));
        }
    }

    // The wheel over a field without the focus scrolls the page; with the focus it changes the value.
    void wheelChangesOnlyTheFocusedField_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("focused");
        for (const char *target : {"combo", "spin", "double"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 unfocused").arg(QLatin1String(target))))
                << QString::fromLatin1(target) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1 focused").arg(QLatin1String(target))))
                << QString::fromLatin1(target) << true;
        }
        // The text box inside a number field, where the pointer usually is.
        QTest::newRow("spin text unfocused") << QStringLiteral("spinText") << false;
    }
    // Puts a line edit above a scroll area. The scroll area's page holds the three fields plus
    // 2000 pixels of spacing, so the page can scroll. Focus goes either to the field or to the
    // line edit, and then one wheel notch down (-120) is sent straight to the receiver.
    void wheelChangesOnlyTheFocusedField()
    {
        QFETCH(QString, target);
        QFETCH(bool, focused);
        QWidget window;
        auto *outer = new QVBoxLayout(&window);
        auto *other = new QLineEdit(&window);
        outer->addWidget(other);
        auto *scroll = new QScrollArea(&window);
        scroll->setWidgetResizable(true);
        outer->addWidget(scroll);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *combo = new QComboBox(page);
        combo->addItems({QStringLiteral("Books & Office"), QStringLiteral("Clothing"), QStringLiteral("Toys")});
        auto *spin = new QSpinBox(page);
        spin->setRange(1, 99);
        spin->setValue(5);
        auto *doubleSpin = new QDoubleSpinBox(page);
        doubleSpin->setValue(5);
        column->addWidget(combo);
        column->addWidget(spin);
        column->addWidget(doubleSpin);
        column->addSpacing(2000);
        scroll->setWidget(page);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Any target other than combo or double, including spinText, selects the integer spin box
        // as the field.
        QWidget *field = target == QLatin1String("combo") ? static_cast<QWidget *>(combo)
                         : target == QLatin1String("double") ? static_cast<QWidget *>(doubleSpin)
                                                             : static_cast<QWidget *>(spin);
        // For spinText the event goes to the spin box's inner line edit, while the focus and value
        // checks still use the spin box itself.
        QWidget *receiver = target == QLatin1String("spinText") ? spin->findChild<QLineEdit *>() : field;
        QVERIFY(receiver);
        // The wheel alone never gives these fields the focus.
        QCOMPARE(field->focusPolicy(), Qt::StrongFocus);
        if (focused) {
            field->setFocus(Qt::TabFocusReason);
        } else {
            other->setFocus(Qt::TabFocusReason);
        }
        // Focus changes pass through the event loop. The field counts as focused when it or one of
        // its children, such as a spin box's line edit, holds the focus.
        QVERIFY(QTest::qWaitFor([&] { return focused == (QApplication::focusWidget() == field ||
                                                         field->isAncestorOf(QApplication::focusWidget())); }));
        // Joins the texts of all three fields, so a change to any of them is caught, not only a
        // change to the target.
        const auto value = [&] {
            return QStringList{combo->currentText(), spin->text(), doubleSpin->text()}.join(QLatin1Char('|'));
        };
        const QString before = value();
        const int scrolled = scroll->verticalScrollBar()->value();

        const QPointF at(receiver->width() / 2.0, receiver->height() / 2.0);
        QWheelEvent wheel(at, receiver->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(receiver, &wheel);

        // When focused, the value changes and the page does not move. When unfocused, the value
        // stays the same, the scroll bar moves down, and the field has not taken the focus.
        if (focused) {
            QVERIFY(value() != before);
            QCOMPARE(scroll->verticalScrollBar()->value(), scrolled);
        } else {
            QCOMPARE(value(), before);
            QVERIFY(scroll->verticalScrollBar()->value() > scrolled);
            QVERIFY(!field->hasFocus());
        }
    }

    // Drop-down lists open with at least eight readable rows, or the whole list when it is shorter.
    void dropDownListsShowEnoughRows_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("inPopup");
        for (int items : {2, 3, 8, 40}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 on a page").arg(items))) << items << false;
            QTest::newRow(qPrintable(QStringLiteral("%1 in a pop-up").arg(items))) << items << true;
        }
    }
    // Fills a combo box with items and opens its list, either on the page or inside a
    // WsPopupOverlay over the window. It then counts the rows whose visual rect lies wholly inside
    // the viewport. For example, 40 items need at least 8 whole rows, while 3 items need all 3.
    void dropDownListsShowEnoughRows()
    {
        QFETCH(int, items);
        QFETCH(bool, inPopup);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        auto *combo = new QComboBox(content);
        combo->setFont(wsFont(14));
        for (int i = 0; i < items; ++i) combo->addItem(QStringLiteral("Store %1").arg(i + 1));
        column->addWidget(combo);
        column->addStretch(1);
        // In the pop-up case the content is never added to the layout; instead it is passed to the
        // overlay, which is built after the window has been exposed.
        if (!inPopup) layout->addWidget(content);
        window.resize(700, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (inPopup) new WsPopupOverlay(&window, content, QStringLiteral("Stores"), WsPopupOptions{});
        combo->showPopup();
        QAbstractItemView *view = combo->view();
        // The list opens as a top-level window of its own. Waiting until it is exposed makes its
        // geometry final before any rows are measured.
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        int whole = 0;
        for (int row = 0; row < items; ++row) {
            if (view->viewport()->rect().contains(view->visualRect(view->model()->index(row, 0)))) ++whole;
        }
        QVERIFY2(whole >= std::min(items, 8), qPrintable(QStringLiteral("%1 whole rows").arg(whole)));
        // A row tall enough to read and to hit.
        QVERIFY(view->visualRect(view->model()->index(0, 0)).height() >= 28);
        combo->hidePopup();
    }

    // Renders at 400 by 300 and samples opposite corners. The pixel at (0, 0) and the pixel at
    // (399, 299) must each match their expected colour within the default tolerance of 6.
    void backdropRunsFromBlueToPurple()
    {
        WorkstationBackdrop backdrop;
        backdrop.resize(400, 300);
        const QImage image = render(backdrop);
        QVERIFY(near(image.pixelColor(0, 0), QColor(0x667EEA)));
        QVERIFY(near(image.pixelColor(399, 299), QColor(0x764BA2)));
    }
};

// QTEST_MAIN creates the QApplication that initTestCase styles; widgets need an application object
// to exist before they are built.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
