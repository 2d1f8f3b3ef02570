#include "features/settings/about_panel.h"

#include "core/app_config.h"
#include "providers/app_providers.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"
#include "theme/ws_popup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qm {

AboutPanel::AboutPanel(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("AboutPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(14);

    auto *head = new QHBoxLayout;
    head->setSpacing(14);
    auto *logo = new QLabel(this);
    logo->setPixmap(wsIconPixmap(QStringLiteral("storefront_filled"), 44, QColor(ws::backdropEnd), devicePixelRatioF()));
    head->addWidget(logo, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    _name = new QLabel(this);
    _name->setObjectName(QStringLiteral("aboutName"));
    _name->setFont(wsFont(22, QFont::Bold));
    _version = new QLabel(this);
    _version->setObjectName(QStringLiteral("aboutVersion"));
    _version->setProperty("wsSecondary", true);
    _version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles->addWidget(_name);
    titles->addWidget(_version);
    head->addLayout(titles, 1);
    layout->addLayout(head);

    _description = new QLabel(this);
    _description->setObjectName(QStringLiteral("aboutDescription"));
    _description->setWordWrap(true);
    _description->setFont(wsFont(14));
    layout->addWidget(_description);

    retranslate();
    _registry.listen(l10nProvider, this, [this] { retranslate(); });
}

void AboutPanel::retranslate()
{
    const L10n l10n = _registry.read(l10nProvider);
    _name->setText(l10n.t(QStringLiteral("app.name")));
    _version->setText(l10n.t(QStringLiteral("about.version"), {{QStringLiteral("version"), AppConfig::version()}}));
    _description->setText(l10n.t(QStringLiteral("about.description")));
}

QCoro::Task<> showAboutPopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    co_await showWsPopup(anchor, new AboutPanel(registry), l10n.t(QStringLiteral("about.title")),
                         {.iconName = QStringLiteral("info_outlined"), .maxWidth = 480, .fitContent = true});
}

} // namespace qm
