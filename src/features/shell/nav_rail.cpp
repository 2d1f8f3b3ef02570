/*
 * Builds the vertical navigation rail and paints each of its items by hand. NavRail creates one
 * NavRailItem per entry of the static items() table, in order, so an item's index is both its
 * place in `_items` and the value sent by itemActivated. Each item paints a tinted pill behind its
 * icon, an optional badge, and a label of at most two lines. The label's line breaking is cached
 * by displayedLines and shared by sizeHint and paintEvent. retranslate sets the labels at start
 * and on each language change, then has the layout re-measure the items.
 */
#include "features/shell/nav_rail.h"

#include "providers/app_providers.h"
#include "theme/logo_tile.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

namespace qm {
namespace {

// Labels wrap at kItemWidth − 8 = 72 px.
constexpr int kRailWidth = 96;
constexpr int kItemWidth = 80;
constexpr int kIconSize = 24;

} // namespace

NavRailItem::NavRailItem(QString iconName, QWidget *parent) : QAbstractButton(parent), _iconName(std::move(iconName))
{
    setCursor(Qt::PointingHandCursor);
    // Tab focus only: a mouse click does not take focus, but the keyboard can reach the items.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void NavRailItem::setSelected(bool selected)
{
    // Same state means no repaint.
    if (_selected == selected) return;
    _selected = selected;
    update();
}

void NavRailItem::setBadge(const QString &text, bool alert)
{
    if (_badge == text && _badgeAlert == alert) return;
    _badge = text;
    _badgeAlert = alert;
    update();
}

QFont NavRailItem::labelFont() const
{
    // Bold text is wider than medium, so the cached line split is also keyed on the selection
    // state.
    return wsFont(11.5, _selected ? QFont::Bold : QFont::Medium);
}

QStringList NavRailItem::displayedLines() const
{
    // The cache is reused only for the same text and the same bold state. An empty cache is always
    // recomputed.
    if (_linesFor == text() && _linesBold == _selected && !_lines.isEmpty()) return _lines;
    const QFontMetrics fm(labelFont());
    const int width = kItemWidth - 8;
    // If the label fits in 72 px, it is used whole without a text layout.
    if (fm.horizontalAdvance(text()) <= width) {
        // Most labels fit on one line; no line breaking needed.
        _linesFor = text();
        _linesBold = _selected;
        _lines = QStringList{text()};
        return _lines;
    }
    // Breaks at word boundaries, or inside a word when one word alone is wider than 72 px.
    QTextLayout layout(text(), labelFont());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The first line keeps its wrapped text. At the second line, all remaining text is
        // collapsed to single spaces and elided to 72 px, and the loop stops. A label that would
        // need three lines shows line one and "line two line thr…".
        if (lines.size() == 1) {
            // The second line takes the rest of the text, cut with an ellipsis.
            lines << fm.elidedText(text().mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text().mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    _linesFor = text();
    _linesBold = _selected;
    _lines = lines;
    return lines;
}

QSize NavRailItem::sizeHint() const
{
    const QFontMetrics fm(labelFont());
    // The max keeps at least one line of height even if the layout produced none.
    const int lines = int(std::max<qsizetype>(1, displayedLines().size()));
    // Height is 4 top + 32 pill + 3 gap + label lines + 5. For example, a font height of 15 with
    // two lines gives 4 + 32 + 3 + 30 + 5 = 74.
    return {kItemWidth, 4 + 32 + 3 + fm.height() * lines + 5};
}

void NavRailItem::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NavRailItem::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void NavRailItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // A 56×32 pill centred horizontally, 4 px from the top, using the same 4 and 32 as sizeHint.
    const QRectF pill((width() - 56) / 2.0, 4, 56, 32);
    // The selected item gets a stronger tint than a hovered or focused one.
    if (_selected || _hovered || hasFocus()) {
        QPainterPath path;
        path.addRoundedRect(pill, 12, 12);
        painter.fillPath(path, _selected ? QColor(33, 150, 243, 36) : QColor(44, 62, 80, 16));
    }
    const QColor iconColor = _selected ? QColor(ws::primary) : QColor(ws::textSecondary);
    // One base icon name gives two drawings: "_filled" when selected, "_outlined" otherwise.
    const QString iconName = _iconName + (_selected ? QStringLiteral("_filled") : QStringLiteral("_outlined"));
    painter.drawPixmap(QPointF(pill.center().x() - kIconSize / 2.0, pill.center().y() - kIconSize / 2.0),
                       wsIconPixmap(iconName, kIconSize, iconColor, devicePixelRatioF()));

    if (!_badge.isEmpty()) {
        const QFont badgeFont = wsFont(9.5, QFont::Bold);
        const QFontMetricsF badgeMetrics(badgeFont);
        const qreal height = 16;
        // The badge is at least as wide as it is tall, so a short count is a circle. Longer text
        // grows into a pill with 4 px padding per side.
        const qreal width = std::max(height, badgeMetrics.horizontalAdvance(_badge) + 8);
        // The badge starts 4 px right of the pill's centre and 2 px above it, overlapping the
        // icon's upper right.
        const QRectF badge(pill.center().x() + 4, pill.top() - 2, width, height);
        QPainterPath path;
        path.addRoundedRect(badge, height / 2, height / 2);
        painter.fillPath(path, _badgeAlert ? QColor(ws::error) : QColor(ws::primary));
        painter.setFont(badgeFont);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, _badge);
    }

    painter.setFont(labelFont());
    painter.setPen(_selected ? QColor(ws::primaryDark) : QColor(ws::textSecondary));
    const QFontMetrics fm(labelFont());
    // Labels start 3 px under the pill, one font height per line, as sizeHint reserves.
    int y = int(pill.bottom()) + 3;
    for (const QString &line : displayedLines()) {
        painter.drawText(QRect(0, y, width(), fm.height()), Qt::AlignHCenter | Qt::AlignVCenter, line);
        y += fm.height();
    }
}

const QList<NavRail::ItemSpec> &NavRail::items()
{
    // The list order sets each item's index. The key is the translation key, and its part after
    // the first '.' names the item's object.
    static const QList<ItemSpec> list{
        {"nav.workstation", "dashboard"}, {"nav.products", "inventory_2"}, {"nav.queue", "publish"},
        {"nav.barcode", "qr_code_2"},     {"nav.stores", "store"},          {"nav.device", "developer_board"},
        {"nav.camera", "videocam"},       {"nav.settings", "settings"},     {"nav.about", "info"},
    };
    return list;
}

NavRail::NavRail(AppRegistry &registry, QWidget *parent)
    : WsCard(parent), _registry(registry)
{
    setObjectName(QStringLiteral("navRail"));
    // The card's shadow margins are added, so the visible rail is kRailWidth wide.
    setFixedWidth(kRailWidth + shadowRoom().left() + shadowRoom().right());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(shadowRoom());
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("navRailScroll"));
    // The content follows the viewport's width. Only vertical scrolling appears, when the items do
    // not fit in the height.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(_scroll);

    // Created without a parent; setWidget below hands it to the scroll area.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("navRailContent"));
    content->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 12, 0, 8);
    layout->setSpacing(2);

    auto *logo = new LogoTile(48, content);
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addSpacing(6);
    _productName = new QLabel(content);
    _productName->setObjectName(QStringLiteral("navRailProductName"));
    _productName->setFont(wsFont(14, QFont::Bold));
    _productName->setAlignment(Qt::AlignHCenter);
    layout->addWidget(_productName);
    _statusSlot = new QWidget(content);
    _statusSlot->setObjectName(QStringLiteral("navRailStatusSlot"));
    auto *statusLayout = new QVBoxLayout(_statusSlot);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_statusSlot);
    layout->addSpacing(10);

    for (int i = 0; i < items().size(); ++i) {
        const ItemSpec &entry = items().at(i);
        auto *item = new NavRailItem(QString::fromLatin1(entry.icon), content);
        item->setObjectName(QStringLiteral("navItem_") + QString::fromLatin1(entry.key).section(QLatin1Char('.'), 1));
        // `i` is captured by value, so each item emits its own index.
        connect(item, &QAbstractButton::clicked, this, [this, i] { Q_EMIT itemActivated(i); });
        _items << item;
        layout->addWidget(item, 0, Qt::AlignHCenter);
    }
    // The stretch pushes the footer to the bottom when there is spare height.
    layout->addStretch(1);

    _footerSlot = new QWidget(content);
    _footerSlot->setObjectName(QStringLiteral("navRailFooterSlot"));
    auto *footerLayout = new QVBoxLayout(_footerSlot);
    footerLayout->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(_footerSlot);

    _scroll->setWidget(content);
    // The first item is highlighted until the owner calls setSelectedIndex.
    _items.first()->setSelected(true);

    retranslate();
    _registry.listen(l10nProvider, this, [this] { retranslate(); });
}

void NavRail::retranslate()
{
    const L10n l10n = _registry.read(l10nProvider);
    _productName->setText(l10n.t(QStringLiteral("app.name")));
    for (int i = 0; i < _items.size(); ++i) {
        const QString label = l10n.t(QString::fromLatin1(items().at(i).key));
        _items[i]->setText(label);
        _items[i]->setToolTip(label);
        _items[i]->setAccessibleName(label);
        // A new label may wrap to a different number of lines, which changes the item's height.
        _items[i]->updateGeometry();
    }
}

void NavRail::setSelectedIndex(int index)
{
    // An index outside 0..8, such as -1, is stored but leaves no item highlighted.
    _selected = index;
    for (int i = 0; i < _items.size(); ++i) _items[i]->setSelected(i == index);
}

} // namespace qm
