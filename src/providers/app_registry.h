#pragma once

#include "core/async.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qm {

class AppRegistry;
class Ref;

// State of an asynchronous entry: loading, a value or an error. While reloading, the value of
// the previous computation stays readable.
template <class T>
class AsyncValue {
public:
    static AsyncValue loading(std::optional<T> previous = std::nullopt)
    {
        AsyncValue v;
        v._loading = true;
        v._value = std::move(previous);
        return v;
    }
    static AsyncValue data(T value)
    {
        AsyncValue v;
        v._value = std::move(value);
        return v;
    }
    static AsyncValue failure(std::exception_ptr error)
    {
        AsyncValue v;
        v._error = std::move(error);
        return v;
    }

    bool isLoading() const { return _loading; }
    bool hasValue() const { return _value.has_value(); }
    bool hasError() const { return bool(_error); }
    // The value; throws std::bad_optional_access when there is none.
    const T &value() const { return _value.value(); }
    const std::optional<T> &valueOrNull() const { return _value; }
    std::exception_ptr error() const { return _error; }

private:
    bool _loading = false;
    std::optional<T> _value;
    std::exception_ptr _error;
};

// Entry descriptors. They are immutable, identified by address, and hold only the factory;
// all state lives in the registry.
struct ProviderBase {
    explicit ProviderBase(const char *providerName) : name(providerName) {}
    ProviderBase(const ProviderBase &) = delete;
    ProviderBase &operator=(const ProviderBase &) = delete;
    const char *name;
};

// One object made by the factory on first read, kept until invalidated.
template <class T>
struct Provider : ProviderBase {
    using Factory = std::function<T(Ref &)>;
    Provider(const char *n, Factory f) : ProviderBase(n), create(std::move(f)) {}
    Factory create;
};

// A value computed by a coroutine; readers see loading, value or error.
template <class T>
struct AsyncProvider : ProviderBase {
    using Factory = std::function<QCoro::Task<T>(Ref)>;
    AsyncProvider(const char *n, Factory f) : ProviderBase(n), create(std::move(f)) {}
    Factory create;
};

// An object that announces its own changes through a `changed()` signal; watchers are rebuilt
// on every announcement.
template <class T>
struct NotifierProvider : ProviderBase {
    using Factory = std::function<std::shared_ptr<T>(Ref &)>;
    NotifierProvider(const char *n, Factory f) : ProviderBase(n), create(std::move(f)) {}
    Factory create;
};

// A value any holder may replace with AppRegistry::set.
template <class T>
struct StateProvider : ProviderBase {
    using Factory = std::function<T(Ref &)>;
    StateProvider(const char *n, Factory f) : ProviderBase(n), initial(std::move(f)) {}
    Factory initial;
};

template <class Arg, class T>
struct FamilyProvider;

// The member of a family for one argument; behaves as an asynchronous entry.
template <class Arg, class T>
struct FamilyMember {
    const FamilyProvider<Arg, T> *family;
    Arg arg;
};

// One asynchronous entry per argument value.
template <class Arg, class T>
struct FamilyProvider : ProviderBase {
    using Factory = std::function<QCoro::Task<T>(Ref, Arg)>;
    FamilyProvider(const char *n, Factory f) : ProviderBase(n), create(std::move(f)) {}
    FamilyMember<Arg, T> operator()(Arg arg) const { return {this, std::move(arg)}; }
    Factory create;
};

// How a family argument names its member.
inline QString familyArgKey(const QString &arg) { return QStringLiteral("s:") + arg; }
inline QString familyArgKey(const std::optional<QString> &arg)
{
    return arg ? familyArgKey(*arg) : QStringLiteral("none");
}
inline QString familyArgKey(qint64 arg) { return QStringLiteral("i:") + QString::number(arg); }

namespace detail {

class NodeBeacon : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

enum class NodeKind { plain, async, notifier, mutableValue };
// A dependency on every state change, or only on the dependency being discarded.
enum class DependOn { state, recompute };

struct Listener {
    quint64 id;
    bool bound;
    QPointer<QObject> context;
    std::function<void()> callback;
};

struct Node {
    const ProviderBase *provider = nullptr;
    QString arg;
    NodeKind kind = NodeKind::plain;
    bool computed = false;
    bool computing = false;
    quint64 generation = 0;
    std::shared_ptr<void> value;
    std::vector<std::function<void()>> cleanups;
    std::vector<Node *> dependencies;
    std::vector<std::pair<Node *, DependOn>> dependents;
    std::vector<Listener> listeners;
    std::unique_ptr<NodeBeacon> beacon = std::make_unique<NodeBeacon>();
};

} // namespace detail

// A listener registration; cancel() ends it. Listeners bound to a context end with it too.
class Subscription {
public:
    Subscription() = default;
    Subscription(AppRegistry *registry, detail::Node *node, quint64 id);
    void cancel();

private:
    QPointer<AppRegistry> _registry;
    detail::Node *_node = nullptr;
    quint64 _id = 0;
};

// Handed to a factory while it computes its entry: watching through it makes the entry
// depend on another one; clean-up actions run when the entry is discarded.
class Ref {
public:
    Ref(AppRegistry *registry, detail::Node *node, quint64 generation);

    AppRegistry &registry() const { return *_registry; }
    // False once the entry this computation belongs to has been discarded.
    bool isCurrent() const;

    template <class P>
    auto read(const P &provider) const;
    // Reads and rebuilds this entry whenever the watched entry changes.
    template <class P>
    auto watch(const P &provider) const;
    // Waits for an asynchronous entry's value; this entry is rebuilt when that one is
    // discarded, not when its pending computation completes.
    template <class T>
    QCoro::Task<T> watchFuture(const AsyncProvider<T> &provider) const;

    void onDispose(std::function<void()> cleanup) const;

private:
    QPointer<AppRegistry> _registry;
    detail::Node *_node;
    quint64 _generation;
};

// Owns every long-lived service and every piece of shared state; entries are created lazily
// and announce changes to their listeners.
class AppRegistry : public QObject {
    Q_OBJECT
public:
    explicit AppRegistry(QObject *parent = nullptr);
    ~AppRegistry() override;

    template <class T>
    T read(const Provider<T> &provider);
    template <class T>
    AsyncValue<T> read(const AsyncProvider<T> &provider);
    template <class T>
    std::shared_ptr<T> read(const NotifierProvider<T> &provider);
    template <class T>
    T read(const StateProvider<T> &provider);
    template <class A, class T>
    AsyncValue<T> read(const FamilyMember<A, T> &member);

    // Completes with the entry's value, waiting while it loads; fails with its error.
    template <class T>
    QCoro::Task<T> future(const AsyncProvider<T> &provider);
    template <class A, class T>
    QCoro::Task<T> future(const FamilyMember<A, T> &member);

    template <class T>
    void set(const StateProvider<T> &provider, T value);

    // Discards the entry (every member, for a family); the next read computes it again.
    void invalidate(const ProviderBase &provider);
    template <class A, class T>
    void invalidate(const FamilyMember<A, T> &member)
    {
        discard(nodeOf(member));
    }

    // Calls `callback` on every change of the entry while `context` lives. Listening alone does
    // not compute the entry.
    template <class P>
    Subscription listen(const P &provider, QObject *context, std::function<void()> callback)
    {
        return addListener(nodeOf(provider), context, std::move(callback));
    }

private:
    friend class Ref;
    friend class Subscription;

    detail::Node *node(const ProviderBase *provider, const QString &arg, detail::NodeKind kind);
    template <class T>
    detail::Node *nodeOf(const Provider<T> &p) { return node(&p, {}, detail::NodeKind::plain); }
    template <class T>
    detail::Node *nodeOf(const AsyncProvider<T> &p) { return node(&p, {}, detail::NodeKind::async); }
    template <class T>
    detail::Node *nodeOf(const NotifierProvider<T> &p) { return node(&p, {}, detail::NodeKind::notifier); }
    template <class T>
    detail::Node *nodeOf(const StateProvider<T> &p) { return node(&p, {}, detail::NodeKind::mutableValue); }
    template <class A, class T>
    detail::Node *nodeOf(const FamilyMember<A, T> &m)
    {
        return node(m.family, familyArgKey(m.arg), detail::NodeKind::async);
    }

    template <class T>
    T readValue(detail::Node *n, const std::function<T(Ref &)> &factory);
    template <class T>
    AsyncValue<T> readAsync(detail::Node *n, const std::function<QCoro::Task<T>(Ref)> &factory);
    template <class T>
    static QCoro::Task<> settle(QPointer<AppRegistry> self, detail::Node *n, quint64 generation,
                                QCoro::Task<T> task);
    template <class T, class ReadState>
    QCoro::Task<T> awaitValue(detail::Node *n, ReadState readState);

    quint64 beginCompute(detail::Node *n);
    void endFailedCompute(detail::Node *n, quint64 generation);
    void depend(detail::Node *dependent, quint64 generation, detail::Node *dependency, detail::DependOn on);
    void release(detail::Node *n);
    void discard(detail::Node *n);
    void stateChanged(detail::Node *n);
    void notify(detail::Node *n);
    Subscription addListener(detail::Node *n, QObject *context, std::function<void()> callback);
    void removeListener(detail::Node *n, quint64 id);

    std::map<std::pair<const ProviderBase *, QString>, std::unique_ptr<detail::Node>> _nodes;
    std::vector<detail::Node *> _creationOrder;
    quint64 _nextListenerId = 1;
    bool _disposing = false;
};

// ---- implementation of the templates ----

template <class T>
T AppRegistry::readValue(detail::Node *n, const std::function<T(Ref &)> &factory)
{
    if (n->computed) return *std::static_pointer_cast<T>(n->value);
    const quint64 generation = beginCompute(n);
    Ref ref(this, n, generation);
    std::optional<T> made;
    try {
        made.emplace(factory(ref));
    } catch (...) {
        endFailedCompute(n, generation);
        throw;
    }
    n->computing = false;
    if (n->generation == generation) {
        n->computed = true;
        n->value = std::make_shared<T>(*made);
    }
    return std::move(*made);
}

template <class T>
T AppRegistry::read(const Provider<T> &provider)
{
    return readValue<T>(nodeOf(provider), provider.create);
}

template <class T>
std::shared_ptr<T> AppRegistry::read(const NotifierProvider<T> &provider)
{
    detail::Node *n = nodeOf(provider);
    if (n->computed) return std::static_pointer_cast<T>(n->value);
    const quint64 generation = beginCompute(n);
    Ref ref(this, n, generation);
    std::shared_ptr<T> object;
    try {
        object = provider.create(ref);
    } catch (...) {
        endFailedCompute(n, generation);
        throw;
    }
    n->computing = false;
    if (n->generation == generation) {
        n->computed = true;
        n->value = object;
        const auto connection = QObject::connect(object.get(), &T::changed, this, [this, n, generation] {
            if (n->generation == generation && n->computed) stateChanged(n);
        });
        n->cleanups.push_back([connection] { QObject::disconnect(connection); });
    }
    return object;
}

template <class T>
T AppRegistry::read(const StateProvider<T> &provider)
{
    return readValue<T>(nodeOf(provider), provider.initial);
}

template <class T>
void AppRegistry::set(const StateProvider<T> &provider, T value)
{
    read(provider);
    detail::Node *n = nodeOf(provider);
    n->value = std::make_shared<T>(std::move(value));
    stateChanged(n);
}

template <class T>
AsyncValue<T> AppRegistry::read(const AsyncProvider<T> &provider)
{
    return readAsync<T>(nodeOf(provider), provider.create);
}

template <class A, class T>
AsyncValue<T> AppRegistry::read(const FamilyMember<A, T> &member)
{
    detail::Node *n = nodeOf(member);
    const auto *family = member.family;
    const A arg = member.arg;
    return readAsync<T>(n, [family, arg](Ref ref) { return family->create(std::move(ref), arg); });
}

template <class T>
AsyncValue<T> AppRegistry::readAsync(detail::Node *n, const std::function<QCoro::Task<T>(Ref)> &factory)
{
    if (!n->computed) {
        std::optional<T> previous;
        if (n->value) previous = std::static_pointer_cast<AsyncValue<T>>(n->value)->valueOrNull();
        const quint64 generation = beginCompute(n);
        n->computing = false;
        n->computed = true;
        n->value = std::make_shared<AsyncValue<T>>(AsyncValue<T>::loading(std::move(previous)));
        std::optional<QCoro::Task<T>> task;
        try {
            task.emplace(factory(Ref(this, n, generation)));
        } catch (...) {
            n->value = std::make_shared<AsyncValue<T>>(AsyncValue<T>::failure(std::current_exception()));
            stateChanged(n);
        }
        // Runs eagerly; a computation that finishes without suspending settles right here.
        if (task) {
            auto settling = settle<T>(QPointer<AppRegistry>(this), n, generation, std::move(*task));
            Q_UNUSED(settling);
        }
    }
    return *std::static_pointer_cast<AsyncValue<T>>(n->value);
}

template <class T>
QCoro::Task<> AppRegistry::settle(QPointer<AppRegistry> self, detail::Node *n, quint64 generation,
                                  QCoro::Task<T> task)
{
    std::shared_ptr<AsyncValue<T>> outcome;
    try {
        outcome = std::make_shared<AsyncValue<T>>(AsyncValue<T>::data(co_await std::move(task)));
    } catch (...) {
        outcome = std::make_shared<AsyncValue<T>>(AsyncValue<T>::failure(std::current_exception()));
    }
    // A discarded computation's outcome is dropped; its successor is already on its way.
    if (!self || self->_disposing || n->generation != generation || !n->computed) co_return;
    n->value = outcome;
    self->stateChanged(n);
}

template <class T, class ReadState>
QCoro::Task<T> AppRegistry::awaitValue(detail::Node *n, ReadState readState)
{
    QPointer<AppRegistry> self(this);
    for (;;) {
        const AsyncValue<T> state = readState();
        if (state.hasError()) std::rethrow_exception(state.error());
        if (!state.isLoading()) co_return state.value();
        co_await nextEmission(n->beacon.get(), &detail::NodeBeacon::changed);
        if (!self || self->_disposing) throw std::runtime_error("the application registry has ended");
    }
}

template <class T>
QCoro::Task<T> AppRegistry::future(const AsyncProvider<T> &provider)
{
    detail::Node *n = nodeOf(provider);
    const AsyncProvider<T> *p = &provider;
    return awaitValue<T>(n, [this, p] { return read(*p); });
}

template <class A, class T>
QCoro::Task<T> AppRegistry::future(const FamilyMember<A, T> &member)
{
    detail::Node *n = nodeOf(member);
    return awaitValue<T>(n, [this, member] { return read(member); });
}

template <class P>
auto Ref::read(const P &provider) const
{
    return _registry->read(provider);
}

template <class P>
auto Ref::watch(const P &provider) const
{
    auto value = _registry->read(provider);
    _registry->depend(_node, _generation, _registry->nodeOf(provider), detail::DependOn::state);
    return value;
}

template <class T>
QCoro::Task<T> Ref::watchFuture(const AsyncProvider<T> &provider) const
{
    _registry->depend(_node, _generation, _registry->nodeOf(provider), detail::DependOn::recompute);
    return _registry->future(provider);
}

} // namespace qm
