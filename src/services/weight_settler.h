#pragma once

#include "services/weight_reading.h"

#include <deque>
#include <optional>

namespace qm {

// When a weight counts as stable: this many readings in a row that agree within the tolerance.
struct StabilityRule {
    static constexpr int kDefaultReadings = 5;
    static constexpr double kDefaultToleranceLb = 0.02;

    int readings = kDefaultReadings;
    double toleranceLb = kDefaultToleranceLb;
    friend bool operator==(const StabilityRule &, const StabilityRule &) = default;
};

// Turns a scale's readings into stable weights. Readings are compared in pounds, whatever unit
// the scale sent them in. A weight is reported once, when it becomes stable; it stays the stable
// weight until a reading leaves its tolerance, and the readings settle again from there.
class WeightSettler {
public:
    explicit WeightSettler(StabilityRule rule = {}) { setRule(rule); }

    // Starts over under a new rule; the same rule again changes nothing.
    void setRule(StabilityRule rule);
    const StabilityRule &rule() const { return _rule; }

    // One reading in; the weight that has just become stable, if this reading made it so.
    std::optional<WeightReading> add(const WeightReading &reading);
    // Forgets every reading, for a lost or new connection.
    void reset();

    // Readings are arriving but do not agree yet.
    bool isSettling() const { return !_recent.empty() && !_stable; }
    const std::optional<WeightReading> &stable() const { return _stable; }

private:
    bool agrees(double a, double b) const;

    StabilityRule _rule;
    // The newest readings' nets (pounds), at most `readings` of them.
    std::deque<double> _recent;
    std::optional<WeightReading> _stable;
};

} // namespace qm
