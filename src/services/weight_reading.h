#pragma once

#include "services/jk01_parser.h"

#include <QString>

namespace qm {

// One reading as the screens see it: net and tare in pounds, and the unit the scale sent them in
// (a kilogram frame is converted; a frame that names no unit is read as pounds).
struct WeightReading {
    double net = 0;
    double tare = 0;
    Jk01Unit unit = Jk01Unit::pound;
    friend bool operator==(const WeightReading &, const WeightReading &) = default;

    // "lb", "kg", or empty for a frame that named no unit.
    QString unitName() const;
    // Net and tare back in the unit the scale sent (pounds for a frame without unit).
    double scaleNet() const;
    double scaleTare() const;
    static WeightReading fromFrame(const Jk01Weight &frame);
};

} // namespace qm
