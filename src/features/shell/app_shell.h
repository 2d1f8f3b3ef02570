#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QStackedLayout;

namespace qm {

class AppRegistry;
class NavRail;
class PublishQueue;
class Router;

// The navigation shell: the current page, with the rail on the right-hand side.
class AppShell : public QWidget {
    Q_OBJECT
public:
    explicit AppShell(AppRegistry &registry, QWidget *parent = nullptr);

    // Shows `page` (owned from now on) in place of the previous one, which is deleted.
    void setPage(QWidget *page);
    QWidget *page() const { return _page; }
    NavRail *rail() const { return _rail; }
    // The rail item of the Queue page, which carries the queue's badge.
    static constexpr int kQueueItem = 2;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void syncSelection();
    void activate(int index);
    void showQueueBadge();

    AppRegistry &_registry;
    std::shared_ptr<Router> _router;
    std::shared_ptr<PublishQueue> _queue;
    NavRail *_rail;
    QStackedLayout *_pageStack;
    QPointer<QWidget> _page;
    // Once per shell instance: a new shell (after signing in again) checks again.
    bool _updateCheckScheduled = false;
};

} // namespace qm
