#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace qm {

class ElidedLabel;

// The content of a progress pop-up that the operator cannot close: a status line, an optional
// second line cut to one line, and a bar.
class WsProgressPanel : public QWidget {
    Q_OBJECT
public:
    explicit WsProgressPanel(QWidget *parent = nullptr);

    // `fraction` is clamped to 0 … 1.
    void setProgress(const QString &text, const QString &detail, double fraction);
    QString text() const;
    QString detail() const;
    // Per mille, as the bar shows it.
    int value() const;

    // Opens the panel over the window of `anchor`: no close button, the barrier and Escape do
    // nothing. Close it with `close()`.
    static WsProgressPanel *open(QWidget *anchor, const QString &title, const QString &iconName);
    void close();

private:
    QLabel *_text;
    ElidedLabel *_detail;
    QProgressBar *_bar;
};

} // namespace qm
