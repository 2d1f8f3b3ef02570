#include "platform/system_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace qm {
namespace {

bool isWebAddress(const QString &target)
{
    return target.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           target.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

} // namespace

bool DesktopLauncher::open(const QString &target)
{
    if (target.isEmpty()) return false;
    // Handlers read a leading "-" as an option; a local path is always made absolute.
    const QString argument = isWebAddress(target) ? target : QFileInfo(target).absoluteFilePath();
#if defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("open"), {argument});
#elif defined(Q_OS_WIN)
    return QProcess::startDetached(QStringLiteral("explorer"), {QDir::toNativeSeparators(argument)});
#else
    return QProcess::startDetached(QStringLiteral("xdg-open"), {argument});
#endif
}

bool DesktopLauncher::reveal(const QString &path)
{
    const QFileInfo info(path);
#if defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("open"), {QStringLiteral("-R"), info.absoluteFilePath()});
#elif defined(Q_OS_WIN)
    return QProcess::startDetached(QStringLiteral("explorer"),
                                   {QStringLiteral("/select,") + QDir::toNativeSeparators(info.absoluteFilePath())});
#else
    // File managers differ in how they select a file; the folder itself opens everywhere.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    return QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
#endif
}

void DesktopLauncher::exit(int code)
{
    QCoreApplication::exit(code);
}

} // namespace qm
