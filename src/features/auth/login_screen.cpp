#include "features/auth/login_screen.h"

#include "providers/app_providers.h"
#include "theme/ws_panel.h"

#include <QGridLayout>

namespace qm {

LoginScreen::LoginScreen(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("LoginScreen"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QGridLayout(this);
    auto *card = new WsPanel(QString(), this);
    card->setFixedSize(440, 360);
    layout->addWidget(card, 0, 0, Qt::AlignCenter);
    const auto retranslate = [this, card] {
        card->setTitle(_registry.read(l10nProvider).t(QStringLiteral("auth.login_title")));
    };
    retranslate();
    _registry.listen(l10nProvider, this, retranslate);
}

} // namespace qm
