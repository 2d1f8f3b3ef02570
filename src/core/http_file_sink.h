/*
 * Streams the body of an accepted download into a file through the BodySink interface. begin()
 * runs once with the response head and opens the file, and write() runs for each arriving chunk.
 * complete() compares the written size against the announced one, and finish() closes the file and
 * reports its size. A 206 answer resumes by cutting the file back to the asked range start and
 * appending; any other status truncates the file and writes from the start.
 */
#pragma once

#include "core/http_client.h"

#include <QByteArray>
#include <QFile>
#include <QNetworkReply>
#include <QString>

#include <optional>

namespace qm {

// Receives the body of an accepted response as it arrives.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Called once, before the first bytes. Returns an error message to stop the exchange.
    virtual std::optional<QString> begin(const QNetworkReply &reply, int status) = 0;
    virtual std::optional<QString> write(const QByteArray &bytes) = 0;
    // False when fewer bytes arrived than the response announced.
    virtual bool complete() const = 0;
};

// Writes a download to its file; appends after the kept bytes when the server sends a range.
class FileSink final : public BodySink {
public:
    FileSink(QString filePath, DownloadOptions options) : _file(std::move(filePath)), _options(std::move(options)) {}

    std::optional<QString> begin(const QNetworkReply &reply, int status) override
    {
        const QByteArray length = reply.rawHeader("Content-Length");
        bool lengthKnown = false;
        const qint64 contentLength = length.toLongLong(&lengthKnown);
        // A 206 is accepted only when a range was asked and Content-Range starts at exactly that
        // byte. Asked 1000, "bytes 1000-4999/5000" passes, while "bytes 0-4999/5000" fails.
        if (status == 206) {
            if (!_options.rangeStart) return QStringLiteral("partial content without a range asked");
            const qint64 start = *_options.rangeStart;
            // "bytes START-END/TOTAL"
            const QByteArray range = reply.rawHeader("Content-Range").trimmed();
            const qsizetype dash = range.indexOf('-');
            const qsizetype slash = range.indexOf('/');
            if (!range.startsWith("bytes ") || dash < 0 || range.mid(6, dash - 6).trimmed().toLongLong() != start) {
                return QStringLiteral("partial content does not start where asked");
            }
            // The file must already hold at least start bytes, and anything past start is cut off
            // before appending, so a 1200-byte file resumed at 1000 drops its last 200.
            if (!_file.open(QIODevice::ReadWrite) || _file.size() < start || !_file.resize(start) ||
                !_file.seek(start)) {
                return QStringLiteral("cannot continue the download file");
            }
            bool totalKnown = false;
            const qint64 total = slash < 0 ? -1 : range.mid(slash + 1).toLongLong(&totalKnown);
            _expected = totalKnown ? total : (lengthKnown ? start + contentLength : -1);
            _resumed = true;
        } else {
            if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                return QStringLiteral("cannot write the download file");
            }
            // A 200 answer to a range request also lands here and restarts the file from empty.
            _expected = lengthKnown ? contentLength : -1;
        }
        return std::nullopt;
    }

    std::optional<QString> write(const QByteArray &bytes) override
    {
        if (bytes.isEmpty()) return std::nullopt;
        if (_file.write(bytes) != bytes.size()) return QStringLiteral("cannot write the download file");
        // The position includes the kept bytes on a resume, so progress counts the whole file.
        if (_options.progress) _options.progress(_file.pos(), _expected);
        return std::nullopt;
    }

    // With no announced size, any end counts as complete. Otherwise the file must end exactly at
    // the expected size, so surplus bytes also count as incomplete.
    bool complete() const override { return _expected < 0 || _file.pos() == _expected; }

    qint64 finish()
    {
        _file.close();
        return _file.size();
    }
    bool resumed() const { return _resumed; }

private:
    QFile _file;
    DownloadOptions _options;
    qint64 _expected = -1;
    bool _resumed = false;
};

} // namespace qm
