/*
 * Shows the signed-in account's e-mail and a sign-out button at the foot of the rail. Both are
 * redrawn by refresh, once at construction and again whenever the auth user or the language
 * provider changes. A click starts a detached coroutine that logs out through the auth service and
 * then invalidates the auth user provider so it is read again.
 */
#include "features/auth/account_footer.h"

#include "core/async.h"
#include "providers/app_providers.h"
#include "services/auth_service.h"
#include "theme/elided_label.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace qm {
namespace {

// After the await it touches only the registry, never the footer widget.
QCoro::Task<> signOutAndRefresh(AppRegistry *registry)
{
    co_await registry->read(authServiceProvider)->logout();
    // The guard takes the operator to the sign-in page.
    registry->invalidate(authUserProvider);
}

} // namespace

AccountFooter::AccountFooter(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("accountFooter"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(4);
    _email = new ElidedLabel(QString(), this);
    _email->setObjectName(QStringLiteral("accountEmail"));
    _email->setFont(wsFont(11));
    _email->setTextColor(QColor(ws::textSecondary));
    _email->setAlignment(Qt::AlignCenter);
    // An ignored horizontal policy lets the label get narrower than its text, so a long address
    // does not widen the rail.
    _email->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(_email);
    _signOut = new QToolButton(this);
    _signOut->setObjectName(QStringLiteral("accountSignOut"));
    _signOut->setIcon(wsIcon(QStringLiteral("logout_outlined"), QColor(ws::textSecondary)));
    _signOut->setIconSize(QSize(22, 22));
    _signOut->setCursor(Qt::PointingHandCursor);
    connect(_signOut, &QToolButton::clicked, this, &AccountFooter::signOut);
    layout->addWidget(_signOut, 0, Qt::AlignHCenter);

    // Filled now for the current state; the two listeners repeat it on each change.
    refresh();
    _registry.listen(authUserProvider, this, [this] { refresh(); });
    _registry.listen(l10nProvider, this, [this] { refresh(); });
}

QString AccountFooter::shownEmail() const
{
    return _email->text();
}

void AccountFooter::refresh()
{
    const auto user = _registry.read(authUserProvider);
    // Signed in only when the provider holds a value and that value holds a user; loading, an
    // error or an empty optional all show a blank e-mail.
    const bool signedIn = user.hasValue() && user.value().has_value();
    _email->setText(signedIn ? user.value()->email : QString());
    // The tooltip carries the full address, which the label may cut short.
    _email->setToolTip(_email->text());
    _signOut->setToolTip(_registry.read(l10nProvider).t(QStringLiteral("nav.logout")));
}

void AccountFooter::signOut()
{
    // The click returns at once; the string names the task for runDetached.
    runDetached(signOutAndRefresh(&_registry), QStringLiteral("sign-out"));
}

} // namespace qm
