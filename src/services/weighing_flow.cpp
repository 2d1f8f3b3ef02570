/*
 * Routes the scale's stable weights to the product form. A single-shot timer bounds a pending
 * Weighing request, and onStable either answers that request or, with auto-apply on, applies the
 * weight by itself. productOpened and itemStarted drop any pending request and set or clear the
 * guard that keeps a just-opened product's stored weight.
 */
#include "services/weighing_flow.h"

#include "services/scale_service.h"

#include <cmath>

namespace qm {

WeighingFlow::WeighingFlow(std::shared_ptr<ScaleService> scale, std::chrono::milliseconds limit, QObject *parent)
    : QObject(parent), _scale(std::move(scale)), _limit(limit)
{
    _timer.setSingleShot(true);
    // The timer has already stopped when this runs, so waitingChanged comes first and missed
    // follows.
    connect(&_timer, &QTimer::timeout, this, [this] {
        Q_EMIT waitingChanged();
        Q_EMIT missed(Miss::timedOut);
    });
    connect(_scale.get(), &ScaleService::stableWeight, this, [this](const WeightReading &reading) { onStable(reading); });
}

double WeighingFlow::tolerance() const
{
    return _scale->settler().rule().toleranceLb;
}

bool WeighingFlow::onPlatform(const WeightReading &reading) const
{
    // The test is strictly above: at the default 0.02 lb, a net of exactly 0.02 counts as an empty
    // platform.
    return reading.net > tolerance();
}

bool WeighingFlow::isSettling() const
{
    return isWaiting() || (_scale->isOpen() && _scale->settler().isSettling());
}

void WeighingFlow::request()
{
    if (!_scale->isOpen()) {
        stopWaiting();
        Q_EMIT missed(Miss::noScale);
        return;
    }
    const std::optional<WeightReading> &stable = _scale->settler().stable();
    if (stable && onPlatform(*stable)) {
        stopWaiting();
        _guarded = false;
        Q_EMIT weighed(*stable, false);
        return;
    }
    // Pressing again while waiting does not restart the limit.
    if (isWaiting()) return;
    _timer.start(_limit);
    Q_EMIT waitingChanged();
}

void WeighingFlow::onStable(const WeightReading &reading)
{
    if (!onPlatform(reading)) return;
    if (isWaiting()) {
        stopWaiting();
        _guarded = false;
        Q_EMIT weighed(reading, false);
        return;
    }
    if (!_autoApply) return;
    // The weight that was on the scale as the product opened is the old item's, not this one's.
    if (_guarded && _openedAt && std::abs(reading.net - *_openedAt) <= tolerance()) return;
    _guarded = false;
    Q_EMIT weighed(reading, true);
}

void WeighingFlow::productOpened()
{
    stopWaiting();
    _guarded = true;
    const std::optional<WeightReading> &stable = _scale->settler().stable();
    _openedAt = stable ? std::optional<double>(stable->net) : std::nullopt;
}

void WeighingFlow::itemStarted()
{
    stopWaiting();
    _guarded = false;
    _openedAt.reset();
}

void WeighingFlow::stopWaiting()
{
    // waitingChanged is sent only when a wait was actually running.
    if (!_timer.isActive()) return;
    _timer.stop();
    Q_EMIT waitingChanged();
}

} // namespace qm
