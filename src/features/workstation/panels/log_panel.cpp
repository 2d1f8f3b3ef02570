/*
 * Builds the log panel. A dark rounded box holds a list view over an AppLogModel, and a delegate
 * paints each entry line by line in a monospace font, in the entry's level colour. Clear and
 * Export text buttons sit in the panel header. The title and button texts come from the
 * localisation provider and are set again on every language change. Export writes the log's CSV,
 * plus the cycle clock's item times beside it when there are any, and records each step in the log
 * itself.
 */
#include "features/workstation/panels/log_panel.h"

#include "core/async.h"
#include "features/workstation/panels/log_model.h"
#include "providers/app_providers.h"
#include "theme/ws_snack_bar.h"

#include <QFontDatabase>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace qm {
namespace {

// Extra pixels below each entry, so neighbouring entries do not touch.
constexpr int kLineGap = 2;
// Each text line gets 1.35 times the font height; sizeHint and paint both use this, so painted
// lines fill exactly the row that was reserved.
constexpr double kLineHeight = 1.35;

QFont logFont()
{
    QFont font(QStringLiteral("Consolas"));
    font.setStyleHint(QFont::Monospace);
    // Consolas comes first; the platform's fixed-width font is used when Consolas is absent.
    font.setFamilies({QStringLiteral("Consolas"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    // 12 × 0.75 gives a 9-point font.
    font.setPointSizeF(12 * 0.75);
    return font;
}

// Paints one log entry (possibly several text lines) in its level's colour.
class LogLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QFontMetrics fm(logFont());
        const QString text = index.data().toString();
        // Newlines plus one matches the pieces split yields below. For "a\nb" with font height 14
        // this gives 2 × int(14 × 1.35) + 2 = 2 × 18 + 2 = 38 pixels.
        const int lines = int(text.count(QLatin1Char('\n'))) + 1;
        int width = 0;
        for (const auto &line : text.split(QLatin1Char('\n'))) width = std::max(width, fm.horizontalAdvance(line));
        // The 8 extra pixels cover the 4-pixel left inset used in paint and leave 4 pixels of
        // slack on the right.
        return {width + 8, int(fm.height() * kLineHeight) * lines + kLineGap};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Save and restore keep this font and pen from leaking into other items painted with the
        // same painter.
        painter->save();
        painter->setFont(logFont());
        // The colour comes from the model's ForegroundRole, so error entries stand out from the
        // rest.
        painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
        const QFontMetrics fm(logFont());
        const int lineHeight = int(fm.height() * kLineHeight);
        int y = option.rect.top();
        for (const auto &line : index.data().toString().split(QLatin1Char('\n'))) {
            // Each line sits in its own band, lineHeight tall, vertically centred and inset 4
            // pixels from the left.
            painter->drawText(QRect(option.rect.left() + 4, y, option.rect.width() - 4, lineHeight),
                              Qt::AlignLeft | Qt::AlignVCenter, line);
            y += lineHeight;
        }
        painter->restore();
    }
};

} // namespace

LogPanel::LogPanel(AppRegistry &registry, QWidget *parent)
    : WsPanel(QString(), parent), _registry(registry), _log(registry.read(appLogProvider))
{
    setObjectName(QStringLiteral("LogPanel"));
    setFill(true);

    _clear = new QPushButton(this);
    _clear->setObjectName(QStringLiteral("logClear"));
    _clear->setProperty("wsTextButton", true);
    _clear->setCursor(Qt::PointingHandCursor);
    connect(_clear, &QPushButton::clicked, this, &LogPanel::clearLog);
    // Both buttons go into the panel header's action area, not into the body.
    addAction(_clear);
    _export = new QPushButton(this);
    _export->setObjectName(QStringLiteral("logExport"));
    _export->setProperty("wsTextButton", true);
    _export->setCursor(Qt::PointingHandCursor);
    connect(_export, &QPushButton::clicked, this, &LogPanel::exportLog);
    addAction(_export);

    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("logBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#logBox { background: #1E1B2E; border-radius: 10px; }"));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    // The model is parented to the panel and watches the same service the buttons act on.
    _model = new AppLogModel(_log, this);
    _list = new QListView(box);
    _list->setObjectName(QStringLiteral("logList"));
    _list->setModel(_model);
    _list->setItemDelegate(new LogLineDelegate(_list));
    _list->setFrameShape(QFrame::NoFrame);
    // The list is display-only: it has no selection and takes no keyboard focus.
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setFocusPolicy(Qt::NoFocus);
    _list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    _list->viewport()->setAutoFillBackground(false);
    boxLayout->addWidget(_list);
    setBody(box);

    // Texts are set once now and then again each time the localisation provider changes.
    retranslate();
    _registry.listen(l10nProvider, this, [this] { retranslate(); });
}

void LogPanel::retranslate()
{
    const L10n l10n = _registry.read(l10nProvider);
    setTitle(l10n.t(QStringLiteral("ws.log")));
    _clear->setText(l10n.t(QStringLiteral("log.clear")));
    _export->setText(l10n.t(QStringLiteral("log.export")));
}

void LogPanel::clearLog()
{
    _log->clear();
    // Never shown empty right after clearing.
    _log->info(_registry.read(l10nProvider).t(QStringLiteral("log.cleared")));
}

void LogPanel::exportLog()
{
    const L10n l10n = _registry.read(l10nProvider);
    try {
        // exportCsv may throw. Any exception from here on, including from the item-time export,
        // becomes a single error entry and no snack bar is shown.
        const QString path = _log->exportCsv();
        _log->info(l10n.t(QStringLiteral("log.exported"), {{QStringLiteral("path"), path}}));
        // The per-item times go in a file of their own beside it, so the log's columns stay as
        // its readers know them.
        const std::shared_ptr<CycleClock> cycle = _registry.read(cycleClockProvider);
        // Item times are written only when the cycle clock holds rows; otherwise no second file is
        // made.
        if (!cycle->rows().isEmpty()) {
            const QString items = cycle->exportNextTo(path);
            _log->info(l10n.t(QStringLiteral("log.item_times_exported"), {{QStringLiteral("path"), items}}));
        }
        showSnackBar(this, l10n.t(QStringLiteral("log.export_snack"), {{QStringLiteral("path"), path}}));
    } catch (...) {
        _log->error(l10n.t(QStringLiteral("log.export_failed"),
                           {{QStringLiteral("error"), describeException(std::current_exception())}}));
    }
}

} // namespace qm
