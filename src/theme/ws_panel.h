#pragma once

#include "theme/ws_card.h"

#include <QList>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace qm {

class ElidedLabel;

// The card panel of the workstation: a title with right-aligned actions, a divider, the body
// and an optional footer.
class WsPanel : public WsCard {
    Q_OBJECT
public:
    explicit WsPanel(const QString &title = {}, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    ElidedLabel *titleLabel() const { return _title; }

    // The panel takes ownership of the widgets it is given.
    void setBody(QWidget *body);
    QWidget *body() const { return _body; }
    void addAction(QWidget *action);
    QWidget *actionsArea() const { return _actions; }
    void setFooter(QWidget *footer);
    QWidget *footer() const { return _footer; }
    // With fill, the body takes all the card's remaining height.
    void setFill(bool fill);
    bool fills() const { return _fill; }

private:
    void relayoutBody();

    ElidedLabel *_title;
    QWidget *_actions;
    QHBoxLayout *_actionsLayout;
    QVBoxLayout *_layout;
    QWidget *_body = nullptr;
    QWidget *_footer = nullptr;
    bool _fill = false;
};

} // namespace qm
