#pragma once

#include "core/l10n.h"

#include <QWidget>

class QLabel;
class QSpinBox;

namespace qm {

// Beside the photo button: "1/3 photos" and the photo limit, which the operator changes here
// as well as in the settings.
class PhotoCountControl : public QWidget {
    Q_OBJECT
public:
    explicit PhotoCountControl(QWidget *parent = nullptr);

    // Shows the count and the limit; this is no change by the operator.
    void present(int photos, int limit, const L10n &l10n);
    QLabel *countText() const { return _count; }
    QSpinBox *limitField() const { return _limit; }

Q_SIGNALS:
    // The operator set a new limit (arrows, wheel with the focus, or a typed value confirmed).
    void limitChosen(int limit);
    // Enter in the limit field: the operator is done with it.
    void confirmed();

private:
    QLabel *_count;
    QSpinBox *_limit;
    bool _writing = false;
};

} // namespace qm
