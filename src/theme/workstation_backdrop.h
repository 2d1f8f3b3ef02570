#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace qm {

// The full-window blue-to-purple gradient under every page.
class WorkstationBackdrop : public QWidget {
    Q_OBJECT
public:
    explicit WorkstationBackdrop(QWidget *parent = nullptr);

    // Shows `page` over the gradient (an empty box when null); the previous page is deleted.
    void setPage(QWidget *page);
    QWidget *page() const { return _page; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStackedLayout *_stack;
    QWidget *_empty;
    QPointer<QWidget> _page;
};

} // namespace qm
