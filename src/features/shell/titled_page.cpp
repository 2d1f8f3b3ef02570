/*
 * Builds a page whose single row holds a panel stretched to fill it, with an empty body. The
 * panel's title follows the current language.
 */
#include "features/shell/titled_page.h"

#include "providers/app_providers.h"
#include "theme/ws_panel.h"

#include <QHBoxLayout>

namespace qm {

TitledPage::TitledPage(AppRegistry &registry, QString titleKey, QWidget *parent)
    : QWidget(parent), _registry(registry), _titleKey(std::move(titleKey))
{
    setAttribute(Qt::WA_TranslucentBackground);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(4);
    _panel = new WsPanel(QString(), this);
    _panel->setObjectName(QStringLiteral("pagePanel"));
    _panel->setFill(true);
    _panel->setBody(new QWidget);
    _row->addWidget(_panel, 1);

    const auto retranslate = [this] { _panel->setTitle(_registry.read(l10nProvider).t(_titleKey)); };
    // Run once here so the panel has its title before any language change.
    retranslate();
    _registry.listen(l10nProvider, this, retranslate);
}

} // namespace qm
