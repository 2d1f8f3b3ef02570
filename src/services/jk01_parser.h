#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qm {

// One JK01 frame: net and tare as the frame states them.
struct Jk01Weight {
    double net = 0;
    double tare = 0;
};

// Reads one candidate JK01 frame (a run of bytes starting at its sign). Pure and stateless; no
// error leaves it.
class Jk01Parser {
public:
    static std::optional<Jk01Weight> tryParse(const QByteArray &frame);

    static std::optional<Jk01Weight> _tryFixed(const QString &text, bool negative, int netWidth, int tareWidth);
    static double _parseWeight(const QString &field, bool negative);
    static bool _looksLikeWeight(const QString &field);
};

} // namespace qm
