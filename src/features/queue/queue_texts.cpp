/*
 * Turns publish jobs and queue counts into the words the interface shows, and decides which
 * actions a job allows. State texts come from L10n keys with named placeholders; stateLine appends
 * the last error for failed jobs. The badge functions turn a QueueSummary into the rail badge and
 * its tooltip. storeStates merges a product's listings with its queue entries into one state per
 * store, which storeStateWord and storeStatesLine put into words.
 */
#include "features/queue/queue_texts.h"

#include <QDateTime>

#include <cmath>

namespace qm::QueueText {

bool canRetryNow(JobState state)
{
    // Only jobs waiting for a later attempt or for the operator; a waiting or running job has
    // nothing to retry.
    return state == JobState::retrying || state == JobState::attention;
}

bool canCancel(const QueueEntry &entry)
{
    // Another station's running job is that station's to end.
    return JobStateX::isOpen(entry.job.state) && !entry.elsewhere;
}

QString stateText(const QueueEntry &entry, const L10n &l10n)
{
    switch (entry.job.state) {
    case JobState::waiting: return l10n.t(QStringLiteral("queue.state_waiting"));
    case JobState::running:
        if (entry.elsewhere) return l10n.t(QStringLiteral("queue.state_elsewhere"));
        if (entry.progress) {
            // The fraction is clamped and then rounded to a whole percent: 0.424 gives 42, 0.426
            // gives 43 and 1.3 gives 100.
            const int percent = int(std::lround(std::clamp(*entry.progress, 0.0, 1.0) * 100));
            return l10n.t(QStringLiteral("queue.state_uploading_pct"), {{QStringLiteral("percent"), QString::number(percent)}});
        }
        return l10n.t(QStringLiteral("queue.state_uploading"));
    case JobState::retrying: {
        // nextAttemptAt holds milliseconds since the epoch and is shown as local hours and
        // minutes.
        const QString time = QDateTime::fromMSecsSinceEpoch(entry.job.nextAttemptAt).toLocalTime().toString(QStringLiteral("HH:mm"));
        return l10n.t(QStringLiteral("queue.state_retry_at"), {{QStringLiteral("time"), time}});
    }
    case JobState::attention: return l10n.t(QStringLiteral("queue.state_attention"));
    case JobState::done: return l10n.t(QStringLiteral("queue.state_done"));
    case JobState::cancelled: return l10n.t(QStringLiteral("queue.state_cancelled"));
    }
    // Reached only for a value outside the enum.
    return {};
}

QString stateLine(const QueueEntry &entry, const L10n &l10n)
{
    const QString state = stateText(entry, l10n);
    const bool failed = entry.job.state == JobState::retrying || entry.job.state == JobState::attention;
    // Only a failed job that has a recorded error gets the suffix.
    if (!failed || entry.job.lastError.isEmpty()) return state;
    // simplified folds line breaks and runs of spaces into single spaces, so a multi-line store
    // message fits on one row.
    return state + QStringLiteral(" · ") + entry.job.lastError.simplified();
}

QString badgeText(const QueueSummary &summary)
{
    const int open = summary.open();
    if (open <= 0) return {};
    // The badge is capped at three characters: 150 open jobs show "99+".
    return open > 99 ? QStringLiteral("99+") : QString::number(open);
}

QString badgeToolTip(const QueueSummary &summary, const L10n &l10n)
{
    if (summary.open() <= 0) return {};
    QString text = l10n.t(QStringLiteral("queue.badge_open"),
                          {{QStringLiteral("n"), QString::number(summary.waiting + summary.running)}});
    if (summary.attention > 0) {
        text += QStringLiteral(" · ") +
                l10n.t(QStringLiteral("queue.badge_attention"), {{QStringLiteral("n"), QString::number(summary.attention)}});
    }
    return text;
}

namespace {

// Ended jobs give no state, so the listing alone decides for them.
std::optional<StoreState> fromJob(JobState state)
{
    switch (state) {
    case JobState::waiting: return StoreState::queued;
    case JobState::running: return StoreState::uploading;
    case JobState::retrying: return StoreState::retry;
    case JobState::attention: return StoreState::attention;
    case JobState::done:
    case JobState::cancelled: break;
    }
    return std::nullopt;
}

StoreState fromListing(ListingStatus status)
{
    switch (status) {
    case ListingStatus::queued: return StoreState::queued;
    case ListingStatus::published: return StoreState::published;
    case ListingStatus::failed: return StoreState::failed;
    }
    // Falls back to queued for a value outside the enum.
    return StoreState::queued;
}

} // namespace

QList<StoreStateOf> storeStates(const QString &productId, const QList<ProductListing> &listings,
                                const QList<QueueEntry> &entries, const QHash<QString, QString> &storeLabels)
{
    QList<StoreStateOf> states;
    // A linear lookup among the stores added so far, which keeps the stores in the order they were
    // first seen.
    const auto slotOf = [&states](const QString &storeId) -> StoreStateOf * {
        for (StoreStateOf &state : states) {
            if (state.storeId == storeId) return &state;
        }
        return nullptr;
    };
    for (const ProductListing &listing : listings) {
        // Only this product's listings count, and only the first listing for each store.
        if (listing.productId != productId || slotOf(listing.storeId)) continue;
        states.append({listing.storeId, storeLabels.value(listing.storeId, listing.storeId), fromListing(listing.status)});
    }
    for (const QueueEntry &entry : entries) {
        if (entry.job.productId != productId) continue;
        const std::optional<StoreState> now = fromJob(entry.job.state);
        StoreStateOf *known = slotOf(entry.job.storeId);
        if (!known) {
            // A job that ended without a listing (cancelled before its first upload) leaves nothing.
            if (!now) continue;
            const QString label = storeLabels.value(entry.job.storeId,
                                                    entry.storeLabel.isEmpty() ? entry.job.storeId : entry.storeLabel);
            states.append({entry.job.storeId, label, *now});
            continue;
        }
        // An open job overrides the listing: a published listing with a running job reads
        // uploading. When a store has two open jobs, the later one in `entries` wins.
        if (now) known->state = *now;
    }
    return states;
}

QString storeStateWord(StoreState state, const L10n &l10n)
{
    switch (state) {
    case StoreState::queued: return l10n.t(QStringLiteral("queue.store_queued"));
    case StoreState::uploading: return l10n.t(QStringLiteral("queue.store_uploading"));
    case StoreState::retry: return l10n.t(QStringLiteral("queue.store_retry"));
    case StoreState::attention: return l10n.t(QStringLiteral("queue.store_attention"));
    case StoreState::published: return l10n.t(QStringLiteral("queue.store_published"));
    case StoreState::failed: return l10n.t(QStringLiteral("queue.store_failed"));
    }
    return {};
}

QString storeStatesLine(const QList<StoreStateOf> &states, const L10n &l10n)
{
    QStringList parts;
    for (const StoreStateOf &state : states) parts << state.storeLabel + QStringLiteral(": ") + storeStateWord(state.state, l10n);
    // An empty list joins to an empty string.
    return parts.join(QStringLiteral(" · "));
}

} // namespace qm::QueueText
