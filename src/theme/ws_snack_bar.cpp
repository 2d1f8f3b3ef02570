/*
 * Shows a short-lived message bar at the bottom of a window. show() first removes any bar already
 * on that window. It then creates a SnackBar child that places itself and follows window resizes
 * through an event filter, and schedules the bar's deletion after the given duration.
 */
#include "theme/ws_snack_bar.h"

#include "theme/workstation_theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace qm {
namespace {

class SnackBar : public QWidget {
public:
    SnackBar(QWidget *window, const QString &text, QColor background) : QWidget(window), _background(background)
    {
        setObjectName(QStringLiteral("wsSnackBar"));
        setAttribute(Qt::WA_TranslucentBackground);
        // Mouse events pass through, so the bar never blocks clicks on the page under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(18, 12, 18, 12);
        _label = new QLabel(text, this);
        _label->setObjectName(QStringLiteral("wsSnackBarText"));
        _label->setWordWrap(true);
        _label->setStyleSheet(QStringLiteral("color: white;"));
        _label->setFont(wsFont(14));
        layout->addWidget(_label);
        window->installEventFilter(this);
        place();
        raise();
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, _background);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) place();
        return QWidget::eventFilter(watched, event);
    }

private:
    void place()
    {
        const QWidget *window = parentWidget();
        // Example: a 1366 px window gives a width of 560 at x = 403, and a 400 px window gives 352
        // at x = 24. The height comes from the layout at that width because the label wraps.
        const int width = std::min(560, window->width() - 48);
        const int height = layout()->totalHeightForWidth(width);
        setGeometry((window->width() - width) / 2, window->height() - height - 24, width, height);
    }

    QLabel *_label;
    QColor _background;
};

void show(QWidget *anchor, const QString &text, int durationMs, QColor background, bool error)
{
    QWidget *window = anchor->window();
    for (auto *old : window->findChildren<QWidget *>(QStringLiteral("wsSnackBar"), Qt::FindDirectChildrenOnly)) {
        // Hidden at once because deleteLater only takes effect back in the event loop.
        old->hide();
        old->deleteLater();
    }
    auto *bar = new SnackBar(window, text, background);
    bar->setProperty("error", error);
    // The bar is the timer's context, so a bar that is replaced early takes its pending timer with
    // it.
    QTimer::singleShot(durationMs, bar, &QObject::deleteLater);
}

} // namespace

void showSnackBar(QWidget *anchor, const QString &text, int durationMs)
{
    show(anchor, text, durationMs, QColor(0x32, 0x32, 0x32, 240), false);
}

void showErrorSnackBar(QWidget *anchor, const QString &text, int durationMs)
{
    show(anchor, text, durationMs, QColor(ws::error), true);
}

} // namespace qm
