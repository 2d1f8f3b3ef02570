#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace qm {

// A message in the pop-up frame with one button that closes it; completes when it closes.
QCoro::Task<> showWsAlert(QWidget *anchor, QString title, QString message, QString buttonText,
                          QString iconName = QStringLiteral("error_filled"), QColor iconColor = QColor(0xFFD32F2F));

} // namespace qm
