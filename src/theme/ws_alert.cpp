/*
 * Builds pop-up content of a wrapped, selectable message above a right-aligned row of buttons,
 * then awaits showWsPopup with it. The buttons close the pop-up through closeWsPopupOf(content).
 * showWsConfirm records the choice in a shared flag that it reads after the await.
 */
#include "theme/ws_alert.h"

#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_popup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace qm {

namespace {

QLabel *alertText(const QString &message, QWidget *parent)
{
    auto *text = new QLabel(message, parent);
    text->setObjectName(QStringLiteral("wsAlertMessage"));
    text->setWordWrap(true);
    text->setFont(wsFont(14));
    // Selectable by mouse, so the message can be copied, but not editable.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return text;
}

} // namespace

// The strings are taken by value, so they stay valid in the coroutine frame across the suspension.
QCoro::Task<> showWsAlert(QWidget *anchor, QString title, QString message, QString buttonText, QString iconName,
                          QColor iconColor)
{
    // Created without a parent, so it can be handed to the pop-up as its content.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("wsAlert"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 0, 4, 4);
    layout->setSpacing(18);
    layout->addWidget(alertText(message, content));
    auto *row = new QHBoxLayout;
    // The stretch pushes the buttons to the right edge.
    row->addStretch(1);
    auto *ok = new WsActionButton(buttonText, WsActionTone::blue, content);
    ok->setObjectName(QStringLiteral("wsAlertButton"));
    ok->setMinimumWidth(96);
    // The lambda captures only the content pointer, which identifies the pop-up to close.
    ok->setAction([content] { closeWsPopupOf(content); });
    row->addWidget(ok);
    layout->addLayout(row);
    co_await showWsPopup(anchor, content, title,
                         {.iconName = iconName, .maxWidth = 420, .fitContent = true, .iconColor = iconColor});
}

QCoro::Task<bool> showWsConfirm(QWidget *anchor, QString title, QString message, QString cancelText, QString okText,
                                QString iconName, QColor iconColor)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("wsConfirm"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 0, 4, 4);
    layout->setSpacing(18);
    layout->addWidget(alertText(message, content));
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    // The answer outlives the content, which the pop-up deletes when it closes.
    auto answer = std::make_shared<bool>(false);
    auto *cancel = new WsActionButton(cancelText, WsActionTone::ghost, content);
    cancel->setObjectName(QStringLiteral("wsConfirmCancel"));
    cancel->setMinimumWidth(96);
    cancel->setAction([content] { closeWsPopupOf(content); });
    auto *ok = new WsActionButton(okText, WsActionTone::blue, content);
    ok->setObjectName(QStringLiteral("wsConfirmOk"));
    ok->setMinimumWidth(96);
    // The flag is set before closing, so it is already true when the await below resumes.
    ok->setAction([content, answer] {
        *answer = true;
        closeWsPopupOf(content);
    });
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
    co_await showWsPopup(anchor, content, title,
                         {.iconName = iconName, .maxWidth = 460, .fitContent = true, .iconColor = iconColor});
    // Cancel never touches the flag, so it keeps its initial false.
    const bool confirmed = *answer;
    co_return confirmed;
}

} // namespace qm
