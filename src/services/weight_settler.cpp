#include "services/weight_settler.h"

#include <algorithm>
#include <cmath>

namespace qm {
namespace {

// Readings such as 1.50 and 1.52 differ by a hair more than 0.02 in binary; a tolerance edge
// the operator set counts as inside.
constexpr double kEdge = 1e-9;

} // namespace

void WeightSettler::setRule(StabilityRule rule)
{
    rule.readings = std::max(1, rule.readings);
    rule.toleranceLb = std::max(0.0, rule.toleranceLb);
    if (rule == _rule) return;
    _rule = rule;
    reset();
}

void WeightSettler::reset()
{
    _recent.clear();
    _stable.reset();
}

bool WeightSettler::agrees(double a, double b) const
{
    // A reading that is not a number agrees with nothing.
    return std::abs(a - b) <= _rule.toleranceLb + kEdge;
}

std::optional<WeightReading> WeightSettler::add(const WeightReading &reading)
{
    if (!std::isfinite(reading.net)) {
        // No weight at all: whatever was settling starts over.
        reset();
        return std::nullopt;
    }
    _recent.push_back(reading.net);
    if (_recent.size() > size_t(_rule.readings)) _recent.pop_front();
    if (_stable) {
        if (agrees(reading.net, _stable->net)) return std::nullopt;
        // The weight moved: it settles again from this reading on.
        _stable.reset();
        _recent.assign(1, reading.net);
    }
    if (_recent.size() < size_t(_rule.readings)) return std::nullopt;
    const auto [low, high] = std::minmax_element(_recent.cbegin(), _recent.cend());
    if (!agrees(*low, *high)) return std::nullopt;
    _stable = reading;
    return reading;
}

} // namespace qm
