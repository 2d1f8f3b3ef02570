#pragma once

#include "core/http_client.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>

#include <functional>
#include <memory>
#include <vector>

namespace qm {

// A request body handed to Qt piece by piece as it is sent: bytes in memory and files read from
// disk, never copied whole.
//
// Qt's HTTP/1 channel sends a request again on a fresh connection when the old one closes before
// an answer (QHttpNetworkConnectionChannel: reconnectAttempts, resendCurrent), even when the
// server already read the whole body. Every such resend first rewinds the body through reset()
// (resetUploadData), so this body refuses to rewind once any of it has been read, unless an
// answer has arrived: Qt also rewinds a body when the answer is a 307 or 308, and then sends
// nothing again by itself (HTTP/2 rewinds on those answers too and ignores a refusal). A refused
// rewind ends the exchange with ContentReSendError. An empty body never rewinds before an answer,
// so a POST or PUT without a body is not sent twice either.
class RequestBodyDevice final : public QIODevice {
public:
    explicit RequestBodyDevice(QObject *parent = nullptr);
    ~RequestBodyDevice() override;

    void appendBytes(const QByteArray &bytes);
    // False when the file cannot be opened.
    bool appendFile(const QString &filePath);
    // Opens the device for reading; call after the last piece.
    void finish();
    // Asked when Qt wants to rewind: true once the exchange has an answer.
    void setAnswered(std::function<bool()> answered) { _answered = std::move(answered); }

    bool isSequential() const override { return false; }
    qint64 size() const override { return _size; }
    bool seek(qint64 position) override;
    bool reset() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    struct Piece {
        qint64 start = 0;
        qint64 size = 0;
        QByteArray bytes;
        std::unique_ptr<QFile> file;
    };

    std::vector<Piece> _pieces;
    qint64 _size = 0;
    qint64 _position = 0;
    bool _started = false;
    std::function<bool()> _answered;
};

struct PreparedBody {
    // Owned by the caller (give it a parent); null only when nothing was prepared.
    RequestBodyDevice *device = nullptr;
    QByteArray contentType;
};

// Builds the device for a body, multipart forms included; no body gives an empty device. Throws
// HttpFailure(other) when a file to send cannot be read.
PreparedBody prepareRequestBody(const HttpBody &body);

} // namespace qm
