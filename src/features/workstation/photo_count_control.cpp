#include "features/workstation/photo_count_control.h"

#include "services/app_settings.h"
#include "theme/workstation_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

namespace qm {

PhotoCountControl::PhotoCountControl(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wsPhotoCount"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    _count = new QLabel(this);
    _count->setObjectName(QStringLiteral("wsPhotoCountText"));
    _count->setFont(wsFont(13, QFont::DemiBold));
    row->addWidget(_count);
    _limit = new QSpinBox(this);
    _limit->setObjectName(QStringLiteral("wsPhotoLimit"));
    _limit->setRange(int(AppSettings::photoLimitRange.min), int(AppSettings::photoLimitRange.max));
    // A typed number counts once it is confirmed, not at each digit.
    _limit->setKeyboardTracking(false);
    _limit->setFont(wsFont(13));
    // As tall as the compact buttons beside it.
    _limit->setStyleSheet(QStringLiteral("QSpinBox { padding: 3px 26px 3px 8px; } "
                                         "QSpinBox:focus { padding: 2px 25px 2px 7px; }"));
    _limit->setMinimumWidth(66);
    row->addWidget(_limit);
    connect(_limit, &QSpinBox::valueChanged, this, [this](int value) {
        if (!_writing) Q_EMIT limitChosen(value);
    });
    // Also sent when the field loses the focus; only Enter, with the focus still here, is a confirmation.
    connect(_limit, &QAbstractSpinBox::editingFinished, this, [this] {
        if (_limit->hasFocus()) Q_EMIT confirmed();
    });
}

void PhotoCountControl::present(int photos, int limit, const L10n &l10n)
{
    _count->setText(l10n.t(QStringLiteral("ws.photo_count"),
                           {{QStringLiteral("n"), QString::number(photos)}, {QStringLiteral("limit"), QString::number(limit)}}));
    // The photo button is off at the limit; the count says why in the operator's colour for it.
    _count->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(photos >= limit ? ws::secondary : ws::textSecondary).name()));
    const QString tip = l10n.t(QStringLiteral("ws.photo_limit_tip"));
    _limit->setToolTip(tip);
    _limit->setAccessibleName(tip);
    if (_limit->value() != limit && !_limit->hasFocus()) {
        _writing = true;
        _limit->setValue(limit);
        _writing = false;
    }
}

} // namespace qm
