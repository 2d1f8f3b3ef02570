/*
 * Shows a centred card when start-up could not open the catalogue: a title, a red message, an
 * optional detail, a retry button and an optional button to choose another catalogue. The buttons
 * only emit signals. The owner re-runs start-up and then calls setMessage with the new outcome, or
 * showWaiting and showRetrying while work is under way. Two free functions turn a caught failure
 * into the message text and the detail text.
 */
#include "features/shell/startup_error_screen.h"

#include "core/api_error.h"
#include "core/l10n.h"
#include "data/catalogue.h"
#include "services/catalogue_server.h"
#include "theme/logo_tile.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_card.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qm {

StartupErrorScreen::StartupErrorScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StartupErrorScreen"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *page = new QGridLayout(this);
    auto *card = new WsCard(this);
    card->setFixedWidth(560);
    page->addWidget(card, 0, 0, Qt::AlignCenter);

    auto *layout = new QVBoxLayout(card);
    // The inner padding is added to the card's shadow room, so the text stays inside the visible
    // card.
    layout->setContentsMargins(WsCard::shadowRoom() + QMargins(28, 26, 28, 26));
    layout->setSpacing(10);
    auto *head = new QHBoxLayout;
    head->setSpacing(14);
    head->addWidget(new LogoTile(48, card));
    _title = new QLabel(card);
    _title->setFont(wsFont(21, QFont::ExtraBold));
    head->addWidget(_title, 1);
    layout->addLayout(head);
    _message = new QLabel(card);
    _message->setObjectName(QStringLiteral("startupErrorMessage"));
    _message->setWordWrap(true);
    _message->setFont(wsFont(15, QFont::DemiBold));
    _message->setStyleSheet(QStringLiteral("color: #F44336;"));
    // Selectable, so the operator can copy the error text.
    _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_message);
    _detail = new QLabel(card);
    _detail->setObjectName(QStringLiteral("startupErrorDetail"));
    _detail->setWordWrap(true);
    _detail->setFont(wsFont(13));
    _detail->setProperty("wsSecondary", true);
    _detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_detail);
    layout->addSpacing(6);
    _retry = new WsActionButton(QString(), WsActionTone::blue, card);
    _retry->setObjectName(QStringLiteral("startupRetry"));
    _retry->setIconName(QStringLiteral("refresh_outlined"));
    _retry->setAction([this] { Q_EMIT retryRequested(); });
    _change = new WsActionButton(QString(), WsActionTone::ghost, card);
    _change->setObjectName(QStringLiteral("startupChangeCatalogue"));
    _change->setIconName(QStringLiteral("inventory_2_outlined"));
    _change->setAction([this] { Q_EMIT changeCatalogueRequested(); });
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(_retry);
    buttons->addWidget(_change);
    buttons->addStretch(1);
    layout->addLayout(buttons);
}

void StartupErrorScreen::setMessage(const QString &title, const QString &message, const QString &detail,
                                    const QString &retryText, const QString &changeText)
{
    _title->setText(title);
    _message->setText(message);
    _detail->setText(detail);
    _detail->setVisible(!detail.isEmpty());
    _retry->setText(retryText);
    // Each new message re-arms retry: the button is enabled again and the busy flag is cleared.
    _retry->setEnabled(true);
    _retrying = false;
    _change->setText(changeText);
    // An empty changeText hides the second button, with no blank slot left.
    _change->setVisible(!changeText.isEmpty());
    // The red colour is set again here because showWaiting clears it.
    _message->setStyleSheet(QStringLiteral("color: #F44336;"));
}

void StartupErrorScreen::showWaiting(const QString &title, const QString &message, const QString &detail,
                                     const QString &busyText, const QString &changeText)
{
    // The order matters: setMessage re-enables retry and makes the message red, and the next two
    // steps undo both for the waiting state.
    setMessage(title, message, detail, busyText, changeText);
    _message->setStyleSheet(QString());
    showRetrying(busyText);
}

void StartupErrorScreen::showRetrying(const QString &text)
{
    _retry->setText(text);
    // Disabled while busy, so a second click cannot start another retry.
    _retry->setEnabled(false);
    _retrying = true;
}

QString StartupErrorScreen::message() const
{
    return _message->text();
}

QString StartupErrorScreen::detail() const
{
    return _detail->text();
}

QString catalogueFailureText(std::exception_ptr failure, const L10n &l10n)
{
    // Rethrowing lets the catch clauses pick the text by exception type. Types not caught below,
    // and database errors with other codes, fall through to formatApiError.
    try {
        std::rethrow_exception(failure);
    } catch (const CatalogueServerError &) {
        return l10n.t(QStringLiteral("app.server_unreachable"),
                      {{QStringLiteral("reason"), serverFailureReason(failure, l10n)}});
    } catch (const NewerCatalogueError &error) {
        // Fills the "found" and "known" placeholders with the catalogue's version and the version
        // this build reads.
        return l10n.t(QStringLiteral("app.catalogue_newer"), {{QStringLiteral("found"), QString::number(error.version())},
                                                              {QStringLiteral("known"), QString::number(Catalogue::kSchemaVersion)}});
    } catch (const DatabaseError &error) {
        // SQLITE_BUSY and SQLITE_LOCKED: another connection holds the file.
        const int primary = error.code() & 0xff;
        if (primary == 5 || primary == 6) return l10n.t(QStringLiteral("app.catalogue_locked"));
    } catch (...) {
    }
    return formatApiError(failure, l10n);
}

QString catalogueFailureDetail(std::exception_ptr failure, const L10n &l10n, const QString &filePath)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CatalogueServerError &error) {
        // Server failures show the server's address. Every other failure shows the catalogue's
        // file path.
        return l10n.t(QStringLiteral("app.server_address"), {{QStringLiteral("address"), error.address()}});
    } catch (...) {
    }
    return filePath;
}

} // namespace qm
