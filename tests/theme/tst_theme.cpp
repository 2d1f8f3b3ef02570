#include "theme/elided_label.h"
#include "theme/workstation_backdrop.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_panel.h"

#include <QApplication>
#include <QImage>
#include <QTest>

using namespace qm;

namespace {

bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QImage render(QWidget &widget)
{
    return widget.grab().toImage();
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyWorkstationTheme(*qApp); }

    void bundledTypefaceIsUsed()
    {
        QVERIFY2(workstationFontFamily().contains(QStringLiteral("Source Sans")), qPrintable(workstationFontFamily()));
        QCOMPARE(QApplication::font().family(), workstationFontFamily());
    }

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
        QVERIFY2(near(image.pixelColor(centreLeft), fill, 14), qPrintable(image.pixelColor(centreLeft).name()));
        // The outline is drawn only for the ghost tone.
        const QColor edge = image.pixelColor(image.width() / 2, 0);
        QCOMPARE(near(edge, QColor(0xE0E0E0), 18), border);
        QCOMPARE(button.textColor(), text);
        // Some pixel of the label has the text colour.
        bool labelFound = false;
        for (int x = 0; x < image.width() && !labelFound; ++x) labelFound = near(image.pixelColor(x, image.height() / 2), text, 30) && !near(text, fill, 30);
        QVERIFY(labelFound);
    }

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

    void backdropRunsFromBlueToPurple()
    {
        WorkstationBackdrop backdrop;
        backdrop.resize(400, 300);
        const QImage image = render(backdrop);
        QVERIFY(near(image.pixelColor(0, 0), QColor(0x667EEA)));
        QVERIFY(near(image.pixelColor(399, 299), QColor(0x764BA2)));
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
