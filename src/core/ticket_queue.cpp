/*
 * Suspends a coroutine, rechecking at each advanced signal, until its ticket is served.
 */
#include "core/ticket_queue.h"

#include "core/async.h"

namespace qm {

QCoro::Task<> waitForTurn(TicketQueue &queue, quint64 ticket)
{
    while (!queue.isServing(ticket)) co_await nextEmission(&queue, &TicketQueue::advanced);
}

} // namespace qm
