/*
 * Small widgets for the product form. SkuLineEdit turns Enter into a focus move, and
 * DescriptionEdit resizes itself to three or four lines as its text changes. FileLine shows one
 * attached file and hands preview and removal to callbacks on a later event-loop turn.
 * AttrDropdown keeps its own list of choices beside the displayed rows, so what it reports and
 * selects is the stored choice, not the shown text.
 */
#include "features/workstation/form_controls.h"

#include "features/workstation/attribute_options.h"
#include "theme/elided_label.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace qm {

// Return and Enter never reach QLineEdit, so returnPressed is not emitted; focusNextChild moves to
// the next widget in the tab chain. Every other key is handled normally.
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
    // Tab moves the focus instead of inserting a tab character. The first fitHeight call sizes the
    // empty box before any text arrives.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fitHeight(); });
    fitHeight();
}

void DescriptionEdit::fitHeight()
{
    const int line = fontMetrics().lineSpacing();
    // For a QPlainTextEdit the document layout gives its height in lines, not pixels. One line of
    // text gives 3 and six lines give 4; past four lines the box stops growing and scrolls.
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
    // A file with a remote address shows that address; otherwise the local file name, without its
    // folder.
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
    // A release on the name opens the preview. The callback and media are copied into the queued
    // call, so it still has them if this line is deleted before it runs; returning true keeps the
    // release from the label.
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
    // Maps the activated row through _choices, so the empty choice reports "" rather than the
    // placeholder text it displays. An out-of-range index reports nothing.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < _choices.size()) Q_EMIT chosen(_choices.at(index));
    });
}

// Rebuilds the rows only when the choice list or the placeholder changed, with signals blocked. It
// then selects current; a text not in the list gives indexOf -1, which selects row 0.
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
    // value returns an empty string when nothing is selected (index -1).
    return _choices.value(currentIndex());
}

} // namespace qm
