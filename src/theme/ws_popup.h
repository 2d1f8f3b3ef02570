#pragma once

#include "theme/soft_shadow.h"
#include "theme/workstation_theme.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QToolButton;

namespace qm {

struct WsPopupOptions {
    // Bundled icon shown before the title, e.g. "settings_outlined".
    QString iconName;
    int maxWidth = 720;
    // Shrink to the content's natural height instead of taking the full allowed height.
    bool fitContent = false;
    double maxHeightFactor = 0.85;
    // Whether a click on the barrier or Escape closes the panel.
    bool dismissible = true;
    bool closeButton = true;
    QColor iconColor = QColor(ws::primary);
};

// The title line of a pop-up: icon, then the title in a large bold face, cut when too long.
QWidget *wsPopupTitle(const QString &iconName, const QString &title, QColor iconColor = QColor(ws::primary));

// The panel surface with its title row, divider and content.
class WsPopupFrame : public QWidget {
    Q_OBJECT
public:
    WsPopupFrame(QWidget *content, const QString &title, const QString &iconName, QWidget *parent = nullptr,
                 QColor iconColor = QColor(ws::primary));

    QWidget *content() const { return _content; }
    QToolButton *closeButton() const { return _close; }

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_content;
    QToolButton *_close;
};

// The modal layer over the whole window: a dark barrier with the frame centred on it.
class WsPopupOverlay : public QWidget {
    Q_OBJECT
public:
    WsPopupOverlay(QWidget *window, QWidget *content, const QString &title, const WsPopupOptions &options);
    ~WsPopupOverlay() override;

    WsPopupFrame *frame() const { return _frame; }
    bool isClosed() const { return _closed; }
    // Closes the panel; `closed` is emitted once and the overlay deletes itself.
    void close();
    // Where the frame goes for the window's current size.
    QRect frameGeometryFor(const QSize &windowSize) const;

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    WsPopupFrame *_frame;
    WsPopupOptions _options;
    QPointer<QWidget> _previousFocus;
    SoftShadow _shadow;
    bool _closed = false;
};

// Opens `content` (ownership passes to the pop-up) as a modal panel over the window of
// `anchor`; completes when the panel closes by its close button, the barrier or Escape.
QCoro::Task<> showWsPopup(QWidget *anchor, QWidget *content, QString title, WsPopupOptions options);
// Closes the pop-up that shows `content`, for panels that end themselves (a "Later" button).
void closeWsPopupOf(QWidget *content);

} // namespace qm
