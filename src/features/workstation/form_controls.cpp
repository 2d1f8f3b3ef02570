#include "features/workstation/form_controls.h"

#include "features/stores/store_setup_panel.h"
#include "features/workstation/attribute_options.h"
#include "theme/elided_label.h"
#include "theme/flow_layout.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace qm {

namespace {

// The 18-pixel tick box: filled with a white tick when on, an empty outline when off.
QPixmap tickBox(bool checked, bool changeable, qreal dpr)
{
    QPixmap pixmap(QSize(18, 18) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = changeable ? QColor(ws::primary) : QColor(0xFF78909C);
    const QRectF box(1, 1, 16, 16);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawRoundedRect(box, 3, 3);
        QPen tick(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(tick);
        painter.drawPolyline(QPolygonF({QPointF(4.5, 9.2), QPointF(7.6, 12.2), QPointF(13.5, 5.8)}));
    } else {
        painter.setPen(QPen(QColor(0xFF9E9E9E), 1.6));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    return pixmap;
}

} // namespace

void SkuLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        focusNextChild();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

DescriptionEdit::DescriptionEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fitHeight(); });
    fitHeight();
}

void DescriptionEdit::fitHeight()
{
    const int line = fontMetrics().lineSpacing();
    const int lines = std::clamp(int(document()->size().height()), 3, 4);
    const int frame = 2 * frameWidth() + int(document()->documentMargin() * 2) + 4;
    setFixedHeight(lines * line + frame);
}

FileLine::FileLine(const LocalMedia &media, std::function<void(QString)> remove,
                   std::function<void(LocalMedia)> preview, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("wsFileLine"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 2, 2);
    layout->setSpacing(6);
    auto *icon = new QLabel(this);
    const bool video = media.type == QLatin1String("video");
    icon->setPixmap(wsIconPixmap(video ? QStringLiteral("videocam_outlined") : QStringLiteral("image_outlined"), 16,
                                 QColor(ws::textSecondary), devicePixelRatioF()));
    layout->addWidget(icon);
    const QString shown = media.remoteUrl.isEmpty() ? QFileInfo(media.localPath).fileName() : media.remoteUrl;
    auto *name = new ElidedLabel(shown, this);
    name->setObjectName(QStringLiteral("wsFileName"));
    QFont font = wsFont(13);
    font.setUnderline(true);
    name->setFont(font);
    name->setTextColor(QColor(ws::primaryDark));
    name->setCursor(Qt::PointingHandCursor);
    name->installEventFilter(this);
    layout->addWidget(name, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("wsFileRemove"));
    close->setAutoRaise(true);
    close->setIcon(wsIcon(QStringLiteral("close_outlined"), QColor(ws::textSecondary)));
    close->setIconSize(QSize(14, 14));
    close->setCursor(Qt::PointingHandCursor);
    layout->addWidget(close);
    const QString id = media.id;
    // The line goes away with the redraw the removal causes; let this click finish first.
    connect(close, &QToolButton::clicked, this, [remove, id] {
        if (remove) QTimer::singleShot(0, [remove, id] { remove(id); });
    });
    _preview = std::move(preview);
    _media = media;
    _name = name;
}


bool FileLine::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _name && event->type() == QEvent::MouseButtonRelease && _preview) {
        const auto preview = _preview;
        const LocalMedia media = _media;
        QTimer::singleShot(0, [preview, media] { preview(media); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}


// ---- AttrDropdown -------------------------------------------------------------------------------

AttrDropdown::AttrDropdown(QWidget *parent) : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    view()->setTextElideMode(Qt::ElideRight);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < _choices.size()) Q_EMIT chosen(_choices.at(index));
    });
}

void AttrDropdown::showChoices(const QStringList &options, const QString &current, const QString &placeholder)
{
    const QStringList next = AttributeOptions::choicesFor(options, current);
    if (next != _choices || placeholder != _placeholder) {
        const QSignalBlocker block(this);
        clear();
        for (const QString &choice : next) addItem(choice.isEmpty() ? placeholder : choice);
        _choices = next;
        _placeholder = placeholder;
    }
    const int index = int(_choices.indexOf(current));
    if (index != currentIndex()) {
        const QSignalBlocker block(this);
        setCurrentIndex(std::max(index, 0));
    }
}

QString AttrDropdown::currentChoice() const
{
    return _choices.value(currentIndex());
}

// ---- MediaCheck -----------------------------------------------------------------------------------

MediaCheck::MediaCheck(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    _box = new QLabel(this);
    _box->setFixedSize(18, 18);
    _label = new QLabel(this);
    _label->setFont(wsFont(13));
    _label->setTextFormat(Qt::RichText);
    layout->addWidget(_box);
    layout->addWidget(_label);
    setCursor(Qt::PointingHandCursor);
}

void MediaCheck::present(const QString &label, bool checked, bool required, std::function<void(bool)> onChange)
{
    _checked = checked;
    _onChange = std::move(onChange);
    QString html = label.toHtmlEscaped();
    if (required) html += QStringLiteral("<span style=\"color:#F44336\"> *</span>");
    _label->setText(html);
    _label->setProperty("plainText", label);
    _box->setPixmap(tickBox(checked, bool(_onChange), devicePixelRatioF()));
    setCursor(_onChange ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QString MediaCheck::label() const
{
    return _label->property("plainText").toString();
}

void MediaCheck::toggle()
{
    if (_onChange) _onChange(!_checked);
}

void MediaCheck::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle();
    QWidget::mouseReleaseEvent(event);
}

void MediaCheck::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && _onChange) {
        toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- StoreChoice ----------------------------------------------------------------------------------

StoreChoice::StoreChoice(QWidget *parent) : QWidget(parent)
{
    _layout = new FlowLayout(this, 12);
    _layout->setContentsMargins(0, 4, 0, 4);
    _none = new QLabel(this);
    _none->setObjectName(QStringLiteral("wsStoreNone"));
    _none->setFont(wsFont(13));
    _layout->addWidget(_none);
}

void StoreChoice::present(const QList<StoreConnection> &stores, const QStringList &chosen, const QString &none)
{
    _chosen = chosen;
    _none->setText(none);
    _none->setVisible(stores.isEmpty());
    if (stores != _stores) {
        for (MediaCheck *check : std::as_const(_checks)) delete check;
        _checks.clear();
        _stores = stores;
        for (const StoreConnection &store : stores) {
            auto *check = new MediaCheck(this);
            check->setObjectName(QStringLiteral("wsStore_") + store.id);
            check->setFocusPolicy(Qt::StrongFocus);
            _layout->addWidget(check);
            _checks << check;
        }
    }
    for (qsizetype i = 0; i < _stores.size(); ++i) {
        const QString id = _stores.at(i).id;
        QPointer<StoreChoice> self(this);
        _checks.at(i)->present(StoreSetupPanel::choiceLabel(_stores.at(i)), chosen.contains(id), false, [self, id](bool on) {
            if (self) self->toggle(id, on);
        });
    }
}

MediaCheck *StoreChoice::checkFor(const QString &storeId) const
{
    for (qsizetype i = 0; i < _stores.size(); ++i) {
        if (_stores.at(i).id == storeId) return _checks.at(i);
    }
    return nullptr;
}

void StoreChoice::toggle(const QString &storeId, bool on)
{
    QStringList next = _chosen;
    next.removeAll(storeId);
    if (on) next << storeId;
    Q_EMIT chosenChanged(next);
}

} // namespace qm
