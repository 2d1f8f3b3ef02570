#pragma once

#include "theme/soft_shadow.h"

#include <QWidget>

namespace qm {

// A plain card of the workstation look: white at 95 %, rounded, with a soft shadow. Its
// layout's margins keep the content clear of the shadow.
class WsCard : public QWidget {
    Q_OBJECT
public:
    explicit WsCard(QWidget *parent = nullptr);

    // Margins to add to the card's own padding in a layout set on it.
    static QMargins shadowRoom();
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SoftShadow _shadow;
};

} // namespace qm
