#pragma once

#include "services/jk01_parser.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The JK01 frame layouts a bench scale sends, each as it appears on the line, with what it
// weighs as the frame states it.
struct Jk01Layout {
    QString name;
    QByteArray bytes;
    double net;
    double tare;
    qm::Jk01Unit unit;
};

// ASCII text as 16-bit (UTF-16LE) text: each character followed by a zero byte.
inline QByteArray utf16Text(const QByteArray &text)
{
    QByteArray wide;
    for (char c : text) {
        wide.append(c);
        wide.append('\0');
    }
    return wide;
}

// Every combination of layout (pounds, kilograms, plain), text width (8 and 16 bit), prefix
// ("ST," or none) and line end (CR LF or CR alone).
inline QList<Jk01Layout> jk01Layouts()
{
    struct Base {
        const char *name;
        const char *frame;
        double net;
        double tare;
        qm::Jk01Unit unit;
    };
    const Base bases[] = {
        {"lb", "+001.50000.25lb", 1.5, 0.25, qm::Jk01Unit::pound},
        {"kg", "+0000.68000.115kg", 0.68, 0.115, qm::Jk01Unit::kilogram},
        {"plain", "-  2.345  0.250", -2.345, 0.25, qm::Jk01Unit::none},
    };
    QList<Jk01Layout> layouts;
    for (const Base &base : bases) {
        for (const bool wide : {false, true}) {
            for (const bool prefixed : {false, true}) {
                for (const bool crOnly : {false, true}) {
                    QByteArray text = QByteArray(prefixed ? "ST," : "") + base.frame + (crOnly ? "\r" : "\r\n");
                    const QString name = QStringLiteral("%1 %2-bit%3 %4")
                                             .arg(QLatin1String(base.name), wide ? QStringLiteral("16") : QStringLiteral("8"),
                                                  prefixed ? QStringLiteral(" ST,") : QString(),
                                                  crOnly ? QStringLiteral("CR") : QStringLiteral("CRLF"));
                    layouts.append({name, wide ? utf16Text(text) : text, base.net, base.tare, base.unit});
                }
            }
        }
    }
    return layouts;
}
