#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>

namespace qm {

// Warehouse location codes (a letter and three digits, A002) and the label values made from them:
// "mmdd-A002" for the location, "mmdd-A002-0001" onwards for items stored there.
namespace LocationBarcode {

inline constexpr const char *codePattern = "^[A-Za-z][0-9]{3}$";

// Where today's date comes from; tests put a fixed day in.
using Clock = std::function<QDate()>;
QDate systemToday();

// True when the trimmed text is a letter and three digits.
bool isValidCode(const QString &text);
// True for a scanned location: a bare code (A002) or a location label's value (0315-A002). Item
// labels (0315-A002-0001) and everything else are SKUs.
bool isLocationScan(const QString &text);
// Month and day, each with two digits: 0315 on 15 March.
QString datePrefix(const Clock &today = systemToday);
// The label value of a location; the code is trimmed and upper-cased, not checked.
QString locationValue(const QString &code, const Clock &today = systemToday);
// `count` numbered values from 0001; none when `count` is below 1. The date is read for each value.
QStringList batchValues(const QString &code, int count, const Clock &today = systemToday);

} // namespace LocationBarcode

} // namespace qm
