#pragma once

#include <QWidget>

class QLabel;

namespace qm {

// Shown instead of every page when the local catalogue cannot be opened: the program then
// touches nothing and tells the operator why.
class StartupErrorScreen : public QWidget {
    Q_OBJECT
public:
    explicit StartupErrorScreen(QWidget *parent = nullptr);

    void setMessage(const QString &title, const QString &message, const QString &detail);
    QString message() const;

private:
    QLabel *_title;
    QLabel *_message;
    QLabel *_detail;
};

} // namespace qm
