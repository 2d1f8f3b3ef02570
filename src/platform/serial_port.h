#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace qm {

// A serial call failed; the text is the library's or the system's error.
class SerialError : public std::runtime_error {
public:
    explicit SerialError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// One open serial port, configured 9600 8N1.
class SerialConnection {
public:
    virtual ~SerialConnection() = default;
    virtual bool isOpen() const = 0;
    // Bytes that can be read now without waiting. Throws SerialError.
    virtual qint64 bytesWaiting() = 0;
    // Up to `maxBytes` of the bytes already waiting; never waits. Throws SerialError.
    virtual QByteArray readAvailable(qint64 maxBytes) = 0;
    // Never throws.
    virtual void close() = 0;
};

// Lists and opens serial ports.
class SerialBackend {
public:
    virtual ~SerialBackend() = default;
    // Port names in the system's order. Throws SerialError.
    virtual QStringList listPorts() = 0;
    // True when `name` can be offered for opening: listed, or an existing terminal device.
    virtual bool isAvailable(const QString &name) = 0;
    // Opens and configures the port at 9600 baud, 8 data bits, no parity, 1 stop bit, RTS and
    // DTR on, no flow control. Throws SerialError with the library's message.
    virtual std::unique_ptr<SerialConnection> open(const QString &name) = 0;
};

// libserialport for the system's serial ports; POSIX terminals for pseudo-terminals (socat,
// ser2net), which libserialport cannot resolve.
std::shared_ptr<SerialBackend> systemSerialBackend();

} // namespace qm
