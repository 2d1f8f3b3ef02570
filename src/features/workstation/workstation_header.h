#pragma once

#include "core/l10n.h"
#include "theme/ws_card.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QToolButton;
class QWidget;

namespace qm {

class ElidedLabel;
class ScaleLamp;

// What the header shows; the workstation hands a fresh copy on every change of the scale or of
// a running publish.
struct WorkstationHeaderInputs {
    bool scaleOpen = false;
    std::optional<QString> portName;
    int frameCount = 0;
    // Local time of the newest parsed frame.
    std::optional<QDateTime> lastFrameAt;
    // Items finished per hour this session; none before the first.
    std::optional<double> itemsPerHour;
    // Empty while nothing runs.
    QString busyText;
    // 0..1; none while the length of the work is unknown.
    std::optional<double> busyProgress;
    L10n l10n;
    QString appVersion;
    std::function<void()> onSignOut;
};

// The status bar across the top of the workstation: scale state, last frame, frame count, the
// progress of a running job, the version, sign-out and the fixed workflow hint.
class WorkstationHeader : public WsCard {
    Q_OBJECT
public:
    explicit WorkstationHeader(QWidget *parent = nullptr);

    void setInputs(WorkstationHeaderInputs inputs);
    const WorkstationHeaderInputs &inputs() const { return _inputs; }

    // "HH:mm:ss" of the local clock, or "--:--:--" without a frame.
    static QString clockText(const std::optional<QDateTime> &at);
    // "12.5" (one decimal below ten an hour, whole numbers above), or "–" before the first item.
    static QString rateText(const std::optional<double> &perHour);
    // The port when open ("connected" when unnamed), else "disconnected".
    static QString portText(bool open, const std::optional<QString> &portName, const L10n &l10n);
    // The numbered steps, named by the workflow buttons' own texts so the numbers always agree.
    static QString workflowText(const L10n &l10n);

private:
    void signOut();

    WorkstationHeaderInputs _inputs;
    QLabel *_device;
    ScaleLamp *_lamp;
    ElidedLabel *_port;
    QLabel *_clock;
    QLabel *_packets;
    QLabel *_rate;
    QLabel *_busyIcon;
    ElidedLabel *_busyText;
    QLabel *_version;
    QToolButton *_signOut;
    QProgressBar *_progress;
    QLabel *_workflow;
};

} // namespace qm
