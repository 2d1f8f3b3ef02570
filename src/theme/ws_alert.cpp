#include "theme/ws_alert.h"

#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_popup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qm {

QCoro::Task<> showWsAlert(QWidget *anchor, QString title, QString message, QString buttonText, QString iconName,
                          QColor iconColor)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("wsAlert"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 0, 4, 4);
    layout->setSpacing(18);
    auto *text = new QLabel(message, content);
    text->setObjectName(QStringLiteral("wsAlertMessage"));
    text->setWordWrap(true);
    text->setFont(wsFont(14));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *ok = new WsActionButton(buttonText, WsActionTone::blue, content);
    ok->setObjectName(QStringLiteral("wsAlertButton"));
    ok->setMinimumWidth(96);
    ok->setAction([content] { closeWsPopupOf(content); });
    row->addWidget(ok);
    layout->addLayout(row);
    co_await showWsPopup(anchor, content, title,
                         {.iconName = iconName, .maxWidth = 420, .fitContent = true, .iconColor = iconColor});
}

} // namespace qm
