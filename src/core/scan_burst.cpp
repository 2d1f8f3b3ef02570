/*
 * Appends keys to the burst, marking it unsteady after any gap over maxGapMs.
 */
#include "core/scan_burst.h"

namespace qm {

void ScanBurst::add(const QString &text, qint64 ms)
{
    if (!_text.isEmpty() && ms - _last > maxGapMs) _steady = false;
    _text += text;
    _last = ms;
}

void ScanBurst::clear()
{
    _text.clear();
    _steady = true;
}

} // namespace qm
