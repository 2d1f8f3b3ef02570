#pragma once

#include "services/weight_reading.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace qm {

class ScaleService;

// How weights reach the product form: the Weighing button takes the stable weight, waiting a
// limited time for one while the scale settles; with auto-apply on, each new stable weight goes
// to the form by itself. A saved product that was just opened keeps its stored weight until
// Weighing is pressed or, with auto-apply, a stable weight other than the one then on the scale
// arrives. Nothing on the platform (a net within the tolerance of zero) is never taken.
class WeighingFlow : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kDefaultLimit{10};

    enum class Miss { noScale, timedOut };
    Q_ENUM(Miss)

    explicit WeighingFlow(std::shared_ptr<ScaleService> scale, std::chrono::milliseconds limit = kDefaultLimit,
                          QObject *parent = nullptr);

    void setAutoApply(bool on) { _autoApply = on; }
    bool autoApply() const { return _autoApply; }
    std::chrono::milliseconds limit() const { return _limit; }

    // Weighing pressed: the stable weight now, else the next one within the limit.
    void request();
    bool isWaiting() const { return _timer.isActive(); }
    // The scale's readings are moving (or the page waits for them to settle).
    bool isSettling() const;

    // A saved product was opened; a pending Weighing is dropped, it was meant for another item.
    void productOpened();
    // The form starts a new item; a pending Weighing is dropped.
    void itemStarted();

Q_SIGNALS:
    // The weight for the form: asked for, or (automatic) applied by itself.
    void weighed(qm::WeightReading reading, bool automatic);
    // Weighing found no scale, or no stable weight within the limit.
    void missed(qm::WeighingFlow::Miss why);
    void waitingChanged();

private:
    void onStable(const WeightReading &reading);
    bool onPlatform(const WeightReading &reading) const;
    double tolerance() const;
    void stopWaiting();

    std::shared_ptr<ScaleService> _scale;
    std::chrono::milliseconds _limit;
    QTimer _timer;
    bool _autoApply = false;
    // The stable weight on the scale when a saved product was opened; auto-apply leaves it alone.
    std::optional<double> _openedAt;
    bool _guarded = false;
};

} // namespace qm
