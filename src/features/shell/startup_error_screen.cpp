#include "features/shell/startup_error_screen.h"

#include "theme/logo_tile.h"
#include "theme/workstation_theme.h"
#include "theme/ws_card.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qm {

StartupErrorScreen::StartupErrorScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StartupErrorScreen"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *page = new QGridLayout(this);
    auto *card = new WsCard(this);
    card->setFixedWidth(560);
    page->addWidget(card, 0, 0, Qt::AlignCenter);

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(WsCard::shadowRoom() + QMargins(28, 26, 28, 26));
    layout->setSpacing(10);
    auto *head = new QHBoxLayout;
    head->setSpacing(14);
    head->addWidget(new LogoTile(48, card));
    _title = new QLabel(card);
    _title->setFont(wsFont(21, QFont::ExtraBold));
    head->addWidget(_title, 1);
    layout->addLayout(head);
    _message = new QLabel(card);
    _message->setObjectName(QStringLiteral("startupErrorMessage"));
    _message->setWordWrap(true);
    _message->setFont(wsFont(15, QFont::DemiBold));
    _message->setStyleSheet(QStringLiteral("color: #F44336;"));
    _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_message);
    _detail = new QLabel(card);
    _detail->setObjectName(QStringLiteral("startupErrorDetail"));
    _detail->setWordWrap(true);
    _detail->setFont(wsFont(13));
    _detail->setProperty("wsSecondary", true);
    _detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_detail);
}

void StartupErrorScreen::setMessage(const QString &title, const QString &message, const QString &detail)
{
    _title->setText(title);
    _message->setText(message);
    _detail->setText(detail);
    _detail->setVisible(!detail.isEmpty());
}

QString StartupErrorScreen::message() const
{
    return _message->text();
}

} // namespace qm
