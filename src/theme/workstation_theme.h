#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;

namespace qm {

// Colour roles, with the same meaning on every screen.
namespace ws {
inline constexpr QRgb primary = 0xFF2196F3;
inline constexpr QRgb primaryDark = 0xFF1976D2;
inline constexpr QRgb secondary = 0xFFFF9800;
inline constexpr QRgb error = 0xFFF44336;
inline constexpr QRgb success = 0xFF4CAF50;
inline constexpr QRgb text = 0xFF2C3E50;
inline constexpr QRgb textSecondary = 0xFF6C757D;
inline constexpr QRgb outline = 0xFFE0E0E0;
inline constexpr QRgb popupSurface = 0xFFFAFAFC;
inline constexpr QRgb backdropStart = 0xFF667EEA;
inline constexpr QRgb backdropEnd = 0xFF764BA2;
// Cards, the rail and panels: white at 95 % opacity.
inline QColor cardSurface() { return QColor(255, 255, 255, 242); }
} // namespace ws

struct WorkstationTheme {
    QPalette palette;
    QFont font;
    QString styleSheet;
};

// The family of the bundled Source Sans 3 files (registered on first call), or the platform's
// sans-serif when they cannot be loaded.
QString workstationFontFamily();

// A font of the workstation family; sizes are logical pixels, like the rest of the layout.
QFont wsFont(double pixelSize, int weight = QFont::Normal);

WorkstationTheme buildWorkstationTheme();
void applyWorkstationTheme(QApplication &app);

} // namespace qm
