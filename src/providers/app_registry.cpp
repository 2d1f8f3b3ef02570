/*
 * Keeps the registry's entry graph, where each pair of provider address and argument key maps to
 * one node that is created on first lookup and never erased while the registry lives. Each
 * computation bumps the node's generation, so a Ref, connection or pending outcome holding an
 * older generation is ignored. Discarding releases a node, then discards its dependents
 * recursively, notifying only nodes that held or were computing a value. A state change discards
 * only dependents watching state, then notifies listeners.
 */
#include "providers/app_registry.h"

#include <algorithm>

namespace qm {

using detail::DependOn;
using detail::Node;

Subscription::Subscription(AppRegistry *registry, Node *node, quint64 id)
    : _registry(registry), _node(node), _id(id)
{
}

void Subscription::cancel()
{
    // The registry is held through a QPointer, so cancelling after it has ended does nothing;
    // clearing _node makes a second cancel a no-op.
    if (_registry && _node) _registry->removeListener(_node, _id);
    _node = nullptr;
}

Ref::Ref(AppRegistry *registry, Node *node, quint64 generation)
    : _registry(registry), _node(node), _generation(generation)
{
}

bool Ref::isCurrent() const
{
    // Any later beginCompute or release raises the node's generation, so a Ref from a superseded
    // computation stops being current.
    return _registry && _node->generation == _generation;
}

void Ref::onDispose(std::function<void()> cleanup) const
{
    // A computation that was discarded meanwhile cleans up at once.
    if (!isCurrent()) {
        cleanup();
        return;
    }
    _node->cleanups.push_back(std::move(cleanup));
}

AppRegistry::AppRegistry(QObject *parent) : QObject(parent) {}

AppRegistry::~AppRegistry()
{
    // End of the registry: run every entry's clean-up, newest entry first, without notifying.
    _disposing = true;
    for (auto it = _creationOrder.rbegin(); it != _creationOrder.rend(); ++it) {
        Node *n = *it;
        // Raising the generation makes late async outcomes and notifier signals that compare it
        // drop themselves.
        ++n->generation;
        auto cleanups = std::move(n->cleanups);
        n->cleanups.clear();
        for (auto c = cleanups.rbegin(); c != cleanups.rend(); ++c) (*c)();
        n->value.reset();
    }
}

Node *AppRegistry::node(const ProviderBase *provider, const QString &arg, detail::NodeKind kind)
{
    auto key = std::make_pair(provider, arg);
    auto it = _nodes.find(key);
    // Family members differ only by argument key: productsProvider with no search uses "none",
    // with "ink" uses "s:ink".
    if (it != _nodes.end()) return it->second.get();
    auto created = std::make_unique<Node>();
    created->provider = provider;
    created->arg = arg;
    created->kind = kind;
    Node *n = created.get();
    _nodes.emplace(std::move(key), std::move(created));
    _creationOrder.push_back(n);
    return n;
}

quint64 AppRegistry::beginCompute(Node *n)
{
    // Reaching an entry that is still computing means its factory read itself, directly or through
    // other entries.
    if (n->computing) {
        throw std::logic_error(std::string("entry depends on itself: ") + n->provider->name);
    }
    n->computing = true;
    return ++n->generation;
}

void AppRegistry::endFailedCompute(Node *n, quint64 generation)
{
    n->computing = false;
    // Undo what the failed factory registered, quietly; the next read tries again.
    if (n->generation == generation) release(n);
}

void AppRegistry::depend(Node *dependent, quint64 generation, Node *dependency, DependOn on)
{
    // A superseded computation records no edges, so changes elsewhere cannot rebuild it.
    if (_disposing || dependent->generation != generation) return;
    auto &edges = dependency->dependents;
    auto it = std::find_if(edges.begin(), edges.end(), [dependent](const auto &e) { return e.first == dependent; });
    if (it != edges.end()) {
        // An edge is upgraded to state but never downgraded, so watch plus watchFuture on one
        // entry rebuilds on every change.
        if (on == DependOn::state) it->second = DependOn::state;
        return;
    }
    edges.emplace_back(dependent, on);
    dependent->dependencies.push_back(dependency);
}

void AppRegistry::release(Node *n)
{
    ++n->generation;
    n->computed = false;
    // An asynchronous entry keeps its last value to show while it reloads.
    if (n->kind != detail::NodeKind::async) n->value.reset();

    auto cleanups = std::move(n->cleanups);
    n->cleanups.clear();
    for (auto c = cleanups.rbegin(); c != cleanups.rend(); ++c) (*c)();

    // Unhooks this node from its dependencies; the next computation records fresh edges.
    for (Node *dependency : n->dependencies) {
        auto &edges = dependency->dependents;
        edges.erase(std::remove_if(edges.begin(), edges.end(), [n](const auto &e) { return e.first == n; }),
                    edges.end());
    }
    n->dependencies.clear();
}

void AppRegistry::discard(Node *n)
{
    if (_disposing) return;
    // Taken before release clears computed; an entry never read is discarded without notifying.
    const bool held = n->computed || n->computing;
    release(n);

    // Moved out first because discarding a dependent would otherwise erase entries from this
    // vector mid-iteration.
    auto dependents = std::move(n->dependents);
    n->dependents.clear();
    for (const auto &edge : dependents) discard(edge.first);

    if (held) notify(n);
}

void AppRegistry::stateChanged(Node *n)
{
    if (_disposing) return;
    std::vector<Node *> stale;
    auto &edges = n->dependents;
    for (auto it = edges.begin(); it != edges.end();) {
        // Recompute edges stay, so watchFuture dependents are rebuilt only when this entry is
        // discarded.
        if (it->second == DependOn::state) {
            stale.push_back(it->first);
            it = edges.erase(it);
        } else {
            ++it;
        }
    }
    for (Node *dependent : stale) discard(dependent);
    notify(n);
}

void AppRegistry::notify(Node *n)
{
    if (_disposing) return;
    Q_EMIT n->beacon->changed();
    // Listeners may add or cancel listeners while being called; work on a snapshot.
    const auto listeners = n->listeners;
    for (const auto &listener : listeners) {
        // A bound listener whose context object is gone is removed instead of called.
        if (listener.bound && !listener.context) {
            removeListener(n, listener.id);
            continue;
        }
        // An earlier callback in this pass may have cancelled this listener.
        const bool stillListening = std::any_of(n->listeners.begin(), n->listeners.end(),
                                                [&](const auto &l) { return l.id == listener.id; });
        if (stillListening) listener.callback();
    }
}

void AppRegistry::invalidate(const ProviderBase &provider)
{
    std::vector<Node *> members;
    for (const auto &[key, n] : _nodes) {
        // Every family member shares the provider address, so a family is discarded for all
        // arguments.
        if (key.first == &provider) members.push_back(n.get());
    }
    for (Node *n : members) discard(n);
}

Subscription AppRegistry::addListener(Node *n, QObject *context, std::function<void()> callback)
{
    const quint64 id = _nextListenerId++;
    n->listeners.push_back(detail::Listener{id, context != nullptr, QPointer<QObject>(context), std::move(callback)});
    return Subscription(this, n, id);
}

void AppRegistry::removeListener(Node *n, quint64 id)
{
    auto &ls = n->listeners;
    ls.erase(std::remove_if(ls.begin(), ls.end(), [id](const auto &l) { return l.id == id; }), ls.end());
}

} // namespace qm
