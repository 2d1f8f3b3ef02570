/*
 * Tests AppRegistry with plain, state, async, notifier and family providers. It checks lazy shared
 * creation, invalidation with clean-up and listener notification, and dependency tracking through
 * watch and watchFuture. It also checks that an async entry keeps its previous value while
 * reloading, that errors are held until a retry, and that a listener's lifetime is tied to a
 * context object or a Subscription. The providers are file-level constants whose factories bump
 * file-level counters, so each test can count how often a factory ran. Async factories park on the
 * shared SignalGate until a test opens it, and init and cleanup reset all of this around every
 * test.
 */
#include "providers/app_registry.h"

#include "support/signal_gate.h"
#include "support/wait_task.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTest>

using namespace qm;

namespace {

// Counts bumped by the factories, reset to zero by init before each test.
int plainMade = 0;
int plainCleaned = 0;
int asyncRuns = 0;
// Makes exactly one gated run throw; that run clears the flag, so the retry succeeds.
bool failNextRun = false;
// Created in init and deleted in cleanup; every gated run waits on it.
SignalGate *gate = nullptr;

struct Thing {
    int serial;
};

// Registers a clean-up counted in plainCleaned and numbers each instance, so serial tells how many
// times the factory ran.
const Provider<std::shared_ptr<Thing>> thingProvider{"thing", [](Ref &ref) {
                                                         ref.onDispose([] { ++plainCleaned; });
                                                         return std::make_shared<Thing>(Thing{++plainMade});
                                                     }};

const StateProvider<int> baseProvider{"base", [](Ref &) { return 1; }};

// Watching base makes this entry depend on it: setting base to 4 rebuilds it as 4 * 10 = 40.
const Provider<int> timesTenProvider{"timesTen", [](Ref &ref) { return ref.watch(baseProvider) * 10; }};

// Finishes only when the test opens the gate.
const AsyncProvider<int> gatedProvider{"gated", [](Ref) -> QCoro::Task<int> {
                                           // The run number is taken before the wait, so the run
                                           // that started first gets 1 even if it resumes later.
                                           const int run = ++asyncRuns;
                                           co_await gate->wait();
                                           if (failNextRun) {
                                               failNextRun = false;
                                               throw std::runtime_error("load failed");
                                           }
                                           co_return run;
                                       }};

// Like a list that needs the database open first.
const AsyncProvider<QString> dependentProvider{"dependent", [](Ref ref) -> QCoro::Task<QString> {
                                                   // watchFuture waits for the gated value and makes
                                                   // this entry depend on it; a gated value of 1 gives
                                                   // "list@1".
                                                   const int base = co_await ref.watchFuture(gatedProvider);
                                                   co_return QStringLiteral("list@%1").arg(base);
                                               }};

// Reads the state of an asynchronous entry without waiting, as the catalogue reads the settings.
const Provider<QString> stateReaderProvider{"stateReader", [](Ref &ref) {
                                                // watch on an async provider returns its current
                                                // state without waiting; while the first run is
                                                // loading there is no value yet, so the reader gives
                                                // "none".
                                                const auto state = ref.watch(gatedProvider);
                                                return state.hasValue() ? QString::number(state.value())
                                                                        : QStringLiteral("none");
                                            }};

// While set, flakyProvider throws after watching base; clearing it lets the next read succeed.
bool failPlain = false;
const Provider<int> flakyProvider{"flaky", [](Ref &ref) {
                                     ref.watch(baseProvider);
                                     if (failPlain) throw std::runtime_error("not now");
                                     return 7;
                                 }};

class Counter : public QObject {
    Q_OBJECT
public:
    int value = 0;
    void bump()
    {
        ++value;
        // value changes before the signal, so watchers notified through changed read the new
        // count.
        Q_EMIT changed();
    }
Q_SIGNALS:
    void changed();
};

// The registry follows the Counter's changed signal: each emit notifies listeners and rebuilds
// watchers while the same object stays in the entry.
const NotifierProvider<Counter> counterProvider{"counter", [](Ref &) { return std::make_shared<Counter>(); }};

int counterViews = 0;
const Provider<int> counterViewProvider{"counterView", [](Ref &ref) {
                                            ++counterViews;
                                            return ref.watch(counterProvider)->value;
                                        }};

int familyRuns = 0;
// Each argument, nullopt included, is its own cached entry; familyRuns counts computations across
// all members.
const FamilyProvider<std::optional<QString>, QString> searchFamily{
    "search", [](Ref, std::optional<QString> text) -> QCoro::Task<QString> {
        ++familyRuns;
        co_return text ? QStringLiteral("match:") + *text : QStringLiteral("all");
    }};

} // namespace

class TestAppRegistry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The provider constants and their counters are shared by all tests, so each test starts
        // from zero.
        plainMade = plainCleaned = asyncRuns = counterViews = familyRuns = 0;
        failNextRun = failPlain = false;
        gate = new SignalGate;
    }
    void cleanup()
    {
        delete gate;
        gate = nullptr;
    }

    void plainEntryIsLazyAndShared()
    {
        AppRegistry registry;
        QCOMPARE(plainMade, 0);
        auto first = registry.read(thingProvider);
        auto second = registry.read(thingProvider);
        // Nothing is built before the first read, and the second read reuses the cached pointer.
        QCOMPARE(plainMade, 1);
        QCOMPARE(first.get(), second.get());
    }

    void invalidationRecomputesAndCleansUp()
    {
        {
            AppRegistry registry;
            auto before = registry.read(thingProvider);
            int notified = 0;
            QObject context;
            registry.listen(thingProvider, &context, [&] { ++notified; });

            // Invalidation runs the old value's clean-up and notifies listeners at once; the next
            // read rebuilds it with serial 2.
            registry.invalidate(thingProvider);
            QCOMPARE(plainCleaned, 1);
            QCOMPARE(notified, 1);
            auto after = registry.read(thingProvider);
            QCOMPARE(after->serial, 2);
            QVERIFY(before.get() != after.get());
        }
        // The end of the registry runs the clean-up of what it still holds.
        QCOMPARE(plainCleaned, 2);
    }

    void watchedChangeRebuildsDependent()
    {
        AppRegistry registry;
        QCOMPARE(registry.read(timesTenProvider), 10);
        int notified = 0;
        QObject context;
        registry.listen(timesTenProvider, &context, [&] { ++notified; });

        // Setting base notifies the dependent's listener synchronously, before the next read
        // recomputes 4 * 10 = 40.
        registry.set(baseProvider, 4);
        QCOMPARE(notified, 1);
        QCOMPARE(registry.read(timesTenProvider), 40);
    }

    void asyncEntryKeepsPreviousValueWhileReloading()
    {
        AppRegistry registry;
        auto state = registry.read(gatedProvider);
        QVERIFY(state.isLoading());
        QVERIFY(!state.hasValue());

        gate->open();
        // QTRY spins the event loop so the coroutine can resume once the gate opens.
        QTRY_VERIFY(!registry.read(gatedProvider).isLoading());
        QCOMPARE(registry.read(gatedProvider).value(), 1);

        registry.invalidate(gatedProvider);
        state = registry.read(gatedProvider);
        QVERIFY(state.isLoading());
        // After invalidation the state is loading but still carries the previous value 1 until run
        // 2 completes.
        QCOMPARE(state.value(), 1);

        gate->open();
        QCOMPARE(waitTask(registry.future(gatedProvider)), 2);
    }

    void asyncFailureIsHeldUntilRetried()
    {
        AppRegistry registry;
        failNextRun = true;
        // Taking the future before opening the gate starts run 1, which throws because failNextRun
        // is set.
        auto pending = registry.future(gatedProvider);
        gate->open();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitTask(std::move(pending)));
        const auto state = registry.read(gatedProvider);
        QVERIFY(state.hasError());
        QVERIFY(!state.hasValue());

        // The error stays in the state, with no value, until an invalidate starts a new run; that
        // retry is run 2.
        registry.invalidate(gatedProvider);
        auto retry = registry.future(gatedProvider);
        gate->open();
        QCOMPARE(waitTask(std::move(retry)), 2);
    }

    void asyncEntryWaitsForItsAsyncDependency()
    {
        AppRegistry registry;
        auto list = registry.future(dependentProvider);
        QVERIFY(registry.read(dependentProvider).isLoading());
        // Asking for the dependent already starts the gated run through watchFuture, which is why
        // asyncRuns is 1 while it waits.
        QCOMPARE(asyncRuns, 1);

        gate->open();
        QCOMPARE(waitTask(std::move(list)), QStringLiteral("list@1"));

        // Re-opening the dependency rebuilds the dependent.
        registry.invalidate(gatedProvider);
        QVERIFY(registry.read(dependentProvider).isLoading());
        gate->open();
        QCOMPARE(waitTask(registry.future(dependentProvider)), QStringLiteral("list@2"));
    }

    void discardedComputationDoesNotOverwriteItsSuccessor()
    {
        AppRegistry registry;
        registry.read(gatedProvider);
        registry.invalidate(gatedProvider);
        registry.read(gatedProvider);
        // The first run was discarded by the invalidate but is still parked on the gate, beside
        // the second.
        QCOMPARE(asyncRuns, 2);
        // One signal releases both runs; only the second may land.
        gate->open();
        QTRY_VERIFY(!registry.read(gatedProvider).isLoading());
        // Both runs resume on the same open; reading 2 shows the discarded run's 1 did not land.
        QCOMPARE(registry.read(gatedProvider).value(), 2);
    }

    void stateReaderFollowsAsyncCompletion()
    {
        AppRegistry registry;
        QCOMPARE(registry.read(stateReaderProvider), QStringLiteral("none"));
        gate->open();
        QTRY_COMPARE(registry.read(stateReaderProvider), QStringLiteral("1"));

        // While reloading, the previous value is still what readers see.
        registry.invalidate(gatedProvider);
        // The reader still sees 1, since the gated state keeps its previous value while it
        // reloads.
        QCOMPARE(registry.read(stateReaderProvider), QStringLiteral("1"));
        gate->open();
        QTRY_COMPARE(registry.read(stateReaderProvider), QStringLiteral("2"));
    }

    void notifierChangesReachWatchers()
    {
        AppRegistry registry;
        auto counter = registry.read(counterProvider);
        QCOMPARE(registry.read(counterViewProvider), 0);
        int notified = 0;
        QObject context;
        registry.listen(counterProvider, &context, [&] { ++notified; });

        counter->bump();
        counter->bump();
        // One notification per bump, and the counter view reads the count 2 through the same
        // Counter object.
        QCOMPARE(notified, 2);
        QCOMPARE(registry.read(counterViewProvider), 2);
        QCOMPARE(registry.read(counterProvider).get(), counter.get());
    }

    void familyMembersAreSeparateEntries()
    {
        AppRegistry registry;
        QCOMPARE(waitTask(registry.future(searchFamily(std::nullopt))), QStringLiteral("all"));
        QCOMPARE(waitTask(registry.future(searchFamily(QStringLiteral("red")))), QStringLiteral("match:red"));
        QCOMPARE(waitTask(registry.future(searchFamily(QStringLiteral("red")))), QStringLiteral("match:red"));
        // The second "red" request is served from the cache, so only two computations ran.
        QCOMPARE(familyRuns, 2);

        registry.invalidate(searchFamily(QStringLiteral("red")));
        waitTask(registry.future(searchFamily(QStringLiteral("red"))));
        QCOMPARE(familyRuns, 3);

        // The whole family at once, as after a product is saved.
        registry.invalidate(searchFamily);
        QVERIFY(registry.read(searchFamily(std::nullopt)).hasValue());
        // After the family invalidation, reading the nullopt member has a value and has run its
        // factory again (4); "red" recomputes when its future is requested (5).
        QCOMPARE(familyRuns, 4);
        waitTask(registry.future(searchFamily(QStringLiteral("red"))));
        QCOMPARE(familyRuns, 5);
    }

    void listenerEndsWithItsContext()
    {
        AppRegistry registry;
        registry.read(thingProvider);
        int notified = 0;
        auto *context = new QObject;
        registry.listen(thingProvider, context, [&] { ++notified; });
        registry.invalidate(thingProvider);
        QCOMPARE(notified, 1);
        // Deleting the context drops its listener, so the next invalidate notifies no one.
        delete context;
        registry.read(thingProvider);
        registry.invalidate(thingProvider);
        QCOMPARE(notified, 1);
    }

    void failingFactoryIsRetriedOnTheNextRead()
    {
        AppRegistry registry;
        QCOMPARE(registry.read(flakyProvider), 7);
        int notified = 0;
        int failures = 0;
        QObject context;
        // A watcher that reads again at once, as a screen redraws.
        registry.listen(flakyProvider, &context, [&] {
            ++notified;
            try {
                registry.read(flakyProvider);
            } catch (const std::runtime_error &) {
                ++failures;
            }
        });
        failPlain = true;
        // The set notifies the listener, whose immediate re-read throws; the failure is not cached
        // as a value, because later reads throw while failPlain holds and return 7 once it is
        // cleared.
        registry.set(baseProvider, 2);
        QCOMPARE(notified, 1);
        QCOMPARE(failures, 1);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, registry.read(flakyProvider));

        failPlain = false;
        QCOMPARE(registry.read(flakyProvider), 7);
        // The failed attempts left no stale dependency behind: one change, one notification.
        registry.set(baseProvider, 3);
        QCOMPARE(notified, 2);
    }

    void cancelledSubscriptionIsSilent()
    {
        AppRegistry registry;
        registry.read(thingProvider);
        int notified = 0;
        QObject context;
        Subscription subscription = registry.listen(thingProvider, &context, [&] { ++notified; });
        // Cancelling silences the listener even though its context object is still alive.
        subscription.cancel();
        registry.invalidate(thingProvider);
        QCOMPARE(notified, 0);
    }
};

QTEST_GUILESS_MAIN(TestAppRegistry)
#include "tst_app_registry.moc"
