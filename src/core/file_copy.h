#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace qm {

// Copies `source` to `target` on a worker thread, so a large video or photo never holds the window.
// The copy is written beside the target as "<target>.partial" and then renamed over it: a failed
// copy leaves an earlier file of that name as it was, and a source that is itself the target
// survives its own replacement. Throws StateFailure naming the files and the reason. A copy that
// moves no byte for `stallLimit` (a hung network folder, a removed stick) is abandoned and fails
// the same way instead of waiting forever.
QCoro::Task<> copyFileAside(QString source, QString target,
                            std::chrono::milliseconds stallLimit = std::chrono::seconds(30));

} // namespace qm
