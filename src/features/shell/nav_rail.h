#pragma once

#include "theme/ws_card.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace qm {

class AppRegistry;

// One navigation item: an icon with its label under it.
class NavRailItem : public QAbstractButton {
    Q_OBJECT
public:
    NavRailItem(QString iconName, QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    // A count over the icon; empty hides it. `alert` paints it in the error colour.
    void setBadge(const QString &text, bool alert);
    QString badgeText() const { return _badge; }
    bool badgeAlert() const { return _badgeAlert; }
    // The label as drawn: at most two lines, cut with an ellipsis.
    QStringList displayedLines() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QFont labelFont() const;

    QString _iconName;
    // Line breaking is costly and asked for on every layout pass; keep the last result.
    mutable QString _linesFor;
    mutable bool _linesBold = false;
    mutable QStringList _lines;
    bool _selected = false;
    bool _hovered = false;
    QString _badge;
    bool _badgeAlert = false;
};

// The rail of the shell: logo and product name, the nine items, and the account footer.
class NavRail : public WsCard {
    Q_OBJECT
public:
    struct ItemSpec {
        const char *key;
        const char *icon;
    };
    static const QList<ItemSpec> &items();

    explicit NavRail(AppRegistry &registry, QWidget *parent = nullptr);

    void setSelectedIndex(int index);
    int selectedIndex() const { return _selected; }
    NavRailItem *item(int index) const { return _items.value(index); }
    // Room under the product name for the scale status lamp.
    QWidget *statusSlot() const { return _statusSlot; }
    // Room at the bottom for the signed-in account.
    QWidget *footerSlot() const { return _footerSlot; }

Q_SIGNALS:
    void itemActivated(int index);

private:
    void retranslate();

    AppRegistry &_registry;
    QList<NavRailItem *> _items;
    QLabel *_productName;
    QWidget *_statusSlot;
    QWidget *_footerSlot;
    QScrollArea *_scroll;
    int _selected = 0;
};

} // namespace qm
