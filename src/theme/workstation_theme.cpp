/*
 * Builds the application's look, with a palette of the workstation colours, a font from bundled
 * files and a style sheet from resources. applyWorkstationTheme applies all three to the
 * application and installs the wheel guard. workstationFontFamily registers the font files on its
 * first call and caches the family name that wsFont and the theme then use.
 */
#include "theme/workstation_theme.h"

#include "theme/wheel_guard.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

namespace qm {

QString workstationFontFamily()
{
    // The static is initialised by a lambda that runs once, so the files are registered on the
    // first call only.
    static const QString family = [] {
        QString loaded;
        for (const char *file : {":/fonts/source-sans-3-latin-400-normal.ttf",
                                 ":/fonts/source-sans-3-latin-600-normal.ttf",
                                 ":/fonts/source-sans-3-latin-700-normal.ttf"}) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
            // All three weights are registered, but the family name is taken from the first file
            // that loads.
            if (id >= 0 && loaded.isEmpty()) {
                const auto families = QFontDatabase::applicationFontFamilies(id);
                if (!families.isEmpty()) loaded = families.first();
            }
        }
        if (loaded.isEmpty()) loaded = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        return loaded;
    }();
    return family;
}

QFont wsFont(double pixelSize, int weight)
{
    QFont font(workstationFontFamily());
    // Logical pixels to points at the 96-dpi reference, so sizes follow the screen's scaling.
    font.setPointSizeF(pixelSize * 0.75);
    font.setWeight(QFont::Weight(weight));
    return font;
}

WorkstationTheme buildWorkstationTheme()
{
    WorkstationTheme theme;

    QPalette p;
    const QColor text(ws::text);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Window, QColor(ws::popupSurface));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF6, 0xF8));
    p.setColor(QPalette::Button, Qt::white);
    p.setColor(QPalette::Highlight, QColor(ws::primary));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(ws::primary));
    p.setColor(QPalette::PlaceholderText, QColor(ws::textSecondary));
    p.setColor(QPalette::ToolTipBase, QColor(0x32, 0x32, 0x32));
    p.setColor(QPalette::ToolTipText, Qt::white);
    // Only the text roles get a disabled colour; the other roles keep their active colours when
    // disabled.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0xAD, 0xB5, 0xBD));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xAD, 0xB5, 0xBD));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xAD, 0xB5, 0xBD));
    theme.palette = p;

    theme.font = wsFont(14);

    QFile qss(QStringLiteral(":/theme/workstation.qss"));
    // If the resource cannot be opened, styleSheet stays empty, and applying the theme then sets
    // an empty style sheet.
    if (qss.open(QIODevice::ReadOnly)) theme.styleSheet = QString::fromUtf8(qss.readAll());
    return theme;
}

void applyWorkstationTheme(QApplication &app)
{
    const WorkstationTheme theme = buildWorkstationTheme();
    app.setPalette(theme.palette);
    app.setFont(theme.font);
    app.setStyleSheet(theme.styleSheet);
    // install returns early if a guard is already a direct child of the application, so applying
    // the theme twice still leaves one guard.
    WheelGuard::install(app);
}

} // namespace qm
