#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>

namespace qm {

// Starts work from a slot without awaiting it. The task keeps running on the event loop; a
// failure that escapes it is logged under `what` instead of being lost.
void runDetached(QCoro::Task<> task, QString what);

// A short technical description of a caught exception, for logs and fallbacks.
QString describeException(std::exception_ptr error);

} // namespace qm
