#include "services/jk01_parser.h"

#include <QRegularExpression>

namespace qm {

std::optional<Jk01Weight> Jk01Parser::tryParse(const QByteArray &frame)
{
    if (frame.size() < 13) return std::nullopt;
    // One byte, one character.
    const QString text = QString::fromLatin1(frame);
    const QChar sign = text.at(0);
    if (sign != QLatin1Char('+') && sign != QLatin1Char('-')) return std::nullopt;
    const bool negative = sign == QLatin1Char('-');
    const qsizetype lb = text.indexOf(QLatin1String("lb"));
    const qsizetype kg = text.indexOf(QLatin1String("kg"));
    if (lb == 13) return _tryFixed(text, negative, 6, 6);
    if (kg == 15) return _tryFixed(text, negative, 7, 7);
    if (text.size() >= 15) {
        const QString net = text.mid(1, 7);
        const QString tare = text.mid(8, 7);
        if (!_looksLikeWeight(net)) return std::nullopt;
        return Jk01Weight{_parseWeight(net, negative), _parseWeight(tare, false)};
    }
    return std::nullopt;
}

std::optional<Jk01Weight> Jk01Parser::_tryFixed(const QString &text, bool negative, int netWidth, int tareWidth)
{
    if (text.size() < 1 + netWidth + tareWidth) return std::nullopt;
    const QString net = text.mid(1, netWidth);
    const QString tare = text.mid(1 + netWidth, tareWidth);
    if (!_looksLikeWeight(net) || !_looksLikeWeight(tare)) return std::nullopt;
    return Jk01Weight{_parseWeight(net, negative), _parseWeight(tare, false)};
}

double Jk01Parser::_parseWeight(const QString &field, bool negative)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?\\d*\\.?\\d+"));
    const QRegularExpressionMatch match = number.match(field.trimmed());
    double value = 0;
    if (match.hasMatch()) {
        bool ok = false;
        value = match.captured(0).toDouble(&ok);
        if (!ok) value = 0;
    }
    return negative ? -value : value;
}

bool Jk01Parser::_looksLikeWeight(const QString &field)
{
    bool digit = false;
    for (const QChar c : field) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digit = true;
        else if (c != QLatin1Char('.') && c != QLatin1Char(' ')) return false;
    }
    return digit;
}

} // namespace qm
