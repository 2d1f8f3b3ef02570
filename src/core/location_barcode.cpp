/*
 * Recognises warehouse location scans and builds date-prefixed label values from a code. Today's
 * date comes from an injected Clock.
 */
#include "core/location_barcode.h"

#include <QRegularExpression>

namespace qm::LocationBarcode {

QDate systemToday()
{
    return QDate::currentDate();
}

bool isValidCode(const QString &text)
{
    static const QRegularExpression pattern(QString::fromLatin1(codePattern));
    return pattern.match(text.trimmed()).hasMatch();
}

bool isLocationScan(const QString &text)
{
    const QString code = text.trimmed();
    if (isValidCode(code)) return true;
    // The label's date prefix: four digits and a dash.
    static const QRegularExpression prefix(QStringLiteral("^[0-9]{4}-"));
    // "0315-A002" has 9 characters: the prefix matches "0315-" and mid(5) gives "A002". An item
    // label such as "0315-A002-0001" has 14 characters and fails the size test.
    return code.size() == 9 && prefix.match(code).hasMatch() && isValidCode(code.mid(5));
}

QString datePrefix(const Clock &today)
{
    const QDate date = today();
    // 15 March gives "0315"; the year is not part of the value.
    return QStringLiteral("%1%2").arg(date.month(), 2, 10, QLatin1Char('0')).arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString locationValue(const QString &code, const Clock &today)
{
    return datePrefix(today) + QLatin1Char('-') + code.trimmed().toUpper();
}

QStringList batchValues(const QString &code, int count, const Clock &today)
{
    QStringList values;
    if (count < 1) return values;
    values.reserve(count);
    const QString upper = code.trimmed().toUpper();
    for (int n = 1; n <= count; ++n) {
        // For " a002 ", a count of 3 on 15 March yields 0315-A002-0001, 0315-A002-0002 and
        // 0315-A002-0003. today() is called again for every value.
        values << datePrefix(today) + QLatin1Char('-') + upper + QLatin1Char('-') +
                      QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'));
    }
    return values;
}

} // namespace qm::LocationBarcode
