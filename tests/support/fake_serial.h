#pragma once

#include "platform/serial_port.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <memory>

// Serial ports made of memory: a test lists ports, queues bytes for the scale to read, makes
// opening fail or pulls the cable. One connection per port name at a time.
class FakeSerialBackend : public qm::SerialBackend {
public:
    struct Line {
        QByteArray pending;
        bool open = false;
        bool unplugged = false;
    };

    QStringList ports;
    // Port name -> error text of the next opens.
    QHash<QString, QString> openFailures;

    // Bytes the open connection of `port` will read next.
    void feed(const QString &port, const QByteArray &bytes) { line(port)->pending.append(bytes); }
    // The next poll of `port` fails as an unplugged device does.
    void unplug(const QString &port) { line(port)->unplugged = true; }
    bool isOpen(const QString &port) const { return _lines.contains(port) && _lines.value(port)->open; }

    QStringList listPorts() override { return ports; }
    bool isAvailable(const QString &name) override { return ports.contains(name); }
    std::unique_ptr<qm::SerialConnection> open(const QString &name) override
    {
        if (openFailures.contains(name)) throw qm::SerialError(openFailures.value(name));
        if (!ports.contains(name)) throw qm::SerialError(QStringLiteral("no such port"));
        auto l = line(name);
        l->open = true;
        l->unplugged = false;
        return std::make_unique<Connection>(l);
    }

private:
    class Connection : public qm::SerialConnection {
    public:
        explicit Connection(std::shared_ptr<Line> line) : _line(std::move(line)) {}
        bool isOpen() const override { return _line->open; }
        qint64 bytesWaiting() override
        {
            if (_line->unplugged) throw qm::SerialError(QStringLiteral("device unplugged"));
            return _line->pending.size();
        }
        QByteArray readAvailable(qint64 maxBytes) override
        {
            const QByteArray bytes = _line->pending.left(maxBytes);
            _line->pending.remove(0, bytes.size());
            return bytes;
        }
        void close() override { _line->open = false; }

    private:
        std::shared_ptr<Line> _line;
    };

    std::shared_ptr<Line> line(const QString &port)
    {
        auto &l = _lines[port];
        if (!l) l = std::make_shared<Line>();
        return l;
    }

    QHash<QString, std::shared_ptr<Line>> _lines;
};
