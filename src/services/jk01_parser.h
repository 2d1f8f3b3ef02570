#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

namespace qm {

// One JK01 frame: net and tare as the frame states them.
struct Jk01Weight {
    double net = 0;
    double tare = 0;
};

// Reads one candidate JK01 frame (a run of bytes starting at its sign, one byte per character).
// Pure and stateless; no error leaves it. Works on the bytes in place: a scale stream is parsed
// without allocating.
class Jk01Parser {
public:
    static std::optional<Jk01Weight> tryParse(QByteArrayView frame);

    static std::optional<Jk01Weight> _tryFixed(QByteArrayView text, bool negative, int netWidth, int tareWidth);
    // The longest number "^[+-]?\d*\.?\d+" at the start of the trimmed field; 0 when none.
    static double _parseWeight(QByteArrayView field, bool negative);
    // Only digits, points and blanks, with at least one digit.
    static bool _looksLikeWeight(QByteArrayView field);
};

// Cuts a scale's byte stream into frames: whole lines first, then, for scales that send no line
// feeds, frames found by sliding over what is left.
class Jk01Stream {
public:
    struct Result {
        int frames = 0;
        // The first unrecognisable run of 17 bytes or more since the last reset.
        bool unrecognized = false;
    };

    // Forgets buffered bytes and the "unrecognised" note; for a new connection.
    void reset();
    // `chunk` as read from the port; 16-bit text is reduced to its low bytes first. The frames
    // found are appended to `frames`, in order.
    Result feed(QByteArrayView chunk, std::vector<Jk01Weight> &frames);
    qsizetype buffered() const { return _buffer.size(); }

    static QByteArray normalizeBytes(QByteArrayView chunk);

private:
    QByteArray _buffer;
    bool _unrecognizedNoted = false;
};

} // namespace qm
