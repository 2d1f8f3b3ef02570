#pragma once

#include <QString>
#include <QtGlobal>

namespace qm {

// What a barcode scanner types: printable characters a few milliseconds apart, ended by Enter
// or Tab. A person types far slower, so the gap between keys tells the two apart.
class ScanBurst {
public:
    // Longer than a scanner's gap even on a loaded machine, shorter than a person's.
    static constexpr qint64 maxGapMs = 80;
    static constexpr int minLength = 2;

    // A printable key typed at `ms`. A key after a longer pause belongs to a new burst: call
    // `expired` first and hand the old keys on.
    void add(const QString &text, qint64 ms)
    {
        _text += text;
        _last = ms;
    }
    bool isEmpty() const { return _text.isEmpty(); }
    QString text() const { return _text; }
    // Whether the keys held so far stopped too long ago to be part of a scan.
    bool expired(qint64 ms) const { return !isEmpty() && ms - _last > maxGapMs; }
    // Whether Enter or Tab at `ms` ends a scan.
    bool endsScan(qint64 ms) const { return _text.size() >= minLength && !expired(ms); }
    void clear() { _text.clear(); }

private:
    QString _text;
    qint64 _last = 0;
};

} // namespace qm
