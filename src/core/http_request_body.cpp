/*
 * Turns an HttpBody into a read-only QIODevice that is read as the request goes out. The device is
 * a list of pieces, in-memory bytes or open files, each with its start offset in the whole body,
 * so files are read at send time. prepareRequestBody() fills the pieces for each body variant,
 * opens the device with finish() and releases it as a raw pointer to the caller. reset() refuses
 * to rewind once the body may have gone out, unless _answered reports that an answer came.
 */
#include "core/http_request_body.h"

#include "core/http_failure.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace qm {
namespace {

// Double quotes become %22 and CR and LF are dropped, so a field name cannot end the header line;
// a"b gives "a%22b".
QByteArray quotedParameter(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    bytes.replace('"', "%22").replace('\r', "").replace('\n', "");
    return '"' + bytes + '"';
}

// Fills 24 random bytes as six 32-bit words and writes them as 48 hex digits after a fixed prefix.
QByteArray newBoundary()
{
    QByteArray random(24, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    return "quillmar-" + random.toHex();
}

// Kind::other with no status, worded by the caller.
HttpFailure unreadable(const char *what)
{
    return HttpFailure(HttpFailure::Kind::other, std::nullopt, {}, QString::fromLatin1(what));
}

} // namespace

MultipartPart MultipartPart::text(QString name, const QString &value)
{
    MultipartPart part;
    part.name = std::move(name);
    part.data = value.toUtf8();
    return part;
}

MultipartPart MultipartPart::bytes(QString name, QString fileName, QByteArray data, QByteArray contentType)
{
    MultipartPart part;
    part.name = std::move(name);
    part.fileName = std::move(fileName);
    part.data = std::move(data);
    part.contentType = std::move(contentType);
    return part;
}

MultipartPart MultipartPart::file(QString name, QString filePath, QByteArray contentType)
{
    MultipartPart part;
    part.name = std::move(name);
    part.fileName = QFileInfo(filePath).fileName();
    part.filePath = std::move(filePath);
    part.contentType = std::move(contentType);
    return part;
}

RequestBodyDevice::RequestBodyDevice(QObject *parent) : QIODevice(parent) {}

RequestBodyDevice::~RequestBodyDevice() = default;

void RequestBodyDevice::appendBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty()) return;
    // Consecutive byte runs merge into one piece; a file always starts a new piece.
    if (!_pieces.empty() && !_pieces.back().file) {
        _pieces.back().bytes += bytes;
        _pieces.back().size += bytes.size();
    } else {
        _pieces.push_back(Piece{_size, bytes.size(), bytes, nullptr});
    }
    _size += bytes.size();
}

bool RequestBodyDevice::appendFile(const QString &filePath)
{
    auto file = std::make_unique<QFile>(filePath);
    // The size is fixed when the file opens, so a file that shrinks later ends the body short in
    // readData().
    if (!file->open(QIODevice::ReadOnly)) return false;
    const qint64 size = file->size();
    _pieces.push_back(Piece{_size, size, {}, std::move(file)});
    _size += size;
    return true;
}

void RequestBodyDevice::finish()
{
    // Unbuffered keeps QIODevice from reading ahead, so _started becomes true only when bytes were
    // actually handed out.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool RequestBodyDevice::seek(qint64 position)
{
    if (position > _size || !QIODevice::seek(position)) return false;
    _position = position;
    return true;
}

bool RequestBodyDevice::reset()
{
    // The head of an empty request is all of it: nothing tells when it went out.
    const bool mayHaveArrived = _started || _size == 0;
    // Rewinding for a resend is allowed before any byte was read, or once _answered reports an
    // answer. Otherwise it returns false, so the body is not sent a second time.
    if (mayHaveArrived && !(_answered && _answered())) return false;
    return seek(0);
}

qint64 RequestBodyDevice::readData(char *data, qint64 maxSize)
{
    qint64 copied = 0;
    while (copied < maxSize && _position < _size) {
        // upper_bound finds the first piece starting after _position, and one back is the piece
        // that holds it. With pieces starting at 0 and 120, position 130 lands in the second at
        // offset 10.
        const auto piece = std::upper_bound(_pieces.begin(), _pieces.end(), _position,
                                            [](qint64 position, const Piece &p) { return position < p.start; }) -
                           1;
        const qint64 offset = _position - piece->start;
        const qint64 wanted = std::min(maxSize - copied, piece->size - offset);
        qint64 got = 0;
        if (piece->file) {
            // Seeks only when the file is not already at the offset, so sequential reads skip the
            // seek.
            if (piece->file->pos() != offset && !piece->file->seek(offset)) return copied > 0 ? copied : -1;
            got = piece->file->read(data + copied, wanted);
            // A file that shrank or failed: Qt ends the exchange on a short body.
            if (got <= 0) return copied > 0 ? copied : -1;
        } else {
            std::copy_n(piece->bytes.constData() + offset, wanted, data + copied);
            got = wanted;
        }
        copied += got;
        _position += got;
    }
    if (copied > 0) _started = true;
    return copied;
}

qint64 RequestBodyDevice::writeData(const char *, qint64)
{
    // The device is read-only; every write fails.
    return -1;
}

PreparedBody prepareRequestBody(const HttpBody &body)
{
    auto device = std::make_unique<RequestBodyDevice>();
    PreparedBody prepared;
    if (const auto *json = std::get_if<QJsonDocument>(&body)) {
        device->appendBytes(json->toJson(QJsonDocument::Compact));
        prepared.contentType = "application/json";
    } else if (const auto *raw = std::get_if<RawBody>(&body)) {
        device->appendBytes(raw->data);
        prepared.contentType = raw->contentType;
    } else if (const auto *streamed = std::get_if<FileBody>(&body)) {
        if (!device->appendFile(streamed->filePath)) throw unreadable("cannot read the file to send");
        prepared.contentType = streamed->contentType;
    } else if (const auto *form = std::get_if<MultipartBody>(&body)) {
        const QByteArray boundary = newBoundary();
        for (const MultipartPart &field : form->parts) {
            // Each part is a delimiter line, its headers, a blank line, its data and a CRLF. The
            // closing delimiter after the last part ends in "--".
            QByteArray head = "--" + boundary + "\r\nContent-Disposition: form-data; name=" + quotedParameter(field.name);
            if (!field.fileName.isEmpty()) head += "; filename=" + quotedParameter(field.fileName);
            head += "\r\n";
            if (!field.contentType.isEmpty()) head += "Content-Type: " + field.contentType + "\r\n";
            device->appendBytes(head + "\r\n");
            if (field.filePath.isEmpty()) {
                device->appendBytes(field.data);
            } else if (!device->appendFile(field.filePath)) {
                throw unreadable("cannot read a file of the form");
            }
            device->appendBytes("\r\n");
        }
        device->appendBytes("--" + boundary + "--\r\n");
        prepared.contentType = "multipart/form-data; boundary=" + boundary;
    }
    // Opens the device only after every piece is added, so its size is final.
    device->finish();
    prepared.device = device.release();
    return prepared;
}

} // namespace qm
