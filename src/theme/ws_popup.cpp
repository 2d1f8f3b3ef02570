/*
 * Shows modal pop-ups inside a window: WsPopupOverlay covers the whole window with a dimmed
 * barrier, and its child WsPopupFrame draws the rounded panel with a title row, a divider and the
 * caller's content. Through an event filter the overlay follows the window's size and, when sized
 * to content, the frame's layout requests, recomputing the frame's rectangle with
 * frameGeometryFor. While open it keeps Tab inside the frame. close() restores the earlier focus,
 * emits closed once and deletes the overlay, and showWsPopup awaits that signal.
 */
#include "theme/ws_popup.h"

#include "theme/elided_label.h"
#include "theme/ws_icons.h"

#include <QCoro/QCoroSignal>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {
namespace {

constexpr int kInset = 28;
constexpr qreal kRadius = 16;
constexpr int kPadding = 18;

} // namespace

QWidget *wsPopupTitle(const QString &iconName, const QString &title, QColor iconColor)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("wsPopupTitle"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (!iconName.isEmpty()) {
        auto *icon = new QLabel(row);
        // The pixmap is rendered for the application's pixel ratio so the 24 px icon stays sharp
        // on high-density screens.
        icon->setPixmap(wsIconPixmap(iconName, 24, iconColor, qApp->devicePixelRatio()));
        icon->setFixedSize(24, 24);
        layout->addWidget(icon);
    }
    auto *text = new ElidedLabel(title, row);
    text->setObjectName(QStringLiteral("wsPopupTitleText"));
    text->setFont(wsFont(20, QFont::Bold));
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(text, 1);
    return row;
}

WsPopupFrame::WsPopupFrame(QWidget *content, const QString &title, const QString &iconName, QWidget *parent,
                           QColor iconColor)
    : QWidget(parent), _content(content)
{
    setObjectName(QStringLiteral("wsPopupFrame"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, 14, kPadding, kPadding);
    layout->setSpacing(0);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(wsPopupTitle(iconName, title, iconColor), 1);
    _close = new QToolButton(this);
    _close->setObjectName(QStringLiteral("wsPopupClose"));
    _close->setToolTip(QStringLiteral("Close"));
    _close->setIcon(wsIcon(QStringLiteral("close_filled"), QColor(ws::textSecondary)));
    _close->setIconSize(QSize(22, 22));
    _close->setCursor(Qt::PointingHandCursor);
    connect(_close, &QToolButton::clicked, this, &WsPopupFrame::closeRequested);
    titleRow->addWidget(_close, 0, Qt::AlignVCenter);
    layout->addLayout(titleRow);

    layout->addSpacing(10);
    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
    layout->addWidget(divider);
    layout->addSpacing(12);

    _content->setParent(this);
    layout->addWidget(_content, 1);
}

void WsPopupFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(path, QColor(ws::popupSurface));
}

WsPopupOverlay::WsPopupOverlay(QWidget *window, QWidget *content, const QString &title,
                               const WsPopupOptions &options)
    : QWidget(window), _options(options), _shadow(QColor(0, 0, 0, 90), 30, QPoint(0, 12), kRadius)
{
    setObjectName(QStringLiteral("wsPopupOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    // Read before the frame exists, while the focus is still on the page below.
    _previousFocus = QApplication::focusWidget();
    _frame = new WsPopupFrame(content, title, options.iconName, this, options.iconColor);
    _frame->closeButton()->setVisible(options.closeButton);
    connect(_frame, &WsPopupFrame::closeRequested, this, &WsPopupOverlay::close);
    window->installEventFilter(this);
    // Panels sized to their content follow it when rows appear or disappear.
    _frame->installEventFilter(this);
    // The overlay is a raised child of the window sized to all of it, so it lies over the page and
    // takes the clicks aimed at it.
    setGeometry(window->rect());
    raise();
    show();
    // Focus goes into the panel: its first focusable widget, else the close button.
    QWidget *first = _frame->content()->nextInFocusChain();
    bool focused = false;
    // Walks the focus chain from the content onward, stopping once it leaves the content's subtree
    // or comes back to the content.
    for (QWidget *w = first; w && w != _frame->content() && _frame->content()->isAncestorOf(w);
         w = w->nextInFocusChain()) {
        if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::PopupFocusReason);
            focused = true;
            break;
        }
    }
    // Without a close button the overlay itself, which has strong focus, takes the focus so that
    // it still receives Escape.
    if (!focused) (options.closeButton ? static_cast<QWidget *>(_frame->closeButton()) : this)->setFocus(Qt::PopupFocusReason);
}

WsPopupOverlay::~WsPopupOverlay()
{
    // Deleted without close(), for example along with its window, it still emits closed exactly
    // once.
    if (!_closed) {
        _closed = true;
        Q_EMIT closed();
    }
}

void WsPopupOverlay::close()
{
    if (_closed) return;
    _closed = true;
    // Hiding a focused child would hand the focus to the next control of the window; the page
    // below decides where it goes instead.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
    hide();
    if (_previousFocus) _previousFocus->setFocus(Qt::PopupFocusReason);
    Q_EMIT closed();
    deleteLater();
}

QRect WsPopupOverlay::frameGeometryFor(const QSize &windowSize) const
{
    // Example with a 1366×900 window and default options: the inset area is 1310×844, width is
    // min(720, 1310) = 720, the height limit is min(844, int(900 × 0.85) = 765) = 765, and the
    // frame is centred. A window smaller than twice the inset clamps to zero.
    const QRect area = QRect(QPoint(0, 0), windowSize).adjusted(kInset, kInset, -kInset, -kInset);
    const int width = std::max(0, std::min(_options.maxWidth, area.width()));
    const int heightLimit = std::max(0, std::min(area.height(), int(windowSize.height() * _options.maxHeightFactor)));
    int height = heightLimit;
    if (_options.fitContent) {
        const QLayout *layout = _frame->layout();
        // With fitContent the frame takes its layout's natural height at that width, still capped
        // by the limit, so short content gives a short panel.
        const int natural = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                        : _frame->sizeHint().height();
        height = std::min(natural, heightLimit);
    }
    QRect geometry(0, 0, width, height);
    geometry.moveCenter(QRect(QPoint(0, 0), windowSize).center());
    return geometry;
}

void WsPopupOverlay::resizeEvent(QResizeEvent *)
{
    _frame->setGeometry(frameGeometryFor(size()));
}

bool WsPopupOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The filter only observes: it returns the base result, so the window and the frame still
    // handle their own events.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    if (watched == _frame && event->type() == QEvent::LayoutRequest && _options.fitContent) {
        _frame->setGeometry(frameGeometryFor(size()));
    }
    return QWidget::eventFilter(watched, event);
}

void WsPopupOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Dims the page, then draws the soft shadow under the frame's rectangle; the frame, being a
    // child, paints on top of it.
    painter.fillRect(rect(), QColor(0, 0, 0, 153));
    painter.setRenderHint(QPainter::Antialiasing);
    _shadow.paint(painter, _frame->geometry());
}

void WsPopupOverlay::mousePressEvent(QMouseEvent *event)
{
    // A press outside the frame is swallowed even when the pop-up is not dismissible; it is not
    // passed to the base handler.
    if (!_frame->geometry().contains(event->position().toPoint())) {
        if (_options.dismissible) close();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WsPopupOverlay::keyPressEvent(QKeyEvent *event)
{
    // Escape reaches here when the focused child leaves it unhandled; it is swallowed even when
    // the pop-up is not dismissible.
    if (event->key() == Qt::Key_Escape) {
        if (_options.dismissible) close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool WsPopupOverlay::focusNextPrevChild(bool next)
{
    // Keep Tab inside the panel: the page under the barrier is not reachable.
    QList<QWidget *> chain;
    for (QWidget *w = _frame->nextInFocusChain(); w && w != _frame; w = w->nextInFocusChain()) {
        if (_frame->isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            chain << w;
        }
    }
    // Returning true even with no candidate stops Qt from moving the focus out to the page.
    if (chain.isEmpty()) return true;
    int index = chain.indexOf(QApplication::focusWidget());
    // Example with three candidates: from index 2, Tab gives (2 + 1) % 3 = 0, and Shift+Tab from 0
    // gives (0 + 2) % 3 = 2. Focus outside the list starts at the first.
    index = index < 0 ? 0 : (index + (next ? 1 : chain.size() - 1)) % chain.size();
    chain.at(index)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QCoro::Task<> showWsPopup(QWidget *anchor, QWidget *content, QString title, WsPopupOptions options)
{
    // The overlay deletes itself in close(); title and options are copies held in the coroutine
    // frame across the wait.
    auto *overlay = new WsPopupOverlay(anchor->window(), content, title, options);
    co_await qCoro(overlay, &WsPopupOverlay::closed);
}

void closeWsPopupOf(QWidget *content)
{
    // Walks up from the content to the nearest overlay; content that is not inside a pop-up is
    // left alone.
    for (QWidget *w = content; w; w = w->parentWidget()) {
        if (auto *overlay = qobject_cast<WsPopupOverlay *>(w)) {
            overlay->close();
            return;
        }
    }
}

} // namespace qm
