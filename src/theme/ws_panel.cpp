/*
 * Builds a card panel whose vertical layout holds a fixed head of four items (the
 * title-and-actions row, spacing, divider, spacing) followed by a tail that is rebuilt. Every
 * change to the body, footer or fill flag goes through relayoutBody. It discards the tail items
 * and re-adds the body, the footer and, without fill, a bottom stretch. Body and footer are
 * reparented to the panel, and the ones they replace are deleted later.
 */
#include "theme/ws_panel.h"

#include "theme/elided_label.h"
#include "theme/workstation_theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace qm {
namespace {

constexpr int kPadding = 10;

} // namespace

WsPanel::WsPanel(const QString &title, QWidget *parent) : WsCard(parent)
{
    _layout = new QVBoxLayout(this);
    // Content sits inside the card's shadow room plus 10 px of padding on every side.
    _layout->setContentsMargins(shadowRoom() + QMargins(kPadding, kPadding, kPadding, kPadding));
    _layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    _title = new ElidedLabel(title, this);
    _title->setObjectName(QStringLiteral("wsPanelTitle"));
    _title->setFont(wsFont(15, QFont::Bold));
    _title->setTextColor(QColor(ws::text));
    _actions = new QWidget(this);
    _actions->setObjectName(QStringLiteral("wsPanelActions"));
    _actionsLayout = new QHBoxLayout(_actions);
    _actionsLayout->setContentsMargins(0, 0, 0, 0);
    _actionsLayout->setSpacing(6);
    // The stretch goes in first, so actions added later pile up at the right edge.
    _actionsLayout->addStretch(1);
    // Title one share, actions two shares; both may shrink below their natural width.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _actions->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(_title, 1);
    header->addWidget(_actions, 2);
    _layout->addLayout(header);

    _layout->addSpacing(6);
    auto *divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #E0E0E0; border: none;"));
    _layout->addWidget(divider);
    _layout->addSpacing(6);
    relayoutBody();
}

void WsPanel::setTitle(const QString &title)
{
    _title->setText(title);
}

QString WsPanel::title() const
{
    return _title->text();
}

void WsPanel::setBody(QWidget *body)
{
    if (_body) {
        _layout->removeWidget(_body);
        _body->deleteLater();
    }
    _body = body;
    if (_body) _body->setParent(this);
    relayoutBody();
}

void WsPanel::addAction(QWidget *action)
{
    action->setParent(_actions);
    _actionsLayout->addWidget(action);
}

void WsPanel::setFooter(QWidget *footer)
{
    if (_footer) {
        _layout->removeWidget(_footer);
        _footer->deleteLater();
    }
    _footer = footer;
    if (_footer) _footer->setParent(this);
    relayoutBody();
}

void WsPanel::setFill(bool fill)
{
    _fill = fill;
    relayoutBody();
}

void WsPanel::relayoutBody()
{
    // Header, spacing, divider and spacing are the first four items; rebuild the rest.
    while (_layout->count() > 4) {
        QLayoutItem *item = _layout->takeAt(4);
        delete item;
    }
    if (_body) {
        _layout->addWidget(_body, _fill ? 1 : 0);
        _body->show();
    }
    if (_footer) {
        _layout->addWidget(_footer);
        _footer->show();
    }
    // Without fill the trailing stretch absorbs the spare height, which keeps body and footer at
    // the top.
    if (!_fill) _layout->addStretch(1);
}

} // namespace qm
