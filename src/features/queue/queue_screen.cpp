/*
 * Builds the Queue page: a summary line, a job list drawn by a custom delegate that shares a
 * stacked area with an empty-state label, and Retry now, Cancel and Open product buttons. Data
 * flows one way. PublishQueue::changed calls follow, which syncs the model and then calls redraw;
 * redraw refreshes the texts, picks the list or the empty label, and enables the buttons from the
 * current row. Buttons, double-click and keys all go through the *Current methods, which check the
 * entry's state again before they act on the queue.
 */
#include "features/queue/queue_screen.h"

#include "app/router.h"
#include "features/queue/queue_model.h"
#include "features/queue/queue_texts.h"
#include "providers/app_providers.h"
#include "services/publish_queue.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_panel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qm {

namespace {

// One height for every row. It matches setUniformItemSizes on the list, and paint fits the title
// at 8, the state line below it and the progress track at 40 within it.
constexpr int kRowHeight = 64;

// Gives the dot colour for each job state; the final return covers a value outside the enum.
QColor stateColor(JobState state)
{
    switch (state) {
    case JobState::waiting: return QColor(0xFF9E9E9E);
    case JobState::running: return QColor(ws::primary);
    case JobState::retrying: return QColor(ws::secondary);
    case JobState::attention: return QColor(ws::error);
    case JobState::done: return QColor(ws::success);
    case JobState::cancelled: return QColor(0xFFBDBDBD);
    }
    return QColor(0xFF9E9E9E);
}

} // namespace

// ---- QueueRowDelegate ---------------------------------------------------------------------------

QSize QueueRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The width follows the view; only the height is fixed.
    return QSize(option.rect.width(), kRowHeight);
}

void QueueRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    // The list allows a single selection, so the selected row is the current one.
    const bool current = option.state & QStyle::State_Selected;
    if (current) painter->fillRect(row, QColor(33, 150, 243, 28));
    // The outline is drawn only when the list also has focus, so keyboard users see where they
    // are.
    if (current && (option.state & QStyle::State_HasFocus)) {
        painter->setPen(QPen(QColor(ws::primary), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(row).adjusted(1, 1, -1, -1));
    }
    painter->setPen(QColor(ws::outline));
    painter->drawLine(row.bottomLeft(), row.bottomRight());

    // StateRole carries the state as an int, so it is cast back here.
    const auto state = JobState(index.data(QueueModel::StateRole).toInt());
    const QColor color = stateColor(state);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    // A 12-pixel dot, centred vertically and 14 pixels in from the left; the text starts at 40,
    // clear of it.
    painter->drawEllipse(QRectF(row.left() + 14, row.center().y() - 6, 12, 12));

    const int left = row.left() + 40;
    // The store column takes a quarter of the row, capped at 260: an 800-wide row gives 200, a
    // 1200-wide row gives 260.
    const int storeWidth = std::min(260, row.width() / 4);
    const int right = row.right() - 12;
    painter->setPen(QColor(ws::text));
    painter->setFont(wsFont(15, QFont::DemiBold));
    // The title gets the rest of the width after the store column and a 12-pixel gap.
    const QRect titleBox(left, row.top() + 8, right - left - storeWidth - 12, 22);
    painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, titleBox.width()));
    painter->setFont(wsFont(13, QFont::Medium));
    painter->setPen(QColor(ws::textSecondary));
    const QRect storeBox(right - storeWidth, row.top() + 8, storeWidth, 22);
    // Store labels are elided on the left, so their end stays readable.
    painter->drawText(storeBox, Qt::AlignRight | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(QueueModel::StoreLabelRole).toString(), Qt::ElideLeft,
                                                        storeBox.width()));

    // This is -1 unless the job is running with known progress (see ProgressRole), which decides
    // whether the bar gets a fill.
    const double progress = index.data(QueueModel::ProgressRole).toDouble();
    int lineRight = right;
    if (state == JobState::running) {
        // A bar when the progress is known, an empty track while the first bytes are on their way.
        const QRectF track(right - 160, row.top() + 40, 160, 6);
        // While the job runs, the state line stops 12 pixels before the 160-wide track, so the
        // text never runs under it.
        lineRight = int(track.left()) - 12;
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xFFE3F2FD));
        painter->drawRoundedRect(track, 3, 3);
        if (progress >= 0) {
            painter->setBrush(color);
            // The fill is clamped to 0..1, so the bar never reaches past its track.
            painter->drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * std::clamp(progress, 0.0, 1.0), track.height())), 3, 3);
        }
    }
    painter->setFont(wsFont(13));
    // For a job needing attention, the state line carries the store's error and is drawn in the
    // error colour.
    painter->setPen(state == JobState::attention ? QColor(ws::error) : QColor(ws::text));
    const QRect lineBox(left, titleBox.bottom() + 4, lineRight - left, 20);
    painter->drawText(lineBox, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(QueueModel::StateLineRole).toString(), Qt::ElideRight,
                                                        lineBox.width()));
    // Undoes the pen, brush, font and hint changes, so the next row starts from the view's own
    // painter settings.
    painter->restore();
}

// ---- QueueScreen --------------------------------------------------------------------------------

QueueScreen::QueueScreen(AppRegistry &registry, std::shared_ptr<PublishQueue> queue, QWidget *parent)
    : TitledPage(registry, QStringLiteral("queue.title"), parent),
      _queue(queue ? std::move(queue) : registry.read(publishQueueProvider)),
      _model(new QueueModel(this))
{
    setObjectName(QStringLiteral("QueueScreen"));
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);

    _summary = new QLabel(body);
    _summary->setObjectName(QStringLiteral("queueSummary"));
    _summary->setFont(wsFont(14, QFont::Medium));
    layout->addWidget(_summary);

    _area = new QStackedWidget(body);
    // The stack holds the empty label and the list; redraw chooses which of them shows.
    _empty = new QLabel(_area);
    _empty->setObjectName(QStringLiteral("queueEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setFont(wsFont(15));
    _empty->setStyleSheet(QStringLiteral("color:#6C757D;"));
    _list = new QListView(_area);
    _list->setObjectName(QStringLiteral("queueList"));
    _list->setModel(_model);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Every row has the same height (see sizeHint), so the view can lay out hundreds of rows
    // without asking each one.
    _list->setUniformItemSizes(true);
    // The delegate's parent is the list, so it is deleted together with the list.
    _list->setItemDelegate(new QueueRowDelegate(_list));
    // Enter, Delete and R reach eventFilter before the list itself handles them.
    _list->installEventFilter(this);
    connect(_list, &QListView::doubleClicked, this, [this] { openCurrent(); });
    _area->addWidget(_empty);
    _area->addWidget(_list);
    layout->addWidget(_area, 1);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch(1);
    _retry = new WsActionButton(QString(), WsActionTone::blue, body);
    _retry->setObjectName(QStringLiteral("queueRetryNow"));
    _retry->setIconName(QStringLiteral("refresh_outlined"));
    _retry->setAction([this] { retryCurrent(); });
    _cancel = new WsActionButton(QString(), WsActionTone::ghost, body);
    _cancel->setObjectName(QStringLiteral("queueCancel"));
    _cancel->setAction([this] { cancelCurrent(); });
    _open = new WsActionButton(QString(), WsActionTone::tonal, body);
    _open->setObjectName(QStringLiteral("queueOpenProduct"));
    _open->setIconName(QStringLiteral("open_in_new_outlined"));
    _open->setAction([this] { openCurrent(); });
    // Added in the order Cancel, Open, Retry and pushed to the right by the stretch; strong focus
    // lets Tab reach each one.
    for (WsActionButton *button : {_cancel, _open, _retry}) {
        button->setFocusPolicy(Qt::StrongFocus);
        actions->addWidget(button);
    }
    layout->addLayout(actions);
    mainPanel()->setBody(body);

    // The selection model exists only after setModel, so this connect must come after it. Moving
    // the current row re-evaluates the buttons.
    connect(_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { redraw(); });
    connect(_queue.get(), &PublishQueue::changed, this, [this] { follow(); });
    // A language change rebuilds the row texts in the model as well as the page's own labels.
    _registry.listen(l10nProvider, this, [this] {
        _model->setL10n(_registry.read(l10nProvider));
        redraw();
    });
    // Neither signal fires for the state that already exists, so the first L10n and the first
    // follow run here by hand.
    _model->setL10n(_registry.read(l10nProvider));
    follow();
    setFocusProxy(_list);
}

void QueueScreen::follow()
{
    _model->sync(_queue->entries());
    // The first jobs of an empty page get a current row, so the actions work from the keyboard.
    if (!_list->currentIndex().isValid() && _model->rowCount() > 0) _list->setCurrentIndex(_model->index(0));
    // Runs after sync, so the counts, the empty view and the button states reflect the new rows.
    redraw();
}

void QueueScreen::redraw()
{
    // Read on every call, so the texts follow the language in use now.
    const L10n l10n = _registry.read(l10nProvider);
    const QueueSummary summary = _queue->summary();
    _summary->setText(l10n.t(QStringLiteral("queue.summary"),
                             {{QStringLiteral("waiting"), QString::number(summary.waiting)},
                              {QStringLiteral("running"), QString::number(summary.running)},
                              {QStringLiteral("attention"), QString::number(summary.attention)},
                              {QStringLiteral("done"), QString::number(summary.doneThisRun)}}));
    _empty->setText(l10n.t(QStringLiteral("queue.empty")));
    // The empty label replaces the list whenever the model has no rows.
    _area->setCurrentWidget(_model->rowCount() > 0 ? static_cast<QWidget *>(_list) : _empty);
    _retry->setText(l10n.t(QStringLiteral("queue.retry_now")));
    _cancel->setText(l10n.t(QStringLiteral("queue.cancel")));
    _open->setText(l10n.t(QStringLiteral("queue.open_product")));

    // With no current row the entry is null, and all three buttons are disabled.
    const QueueEntry *entry = _model->entryAt(_list->currentIndex().row());
    _retry->setEnabled(entry && QueueText::canRetryNow(entry->job.state));
    _cancel->setEnabled(entry && QueueText::canCancel(*entry));
    _open->setEnabled(entry != nullptr);
}

QString QueueScreen::currentJobId() const
{
    const QueueEntry *entry = _model->entryAt(_list->currentIndex().row());
    // Gives an empty string when no row is current.
    return entry ? entry->job.id : QString();
}

void QueueScreen::retryCurrent()
{
    const QueueEntry *entry = _model->entryAt(_list->currentIndex().row());
    // The R key arrives here whatever the button's enabled state, so the retry rule is checked
    // again.
    if (entry && QueueText::canRetryNow(entry->job.state)) _queue->retryNow(entry->job.id);
}

void QueueScreen::cancelCurrent()
{
    const QueueEntry *entry = _model->entryAt(_list->currentIndex().row());
    // As with retry: Delete reaches this whatever the Cancel button shows.
    if (entry && QueueText::canCancel(*entry)) _queue->cancel(entry->job.id);
}

void QueueScreen::openCurrent()
{
    const QueueEntry *entry = _model->entryAt(_list->currentIndex().row());
    if (!entry) return;
    // The router replaces this page; take the id first.
    const QString productId = entry->job.productId;
    _registry.read(routerProvider)->go(QStringLiteral("/products/") + productId);
}

bool QueueScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses on the list itself are handled; everything else goes to TitledPage.
    if (watched == _list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            openCurrent();
            // Returning true keeps the list from handling the key as well.
            return true;
        }
        if (key->key() == Qt::Key_Delete) {
            cancelCurrent();
            return true;
        }
        // Only plain R. R with any modifier still reaches the list and the widgets above it.
        if (key->key() == Qt::Key_R && key->modifiers() == Qt::NoModifier) {
            retryCurrent();
            return true;
        }
    }
    return TitledPage::eventFilter(watched, event);
}

} // namespace qm
