#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

namespace qm {

// The unit a frame names: "lb", "kg", or none for the plain layout.
enum class Jk01Unit : quint8 { none, pound, kilogram };

// One JK01 frame: net and tare as the frame states them, in its unit.
struct Jk01Weight {
    double net = 0;
    double tare = 0;
    Jk01Unit unit = Jk01Unit::none;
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

// Cuts a scale's byte stream into frames: whole lines first, then, for scales that end frames
// with a carriage return or nothing, frames found by sliding over what is left. A frame may
// arrive in any number of reads; a short tail that may still become a frame waits for the next.
class Jk01Stream {
public:
    struct Result {
        int frames = 0;
        // The first unrecognisable text since the last reset: a run of 17 bytes or more that
        // holds no frame, or a line of 13 characters or more that is none.
        bool unrecognized = false;
    };

    // The longest frame without its line end (the kilogram layout).
    static constexpr qsizetype kLongestFrame = 17;

    // Forgets buffered bytes, the text width and the "unrecognised" note; for a new connection.
    void reset();
    // `chunk` as read from the port. Once the stream shows 16-bit text, its zero bytes are
    // dropped from every later read too, however the reads cut it. The frames found are
    // appended to `frames`, in order.
    Result feed(QByteArrayView chunk, std::vector<Jk01Weight> &frames);
    qsizetype buffered() const { return _buffer.size(); }
    bool isSixteenBit() const { return _sixteenBit; }

    // The characters of 16-bit text (either byte order): every zero byte dropped.
    static QByteArray normalizeBytes(QByteArrayView chunk);

private:
    void noteUnrecognized(Result &result);

    QByteArray _buffer;
    bool _sixteenBit = false;
    bool _unrecognizedNoted = false;
    // Bytes the tail pass skipped since the last frame.
    qsizetype _skipped = 0;
};

} // namespace qm
