#include "services/jk01_parser.h"

#include <charconv>
#include <cstring>
#include <string>

namespace qm {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSign(char c)
{
    return c == '+' || c == '-';
}

// White space as trimming a Latin-1 text knows it.
bool isSpace(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= '\t' && u <= '\r') || u == 0x85 || u == 0xA0;
}

// True when "lb"/"kg" first occurs at exactly `at`: there, and nowhere before.
// Whether `c` occurs among the `n` bytes at `p` (8 < n <= 16), eight bytes at a time.
inline bool hasByte(const char *p, qsizetype n, char c)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    const quint64 pattern = ones * static_cast<unsigned char>(c);
    quint64 head;
    quint64 tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    const quint64 x = head ^ pattern;
    const quint64 y = tail ^ pattern;
    return (((x - ones) & ~x) | ((y - ones) & ~y)) & highs;
}

bool firstOccurrenceAt(QByteArrayView text, const char pair[2], qsizetype at)
{
    if (text.size() < at + 2 || text[at] != pair[0] || text[at + 1] != pair[1]) return false;
    const char *data = text.data();
    // Frames rarely hold the first letter earlier; look pair by pair only when one does.
    if (!hasByte(data, at, pair[0])) return true;
    for (qsizetype i = 0; i < at; ++i) {
        if (data[i] == pair[0] && data[i + 1] == pair[1]) return false;
    }
    return true;
}

// The next line feed. Scale lines are short, so eight bytes at a time inline beats a library
// call per line; long runs go to memchr.
inline const char *findNewline(const char *p, const char *end)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    constexpr quint64 feeds = ones * '\n';
    for (int words = 0; words < 4 && end - p >= 8; ++words, p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        const quint64 x = word ^ feeds;
        if ((x - ones) & ~x & highs) {
            while (*p != '\n') ++p;
            return p;
        }
    }
    return static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
}

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// _looksLikeWeight and _parseWeight in one pass, for the fixed fields of a frame: false when the
// field does not look like a weight. A plain out-value keeps the hot path in registers.
inline bool weightField(QByteArrayView field, bool negative, double &value)
{
    const char *c = field.data();
    const char *end = c + field.size();
    while (c < end && *c == ' ') ++c;
    quint64 mantissa = 0;
    int digits = 0;
    int scale = 0;
    while (c < end && isDigit(*c)) {
        mantissa = mantissa * 10 + quint64(*c++ - '0');
        ++digits;
    }
    if (c + 1 < end && *c == '.' && isDigit(c[1])) {
        ++c;
        while (c < end && isDigit(*c)) {
            mantissa = mantissa * 10 + quint64(*c++ - '0');
            ++digits;
            ++scale;
        }
    }
    // The rest only has to look like a weight; a digit there counts for the look, not the value.
    bool laterDigit = false;
    for (; c < end; ++c) {
        if (isDigit(*c)) laterDigit = true;
        else if (*c != '.' && *c != ' ') return false;
    }
    if (digits == 0 && !laterDigit) return false;
    if (digits > 15) {
        value = Jk01Parser::_parseWeight(field, negative);
        return true;
    }
    // Most tare fields are zero: no division for them.
    const double magnitude = (scale == 0 || mantissa == 0) ? double(mantissa) : double(mantissa) / kPowersOfTen[scale];
    value = negative ? -magnitude : magnitude;
    return true;
}

inline bool fixedInto(QByteArrayView text, bool negative, int netWidth, int tareWidth, Jk01Weight &out)
{
    if (text.size() < 1 + netWidth + tareWidth) return false;
    return weightField(text.sliced(1, netWidth), negative, out.net) &&
           weightField(text.sliced(1 + netWidth, tareWidth), false, out.tare);
}

// The whole frame rule, with the result written in place so the stream's loop keeps it in
// registers.
inline bool parseInto(QByteArrayView frame, Jk01Weight &out)
{
    if (frame.size() < 13 || !isSign(frame[0])) return false;
    const bool negative = frame[0] == '-';
    const char *data = frame.data();
    const qsizetype size = frame.size();
    // A unit pair counts only where it first occurs. Fields that read hold only digits, points
    // and blanks, so no letter comes before the pair then; the look back is needed only when
    // they do not read.
    if (size >= 15 && data[13] == 'l' && data[14] == 'b') {
        out.unit = Jk01Unit::pound;
        if (fixedInto(frame, negative, 6, 6, out)) return true;
        if (firstOccurrenceAt(frame, "lb", 13)) return false;
    }
    if (size >= 17 && data[15] == 'k' && data[16] == 'g') {
        out.unit = Jk01Unit::kilogram;
        if (fixedInto(frame, negative, 7, 7, out)) return true;
        if (firstOccurrenceAt(frame, "kg", 15)) return false;
    }
    if (size < 15) return false;
    out.unit = Jk01Unit::none;
    // The tare of this layout is not checked; it may even carry its own sign.
    if (!weightField(frame.sliced(1, 7), negative, out.net)) return false;
    if (!weightField(frame.sliced(8, 7), false, out.tare)) out.tare = Jk01Parser::_parseWeight(frame.sliced(8, 7), false);
    return true;
}

// The frame's own length, without its line end.
inline qsizetype frameLength(Jk01Unit unit)
{
    return unit == Jk01Unit::kilogram ? 17 : 15;
}

} // namespace

std::optional<Jk01Weight> Jk01Parser::tryParse(QByteArrayView frame)
{
    Jk01Weight weight;
    if (!parseInto(frame, weight)) return std::nullopt;
    return weight;
}

std::optional<Jk01Weight> Jk01Parser::_tryFixed(QByteArrayView text, bool negative, int netWidth, int tareWidth)
{
    Jk01Weight weight;
    if (!fixedInto(text, negative, netWidth, tareWidth, weight)) return std::nullopt;
    return weight;
}

double Jk01Parser::_parseWeight(QByteArrayView field, bool negative)
{
    qsizetype begin = 0;
    qsizetype end = field.size();
    while (begin < end && isSpace(field[begin])) ++begin;
    while (end > begin && isSpace(field[end - 1])) --end;

    qsizetype i = begin;
    bool minus = false;
    if (i < end && isSign(field[i])) {
        minus = field[i] == '-';
        ++i;
    }
    const qsizetype intStart = i;
    while (i < end && isDigit(field[i])) ++i;
    const qsizetype intEnd = i;
    qsizetype fracEnd = intEnd;
    if (i + 1 < end && field[i] == '.' && isDigit(field[i + 1])) {
        fracEnd = i + 1;
        while (fracEnd < end && isDigit(field[fracEnd])) ++fracEnd;
    }
    double value = 0;
    if (intEnd == intStart && fracEnd == intEnd) {
        value = 0; // no number
    } else {
        // Few digits: mantissa and power of ten are exact, so one division rounds correctly, as a
        // full decimal conversion would.
        quint64 mantissa = 0;
        int digits = 0;
        int scale = 0;
        for (qsizetype k = intStart; k < intEnd; ++k, ++digits) mantissa = mantissa * 10 + quint64(field[k] - '0');
        for (qsizetype k = intEnd + 1; k < fracEnd; ++k, ++digits, ++scale) {
            mantissa = mantissa * 10 + quint64(field[k] - '0');
        }
        if (digits <= 15) {
            value = double(mantissa) / kPowersOfTen[scale];
        } else {
            const std::string text(field.data() + intStart, size_t(fracEnd - intStart));
            std::from_chars(text.data(), text.data() + text.size(), value);
        }
        if (minus) value = -value;
    }
    return negative ? -value : value;
}

bool Jk01Parser::_looksLikeWeight(QByteArrayView field)
{
    bool digit = false;
    for (const char c : field) {
        if (isDigit(c)) digit = true;
        else if (c != '.' && c != ' ') return false;
    }
    return digit;
}

void Jk01Stream::reset()
{
    _buffer.clear();
    _sixteenBit = false;
    _unrecognizedNoted = false;
    _skipped = 0;
}

QByteArray Jk01Stream::normalizeBytes(QByteArrayView chunk)
{
    QByteArray reduced(chunk.size(), Qt::Uninitialized);
    char *out = reduced.data();
    for (const char c : chunk) {
        if (c != 0) *out++ = c;
    }
    reduced.truncate(out - reduced.constData());
    return reduced;
}

void Jk01Stream::noteUnrecognized(Result &result)
{
    if (_unrecognizedNoted) return;
    _unrecognizedNoted = true;
    result.unrecognized = true;
}

Jk01Stream::Result Jk01Stream::feed(QByteArrayView chunk, std::vector<Jk01Weight> &frames)
{
    Result result;
    // In 16-bit text of these characters one of any two neighbouring bytes is zero, so the first
    // read of two bytes or more shows it (a read of one is followed by one starting with zero).
    // Frames hold no zero byte, so dropping them from then on never harms a frame.
    if (!_sixteenBit && !chunk.isEmpty() && (chunk[0] == 0 || (chunk.size() > 1 && chunk[1] == 0))) _sixteenBit = true;
    QByteArray reduced;
    if (_sixteenBit) {
        reduced = normalizeBytes(chunk);
        chunk = reduced;
    }
    const auto takeLine = [this, &result, &frames](QByteArrayView line) {
        if (line.size() < 13) return;
        qsizetype start = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (isSign(line[i])) {
                start = i;
                break;
            }
        }
        Jk01Weight weight;
        if (parseInto(line.sliced(start), weight)) {
            ++result.frames;
            frames.push_back(weight);
            _skipped = 0;
            return;
        }
        qsizetype text = line.size();
        while (text > 0 && (line[text - 1] == '\n' || line[text - 1] == '\r')) --text;
        if (text >= 13) noteUnrecognized(result);
    };

    // What is left over from the previous chunk is a short unfinished line: finish it with the
    // head of this chunk, then parse the chunk where it lies instead of copying it.
    QByteArrayView bytes = chunk;
    if (!_buffer.isEmpty()) {
        const void *feed = std::memchr(chunk.data(), '\n', size_t(chunk.size()));
        if (feed) {
            const qsizetype head = static_cast<const char *>(feed) - chunk.data() + 1;
            _buffer.append(chunk.data(), head);
            takeLine(_buffer);
            _buffer.clear();
            bytes = chunk.sliced(head);
        } else {
            _buffer.append(chunk.data(), chunk.size());
            bytes = _buffer;
        }
    }
    const char *data = bytes.data();
    const qsizetype size = bytes.size();

    // Line pass.
    qsizetype pos = 0;
    while (pos < size) {
        const char *found = findNewline(data + pos, data + size);
        if (!found) break;
        const qsizetype lineEnd = found - data + 1;
        takeLine(QByteArrayView(data + pos, lineEnd - pos));
        pos = lineEnd;
    }

    // Tail pass, over what has no line feed (yet).
    while (size - pos >= 13) {
        const QByteArrayView rest(data + pos, size - pos);
        Jk01Weight weight;
        const bool parsed = parseInto(rest, weight);
        // A sign with fewer bytes after it than the longest frame may be a frame still arriving:
        // it waits for the next read. So does a plain reading that may yet turn out to be the
        // head of a kilogram frame.
        if (rest.size() < kLongestFrame && isSign(rest[0])) {
            if (!parsed) break;
            if (weight.unit == Jk01Unit::none && (rest.size() == 15 || rest[15] == 'k')) break;
        }
        if (!parsed) {
            ++pos;
            if (++_skipped >= kLongestFrame) noteUnrecognized(result);
            continue;
        }
        qsizetype length = std::min(frameLength(weight.unit), rest.size());
        // Its line end, when it came along: a carriage return, a line feed or both.
        if (length < rest.size() && rest[length] == '\r') ++length;
        if (length < rest.size() && rest[length] == '\n') ++length;
        pos += length;
        _skipped = 0;
        ++result.frames;
        frames.push_back(weight);
    }

    if (data == _buffer.constData()) _buffer.remove(0, pos);
    else _buffer = QByteArray(data + pos, size - pos);
    return result;
}

} // namespace qm
