#pragma once

#include "features/shell/titled_page.h"

#include <QStyledItemDelegate>

#include <memory>

class QLabel;
class QListView;
class QStackedWidget;

namespace qm {

class PublishQueue;
class QueueModel;
class WsActionButton;

// Paints one job: its state colour, the product, the store, the state line and, while it uploads,
// a progress bar.
class QueueRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The publish queue ("/queue"): every open job and those finished since the program started, with
// Retry now, Cancel and Open product for the current one. Enter opens the product.
class QueueScreen : public TitledPage {
    Q_OBJECT
public:
    // Without a queue, the program's own (publishQueueProvider).
    explicit QueueScreen(AppRegistry &registry, std::shared_ptr<PublishQueue> queue = nullptr, QWidget *parent = nullptr);

    QueueModel *model() const { return _model; }
    QListView *list() const { return _list; }
    QLabel *summaryLabel() const { return _summary; }
    WsActionButton *retryButton() const { return _retry; }
    WsActionButton *cancelButton() const { return _cancel; }
    WsActionButton *openButton() const { return _open; }

    void retryCurrent();
    void cancelCurrent();
    void openCurrent();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void redraw();
    QString currentJobId() const;

    std::shared_ptr<PublishQueue> _queue;
    QueueModel *_model;
    QLabel *_summary;
    QStackedWidget *_area;
    QLabel *_empty;
    QListView *_list;
    WsActionButton *_retry;
    WsActionButton *_cancel;
    WsActionButton *_open;
};

} // namespace qm
