/*
 * Connects to the bench scale over a SerialBackend port and turns its bytes into weight readings.
 * A poll timer reads the port, ingest hands the bytes to Jk01Stream, and applyReading feeds each
 * frame to the settler and emits reading when the net moved by at least the threshold. A lost port
 * is closed, and the reconnect timer retries the preferred port with the ScaleTiming back-off
 * until a user close or dispose. _closing stays set from any close until the next open, so polls,
 * isOpen and read errors ignore a port being torn down.
 */
#include "services/scale_service.h"

#include "core/api_error.h"
#include "platform/serial_port.h"
#include "services/jk01_parser.h"
#include "services/settings_service.h"

#include <cmath>

namespace qm {

namespace {

// Caps one poll's read; bytes beyond it stay in the port for the next tick.
constexpr qint64 kMaxReadPerPoll = 4096;

// About 2.2046 pounds per kilogram.
constexpr double kPoundsPerKilogram = 1000 / ScaleService::kGramsPerPound;

} // namespace

QString WeightReading::unitName() const
{
    switch (unit) {
    case Jk01Unit::pound: return QStringLiteral("lb");
    case Jk01Unit::kilogram: return QStringLiteral("kg");
    case Jk01Unit::none: break;
    }
    return {};
}

double WeightReading::scaleNet() const
{
    return unit == Jk01Unit::kilogram ? net / kPoundsPerKilogram : net;
}

double WeightReading::scaleTare() const
{
    return unit == Jk01Unit::kilogram ? tare / kPoundsPerKilogram : tare;
}

WeightReading WeightReading::fromFrame(const Jk01Weight &frame)
{
    // Readings are held in pounds: a 2 kg frame becomes about 4.409 lb, and scaleNet turns it back
    // into 2 for display in the scale's unit.
    const double factor = frame.unit == Jk01Unit::kilogram ? kPoundsPerKilogram : 1.0;
    return {frame.net * factor, frame.tare * factor, frame.unit};
}

ScaleService::ScaleService(std::shared_ptr<SerialBackend> backend, ScaleTiming timing, QObject *parent)
    : QObject(parent), _backend(std::move(backend)), _timing(timing)
{
    _pollTimer.setInterval(_timing.poll);
    // PreciseTimer keeps the poll period close to the set interval.
    _pollTimer.setTimerType(Qt::PreciseTimer);
    connect(&_pollTimer, &QTimer::timeout, this, &ScaleService::poll);
    // Single shot: scheduleReconnect starts each wait anew with the next back-off step.
    _reconnectTimer.setSingleShot(true);
}

ScaleService::~ScaleService()
{
    dispose();
}

QStringList ScaleService::listPorts()
{
    try {
        // A backend failure reads as no ports.
        return _backend->listPorts();
    } catch (...) {
        return {};
    }
}

void ScaleService::open(const QString &portName)
{
    // Closing without marking a user close drops any old port but keeps the preferred port;
    // counters, parser and settler then start over for the new port.
    close(false, false);
    _userClosed = false;
    _closing = false;
    _preferredPort = portName;
    _baudRate = kBaudRate;
    _lastError.reset();
    _frameCount = 0;
    _byteCount = 0;
    _stream.reset();
    _lastEmittedNet.reset();
    _settler.reset();

    std::unique_ptr<SerialConnection> port;
    QString failure;
    try {
        port = _backend->open(portName);
    } catch (const SerialError &error) {
        failure = QStringLiteral("open_port_failed:") + portName;
        if (!error.message().isEmpty()) failure += QLatin1Char(':') + error.message();
    } catch (const std::exception &error) {
        failure = QStringLiteral("open_port_failed:") + portName + QLatin1Char(':') + QString::fromUtf8(error.what());
    }
    // A null port without an exception also fails, with the bare message. The error is recorded
    // and a reconnect is scheduled before the throw.
    if (!port) {
        if (failure.isEmpty()) failure = QStringLiteral("open_port_failed:") + portName;
        _lastError = failure;
        close(false, false);
        scheduleReconnect();
        throw StateFailure(failure);
    }

    _port = std::move(port);
    _openPortName = portName;
    // A successful open resets the back-off to its first step.
    _reconnectAttempt = 0;
    _pollTimer.start();
    log(QStringLiteral("log.scale_opened"),
        {{QStringLiteral("port"), portName}, {QStringLiteral("baud"), QString::number(_baudRate)}}, false);
    Q_EMIT changed();
}

void ScaleService::close(bool userInitiated, bool clearPreferred)
{
    // Only a user close stops reconnecting: _userClosed blocks scheduleReconnect and reconnectTo
    // until the next open.
    if (userInitiated) {
        _userClosed = true;
        _reconnectTimer.stop();
        _reconnectAttempt = 0;
        if (clearPreferred) _preferredPort.reset();
    }
    _closing = true;
    _pollTimer.stop();
    // The port is moved out before it is shut, so _port is already null while the old one closes.
    std::unique_ptr<SerialConnection> port = std::move(_port);
    if (port) {
        bool open = false;
        try {
            open = port->isOpen();
        } catch (...) {
        }
        if (open) port->close();
    }
    _openPortName.reset();
    _settler.reset();
    if (!_disposed) Q_EMIT changed();
}

QCoro::Task<bool> ScaleService::tryAutoConnect(QString portName)
{
    if (portName.isEmpty()) co_return false;
    _preferredPort = portName;
    _baudRate = kBaudRate;
    bool available = false;
    try {
        available = _backend->isAvailable(portName);
    } catch (...) {
    }
    if (!available) co_return false;
    // Already open on that port counts as success without reopening.
    if (isOpen() && _openPortName == portName) co_return true;
    try {
        open(portName);
    } catch (...) {
        scheduleReconnect();
        co_return false;
    }
    co_return true;
}

void ScaleService::setThresholdGrams(int grams)
{
    // Whole grams to pounds: the default 5 g is about 0.011 lb.
    _thresholdLb = grams / kGramsPerPound;
}

bool ScaleService::isOpen() const
{
    if (!_port || _closing) return false;
    try {
        return _port->isOpen();
    } catch (...) {
        return false;
    }
}

void ScaleService::dispose()
{
    if (_disposed) return;
    _reconnectTimer.stop();
    close(true, true);
    // Set after the close so that close still emits changed once; later closes stay silent.
    _disposed = true;
    Q_EMIT readingsClosed();
    // The listeners go with the stream.
    disconnect(this, &ScaleService::changed, nullptr, nullptr);
    disconnect(this, &ScaleService::reading, nullptr, nullptr);
    disconnect(this, &ScaleService::stableWeight, nullptr, nullptr);
}

void ScaleService::poll()
{
    if (_closing || !_port) return;
    try {
        if (!_port->isOpen()) return;
        const qint64 waiting = _port->bytesWaiting();
        if (waiting <= 0) return;
        const QByteArray bytes = _port->readAvailable(std::min(waiting, kMaxReadPerPoll));
        // Checked again after the read, so bytes read while a close began are dropped.
        if (!_closing && !bytes.isEmpty()) ingest(bytes);
    } catch (const std::exception &error) {
        if (_closing) return;
        const QString text = QString::fromUtf8(error.what());
        // A read failure is kept as lastError and handled as a lost port.
        _lastError = text;
        log(QStringLiteral("log.scale_read_fail"), {{QStringLiteral("error"), text}}, true);
        Q_EMIT changed();
        handleUnexpectedDisconnect();
    }
}

void ScaleService::ingest(const QByteArray &chunk)
{
    _byteCount += chunk.size();
    const Jk01Stream::Result result = _stream.feed(chunk, _frames);
    if (!_frames.empty()) {
        // Frames of one chunk arrived together; one clock read serves them all.
        const QDateTime now = QDateTime::currentDateTime();
        for (const Jk01Weight &weight : _frames) applyReading(weight, now);
        // Cleared so the vector can be reused by the next chunk.
        _frames.clear();
    }
    if (result.unrecognized) log(QStringLiteral("log.scale_unrecognized"), {}, true);
    // changed is emitted once per chunk that held frames, not once per frame.
    if (result.frames > 0) Q_EMIT changed();
}

void ScaleService::applyReading(const Jk01Weight &weight, const QDateTime &at)
{
    ++_frameCount;
    _lastFrameAt = at;
    const WeightReading next = WeightReading::fromFrame(weight);
    if (const std::optional<WeightReading> settled = _settler.add(next)) Q_EMIT stableWeight(*settled);
    // The first reading after an open always publishes, with lastDelta 0. Example: with a
    // threshold of 0.011 lb and 1.000 lb last published, 1.005 only updates lastReading, while
    // 1.020 publishes with a delta of 0.020.
    if (_lastEmittedNet) {
        const double difference = std::abs(next.net - *_lastEmittedNet);
        // A difference that is not a number is never published.
        if (!(difference >= _thresholdLb)) {
            _lastReading = next;
            return;
        }
    }
    _lastDelta = _lastEmittedNet ? next.net - *_lastEmittedNet : 0.0;
    _lastEmittedNet = next.net;
    _lastReading = next;
    Q_EMIT reading(next);
}

void ScaleService::handleUnexpectedDisconnect()
{
    if (_userClosed || _closing) return;
    close(false, false);
    scheduleReconnect();
}

void ScaleService::scheduleReconnect()
{
    if (_userClosed || _disposed) return;
    // With no preferred port there is nothing to retry.
    if (!_preferredPort || _preferredPort->isEmpty()) return;
    _reconnectTimer.stop();
    // With the default timing, attempts 0..4 wait 2, 5, 10, 20 and 30 s, and later attempts stay
    // at 30 s.
    const int index = std::clamp(_reconnectAttempt, 0, int(_timing.backoff.size()) - 1);
    ++_reconnectAttempt;
    const QString portName = *_preferredPort;
    // Drops the previous timeout connection, so one firing reconnects only to the latest port.
    _reconnectTimer.disconnect();
    connect(&_reconnectTimer, &QTimer::timeout, this, [this, portName] { reconnectTo(portName); });
    _reconnectTimer.start(_timing.backoff.at(size_t(index)));
}

void ScaleService::reconnectTo(const QString &portName)
{
    // A user close or an already open port ends the retry chain.
    if (_userClosed || isOpen()) return;
    bool available = false;
    try {
        available = _backend->isAvailable(portName);
    } catch (...) {
    }
    if (!available) {
        scheduleReconnect();
        return;
    }
    try {
        open(portName);
    } catch (...) {
        scheduleReconnect();
    }
}

void ScaleService::log(const QString &key, const L10nParams &params, bool isError)
{
    if (!logger) return;
    std::optional<L10n> l10n = l10nSource ? l10nSource() : std::nullopt;
    if (!l10n) l10n = L10n(SettingsService::defaultLanguageFromSystem());
    logger(params.empty() ? l10n->t(key) : l10n->t(key, params), isError);
}

} // namespace qm
