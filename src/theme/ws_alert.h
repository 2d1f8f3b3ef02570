#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace qm {

// A message in the pop-up frame with one button that closes it; completes when it closes.
QCoro::Task<> showWsAlert(QWidget *anchor, QString title, QString message, QString buttonText,
                          QString iconName = QStringLiteral("error_filled"), QColor iconColor = QColor(0xFFD32F2F));

// A question with Cancel and a filled confirm button; true only for the confirm button, false for
// Cancel or any other way of closing it.
QCoro::Task<bool> showWsConfirm(QWidget *anchor, QString title, QString message, QString cancelText, QString okText,
                                QString iconName, QColor iconColor);

} // namespace qm
