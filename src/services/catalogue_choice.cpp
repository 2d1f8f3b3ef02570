/*
 * Carries the Catalogue form's actions over a shared Core. test() checks an address and records
 * what was typed, the password it connected with and the outcome, but only for the latest Test
 * started. useServer() goes on only when that record matches the same address and password and
 * found a ready or empty catalogue; it then saves and reopens. useFile() forgets the saved server,
 * clears the record and reopens. Each coroutine copies the shared_ptr to Core before its first
 * await, so the state it touches stays alive even if the CatalogueChoice itself is destroyed while
 * it waits.
 */
#include "services/catalogue_choice.h"

#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "providers/app_providers.h"
#include "services/auth_service.h"

#include <QPointer>

namespace qm {

// Shared ownership keeps this alive for coroutines still running. The registry is a QPointer, so
// l10nOf and reopen read null once the registry is gone.
struct CatalogueChoice::Core {
    QPointer<AppRegistry> registry;
    CatalogueServerPrefs prefs;
    pg::Limits limits;
    // The last Test: what was typed, the password it connected with, and what it found.
    struct Tested {
        Typed typed;
        QString password;
        CatalogueServerCheck::Outcome outcome;
    };
    std::optional<Tested> tested;
    // A Test started later than another one wins whichever ends first.
    quint64 tests = 0;
};

namespace {

// Falls back to a default-constructed L10n when the registry is gone, so refusal texts can still
// be produced.
L10n l10nOf(AppRegistry *registry)
{
    return registry ? registry->read(l10nProvider) : L10n();
}

// Everything read from the catalogue belongs to the one left: the session, the publish queue,
// the catalogue itself.
QCoro::Task<> reopen(QPointer<AppRegistry> registry)
{
    if (!registry) co_return;
    co_await registry->read(authServiceProvider)->logout();
    // Checked again after the await: the registry may be destroyed while logout runs, and the
    // QPointer then reads null and the invalidations are skipped.
    if (!registry) co_return;
    // Logout runs against the old catalogue first. Only then are the providers dropped, so their
    // next read builds against the newly chosen catalogue.
    registry->invalidate(publishQueueProvider);
    registry->invalidate(databaseProvider);
    registry->invalidate(authUserProvider);
}

} // namespace

CatalogueChoice::CatalogueChoice(AppRegistry &registry, CatalogueServerPrefs prefs, pg::Limits testLimits)
    : _core(std::make_shared<Core>(Core{&registry, std::move(prefs), testLimits, std::nullopt, 0}))
{
}

std::optional<CatalogueServerAddress> CatalogueChoice::current() const
{
    return _core->prefs.current();
}

std::optional<CatalogueServerAddress> CatalogueChoice::saved() const
{
    return _core->prefs.saved();
}

bool CatalogueChoice::environmentDecides() const
{
    return CatalogueServerPrefs::fromEnvironment().has_value();
}

CatalogueChoice::Typed CatalogueChoice::typed(const QString &address, const QString &password)
{
    // The address is trimmed before splitting. A non-empty password typed in the field wins over
    // one embedded in the address.
    const pg::AddressParts parts = pg::splitPassword(address.trimmed());
    return {parts.url, password.isEmpty() ? parts.password : password};
}

QCoro::Task<CatalogueServerCheck> CatalogueChoice::test(QString address, QString password)
{
    const std::shared_ptr<Core> core = _core;
    // The serial is taken before any await. Only a Test whose serial is still the latest when it
    // ends records its result: if Tests A then B overlap and A ends last, B's result stays.
    const quint64 serial = ++core->tests;
    const Typed asTyped = typed(address, password);
    QString connectWith = asTyped.password;
    CatalogueServerCheck check;
    try {
        const std::optional<CatalogueServerAddress> saved = core->prefs.saved();
        // The saved sealed password is used only when neither the field nor the address supplied
        // one.
        if (connectWith.isEmpty() && saved && saved->passwordSaved) {
            const CatalogueServerAddress kept = *saved;
            connectWith = co_await core->prefs.passwordFor(kept);
        }
        check = co_await checkCatalogueServer(asTyped.address, connectWith, core->limits);
    } catch (...) {
        check.outcome = CatalogueServerCheck::Outcome::failed;
        check.failure = std::current_exception();
    }
    // The recorded password is the one actually used, so useServer saves exactly what connected.
    if (serial == core->tests) core->tested = Core::Tested{asTyped, connectWith, check.outcome};
    co_return check;
}

QCoro::Task<CatalogueSwitchOutcome> CatalogueChoice::useServer(QString address, QString password)
{
    const std::shared_ptr<Core> core = _core;
    const L10n l10n = l10nOf(core->registry);
    CatalogueSwitchOutcome outcome;
    const Typed asTyped = typed(address, password);
    if (environmentDecides()) {
        outcome.problem = l10n.t(QStringLiteral("settings.catalogue_env_decides"));
        co_return outcome;
    }
    // The form is split the same way as in test(), so a password embedded in the address and the
    // same password typed in the field compare equal.
    const bool sameAsTested = core->tested && core->tested->typed.address == asTyped.address &&
                              core->tested->typed.password == asTyped.password;
    // With no record, sameAsTested is false and the short-circuit keeps tested from being
    // dereferenced. A failed Test gets the same text as no Test.
    if (!sameAsTested || core->tested->outcome == CatalogueServerCheck::Outcome::failed) {
        outcome.problem = l10n.t(QStringLiteral("settings.catalogue_test_first"));
        co_return outcome;
    }
    if (core->tested->outcome == CatalogueServerCheck::Outcome::newer) {
        outcome.problem = l10n.t(QStringLiteral("settings.catalogue_newer_refused"));
        co_return outcome;
    }
    // The password the Test connected with: the typed one, or the saved one kept.
    const QString keep = core->tested->password;
    try {
        // Saved before reopening: if the preferences cannot be written, the catalogue in use stays
        // open and only a text comes back.
        co_await core->prefs.save(asTyped.address, keep);
    } catch (...) {
        outcome.problem = preferenceAwareFailureText(std::current_exception(), l10n);
        co_return outcome;
    }
    co_await reopen(core->registry);
    outcome.switched = true;
    co_return outcome;
}

QCoro::Task<CatalogueSwitchOutcome> CatalogueChoice::useFile()
{
    const std::shared_ptr<Core> core = _core;
    const L10n l10n = l10nOf(core->registry);
    CatalogueSwitchOutcome outcome;
    if (environmentDecides()) {
        outcome.problem = l10n.t(QStringLiteral("settings.catalogue_env_decides"));
        co_return outcome;
    }
    try {
        // Throws the kept PreferenceError when the station's preferences were unreadable.
        core->prefs.forget();
    } catch (...) {
        outcome.problem = preferenceAwareFailureText(std::current_exception(), l10n);
        co_return outcome;
    }
    // Clearing the record means a later useServer needs a fresh Test.
    core->tested.reset();
    co_await reopen(core->registry);
    outcome.switched = true;
    co_return outcome;
}

} // namespace qm
