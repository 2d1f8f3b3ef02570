/*
 * Provides the content of a progress pop-up: a status label, an optional one-line detail and a
 * per-mille bar. open() wraps a new panel in a pop-up that has no close button and that the
 * barrier and Escape cannot end. close() ends that pop-up through the enclosing overlay.
 */
#include "theme/ws_progress_panel.h"

#include "core/async.h"
#include "theme/elided_label.h"
#include "theme/workstation_theme.h"
#include "theme/ws_popup.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qm {

WsProgressPanel::WsProgressPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wsProgress"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 8);
    layout->setSpacing(10);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("wsProgressText"));
    _text->setFont(wsFont(14));
    _detail = new ElidedLabel(QString(), this);
    _detail->setObjectName(QStringLiteral("wsProgressDetail"));
    _detail->setFont(wsFont(13));
    _detail->setTextColor(QColor(ws::textSecondary));
    _detail->hide();
    _bar = new QProgressBar(this);
    _bar->setObjectName(QStringLiteral("wsProgressBar"));
    // The 0–1000 range lets setProgress map fractions at per-mille resolution.
    _bar->setRange(0, 1000);
    _bar->setValue(0);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(6);
    _bar->setStyleSheet(QStringLiteral("QProgressBar{background:#E3E8EF;border:none;border-radius:3px;}"
                                       "QProgressBar::chunk{background:%1;border-radius:3px;}")
                            .arg(QColor(ws::primary).name()));
    layout->addWidget(_text);
    layout->addWidget(_detail);
    layout->addWidget(_bar);
    setMinimumWidth(360);
}

void WsProgressPanel::setProgress(const QString &text, const QString &detail, double fraction)
{
    _text->setText(text);
    _detail->setText(detail);
    // An empty detail hides its label, so the layout leaves no blank row.
    _detail->setVisible(!detail.isEmpty());
    // NaN and infinities show as 0. Example: 0.4567 becomes lround(456.7) = 457, and 1.3 clamps to
    // 1000.
    const double shown = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    _bar->setValue(int(std::lround(shown * 1000)));
}

QString WsProgressPanel::text() const
{
    return _text->text();
}

QString WsProgressPanel::detail() const
{
    return _detail->text();
}

int WsProgressPanel::value() const
{
    return _bar->value();
}

WsProgressPanel *WsProgressPanel::open(QWidget *anchor, const QString &title, const QString &iconName)
{
    auto *panel = new WsProgressPanel;
    WsPopupOptions options;
    options.iconName = iconName;
    options.maxWidth = 440;
    options.fitContent = true;
    options.dismissible = false;
    options.closeButton = false;
    // The pop-up task runs detached, so open() returns the panel at once while the pop-up, which
    // now owns it, stays up.
    runDetached(showWsPopup(anchor, panel, title, options), QStringLiteral("progress panel"));
    return panel;
}

void WsProgressPanel::close()
{
    // Ends the pop-up through the overlay above this panel, whose deletion also deletes the panel.
    closeWsPopupOf(this);
}

} // namespace qm
