#include "core/async.h"

#include <QLoggingCategory>

#include <stdexcept>

namespace qm {

Q_LOGGING_CATEGORY(lcAsync, "quillmar.async")

namespace {

QCoro::Task<> guarded(QCoro::Task<> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(lcAsync).noquote() << what << "failed:" << describeException(std::current_exception());
    }
}

} // namespace

void runDetached(QCoro::Task<> task, QString what)
{
    // The returned task is dropped on purpose: QCoro tasks run eagerly and clean up themselves.
    auto detached = guarded(std::move(task), std::move(what));
    Q_UNUSED(detached);
}

QString describeException(std::exception_ptr error)
{
    if (!error) return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace qm
