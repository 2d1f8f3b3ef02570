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
bool firstOccurrenceAt(QByteArrayView text, const char pair[2], qsizetype at)
{
    if (text.size() < at + 2 || text[at] != pair[0] || text[at + 1] != pair[1]) return false;
    for (qsizetype i = 0; i + 1 < at + 1; ++i) {
        if (text[i] == pair[0] && text[i + 1] == pair[1]) return false;
    }
    return true;
}

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

} // namespace

std::optional<Jk01Weight> Jk01Parser::tryParse(QByteArrayView frame)
{
    if (frame.size() < 13) return std::nullopt;
    if (!isSign(frame[0])) return std::nullopt;
    const bool negative = frame[0] == '-';
    if (firstOccurrenceAt(frame, "lb", 13)) return _tryFixed(frame, negative, 6, 6);
    if (firstOccurrenceAt(frame, "kg", 15)) return _tryFixed(frame, negative, 7, 7);
    if (frame.size() >= 15) {
        const QByteArrayView net = frame.sliced(1, 7);
        if (!_looksLikeWeight(net)) return std::nullopt;
        return Jk01Weight{_parseWeight(net, negative), _parseWeight(frame.sliced(8, 7), false)};
    }
    return std::nullopt;
}

std::optional<Jk01Weight> Jk01Parser::_tryFixed(QByteArrayView text, bool negative, int netWidth, int tareWidth)
{
    if (text.size() < 1 + netWidth + tareWidth) return std::nullopt;
    const QByteArrayView net = text.sliced(1, netWidth);
    const QByteArrayView tare = text.sliced(1 + netWidth, tareWidth);
    if (!_looksLikeWeight(net) || !_looksLikeWeight(tare)) return std::nullopt;
    return Jk01Weight{_parseWeight(net, negative), _parseWeight(tare, false)};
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
    _unrecognizedNoted = false;
}

QByteArray Jk01Stream::normalizeBytes(QByteArrayView chunk)
{
    if (chunk.size() < 4 || chunk[1] != 0 || chunk[3] != 0) return chunk.toByteArray();
    if (!isSign(chunk[0]) && !isDigit(chunk[0])) return chunk.toByteArray();
    QByteArray reduced(chunk.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < reduced.size(); ++i) reduced[i] = chunk[2 * i];
    return reduced;
}

Jk01Stream::Result Jk01Stream::feed(QByteArrayView chunk, const std::function<void(const Jk01Weight &)> &onFrame)
{
    Result result;
    if (chunk.size() >= 4 && chunk[1] == 0 && chunk[3] == 0) _buffer.append(normalizeBytes(chunk));
    else _buffer.append(chunk.data(), chunk.size());

    // Line pass. Consumed bytes are dropped once at the end, not line by line.
    const char *data = _buffer.constData();
    const qsizetype size = _buffer.size();
    qsizetype pos = 0;
    while (pos < size) {
        const void *found = std::memchr(data + pos, '\n', size_t(size - pos));
        if (!found) break;
        const qsizetype lineEnd = static_cast<const char *>(found) - data + 1;
        const QByteArrayView line(data + pos, lineEnd - pos);
        pos = lineEnd;
        if (line.size() < 13) continue;
        qsizetype start = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (isSign(line[i])) {
                start = i;
                break;
            }
        }
        if (const auto weight = Jk01Parser::tryParse(line.sliced(start))) {
            ++result.frames;
            onFrame(*weight);
        }
    }

    // Tail pass, over what has no line feed.
    while (size - pos >= 13) {
        const QByteArrayView rest(data + pos, size - pos);
        const auto weight = Jk01Parser::tryParse(rest);
        if (!weight) {
            if (!_unrecognizedNoted && rest.size() >= 17) {
                _unrecognizedNoted = true;
                result.unrecognized = true;
            }
            ++pos;
            continue;
        }
        const bool pounds = rest[13] == 'l' && rest[14] == 'b';
        qsizetype length = 15;
        if (rest.size() >= 17 && pounds && rest[15] == '\r') length = 17;
        else if (pounds) length = 15;
        else if (rest.size() >= 19) length = 19;
        pos += std::min(length, rest.size());
        ++result.frames;
        onFrame(*weight);
    }
    _buffer.remove(0, pos);
    return result;
}

} // namespace qm
