#include "data/publish_job.h"

#include "data/records.h"

#include <array>
#include <utility>

namespace qm {

namespace {

constexpr std::array<std::pair<JobState, const char *>, 6> kJobStates{{
    {JobState::waiting, "waiting"},
    {JobState::running, "running"},
    {JobState::retrying, "retrying"},
    {JobState::attention, "attention"},
    {JobState::done, "done"},
    {JobState::cancelled, "cancelled"},
}};

constexpr std::array<std::pair<ListingStatus, const char *>, 3> kListingStatuses{{
    {ListingStatus::queued, "queued"},
    {ListingStatus::published, "published"},
    {ListingStatus::failed, "failed"},
}};

template <class E, std::size_t N>
QString nameIn(const std::array<std::pair<E, const char *>, N> &table, E value)
{
    for (const auto &[entry, name] : table) {
        if (entry == value) return QLatin1String(name);
    }
    return QLatin1String(table.front().second);
}

template <class E, std::size_t N>
E valueIn(const std::array<std::pair<E, const char *>, N> &table, const QString &name, const char *what)
{
    for (const auto &[entry, text] : table) {
        if (name == QLatin1String(text)) return entry;
    }
    throw RecordError(std::string("unknown ") + what + " \"" + name.toStdString() + "\"");
}

} // namespace

namespace JobStateX {

QString nameOf(JobState state)
{
    return nameIn(kJobStates, state);
}

JobState fromName(const QString &name)
{
    return valueIn(kJobStates, name, "job state");
}

bool isOpen(JobState state)
{
    return state != JobState::done && state != JobState::cancelled;
}

} // namespace JobStateX

namespace ListingStatusX {

QString nameOf(ListingStatus status)
{
    return nameIn(kListingStatuses, status);
}

ListingStatus fromName(const QString &name)
{
    return valueIn(kListingStatuses, name, "listing status");
}

} // namespace ListingStatusX

} // namespace qm
