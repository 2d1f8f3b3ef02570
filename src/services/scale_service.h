#pragma once

#include "core/l10n.h"
#include "services/jk01_parser.h"
#include "services/weight_reading.h"
#include "services/weight_settler.h"
#include "providers/app_registry.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class SerialBackend;
class SerialConnection;

// The service's clock: poll period and reconnect back-off. Tests shorten them.
struct ScaleTiming {
    std::chrono::milliseconds poll{40};
    std::array<std::chrono::milliseconds, 5> backoff{std::chrono::seconds(2), std::chrono::seconds(5),
                                                      std::chrono::seconds(10), std::chrono::seconds(20),
                                                      std::chrono::seconds(30)};
};

// The serial connection to the bench scale: polls the port, cuts the stream into JK01 frames,
// publishes readings that moved by the threshold, and reconnects after a lost port.
class ScaleService : public QObject {
    Q_OBJECT
public:
    static constexpr int kBaudRate = 9600;
    static constexpr double kGramsPerPound = 453.592;
    // A reading (pounds) in a product's unit: kilograms for "kg", pounds otherwise.
    static double weightIn(double pounds, const QString &unit)
    {
        return unit == QLatin1String("kg") ? pounds * kGramsPerPound / 1000 : pounds;
    }

    explicit ScaleService(std::shared_ptr<SerialBackend> backend, ScaleTiming timing = {}, QObject *parent = nullptr);
    ~ScaleService() override;

    QStringList listPorts();
    // Throws StateFailure("open_port_failed:<port>[:<library error>]") when the port cannot be
    // opened; a reconnect is scheduled then.
    void open(const QString &portName);
    void close(bool userInitiated = true, bool clearPreferred = true);
    QCoro::Task<bool> tryAutoConnect(QString portName);
    void setThresholdGrams(int grams);
    // When readings count as a stable weight; the readings so far start over.
    void setStability(StabilityRule rule) { _settler.setRule(rule); }
    // Every frame's reading goes through it, published or not; forgotten with the connection.
    const WeightSettler &settler() const { return _settler; }
    bool isOpen() const;
    void dispose();

    const std::optional<WeightReading> &lastReading() const { return _lastReading; }
    const std::optional<QString> &openPortName() const { return _openPortName; }
    const std::optional<QString> &lastError() const { return _lastError; }
    int frameCount() const { return _frameCount; }
    qint64 byteCount() const { return _byteCount; }
    const std::optional<QDateTime> &lastFrameAt() const { return _lastFrameAt; }
    double lastDelta() const { return _lastDelta; }
    double thresholdLb() const { return _thresholdLb; }
    const std::optional<QString> &preferredPort() const { return _preferredPort; }
    bool isUserClosed() const { return _userClosed; }
    bool isReconnectPending() const { return _reconnectTimer.isActive(); }
    bool isDisposed() const { return _disposed; }

    // Writes a line to the operator log (message, is an error); set by the host.
    std::function<void(const QString &, bool)> logger;
    // The catalogue for log lines; the system language's when unset or empty.
    std::function<std::optional<L10n>()> l10nSource;

Q_SIGNALS:
    // The listeners: port opened or closed, new frames, an error.
    void changed();
    // The readings stream: one event per published reading.
    void reading(qm::WeightReading reading);
    // A weight has just become stable (once per settled weight).
    void stableWeight(qm::WeightReading reading);
    // The readings stream has ended (dispose).
    void readingsClosed();

private:
    void poll();
    void ingest(const QByteArray &chunk);
    void applyReading(const Jk01Weight &weight, const QDateTime &at);
    void handleUnexpectedDisconnect();
    void scheduleReconnect();
    void reconnectTo(const QString &portName);
    void log(const QString &key, const L10nParams &params, bool isError);

    std::shared_ptr<SerialBackend> _backend;
    ScaleTiming _timing;
    std::unique_ptr<SerialConnection> _port;
    QTimer _pollTimer;
    QTimer _reconnectTimer;
    std::optional<QString> _preferredPort;
    int _baudRate = kBaudRate;
    bool _userClosed = false;
    bool _closing = false;
    int _reconnectAttempt = 0;
    // The received bytes not yet consumed, and whether an unrecognised run was logged.
    Jk01Stream _stream;
    std::vector<Jk01Weight> _frames;
    std::optional<double> _lastEmittedNet;
    WeightSettler _settler;
    bool _disposed = false;
    std::optional<WeightReading> _lastReading;
    std::optional<QString> _openPortName;
    std::optional<QString> _lastError;
    int _frameCount = 0;
    qint64 _byteCount = 0;
    std::optional<QDateTime> _lastFrameAt;
    double _thresholdLb = 5 / kGramsPerPound;
    double _lastDelta = 0;
};

} // namespace qm
