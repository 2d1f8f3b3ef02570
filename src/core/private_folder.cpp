/*
 * Creates a folder that only the current user can use, and checks whether a path is the user's own
 * regular file. On Unix this is done with stat, mkdir and chmod; elsewhere with QFileInfo alone.
 * ensurePrivateFolder returns a reason text on failure and nullopt on success.
 */
#include "core/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qm {

#ifdef Q_OS_UNIX

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::optional<QString> ensurePrivateFolder(const QString &path)
{
    const QFileInfo info(path);
    const QString parent = info.absolutePath();
    if (!QDir().mkpath(parent)) return QStringLiteral("cannot create ") + parent;
    struct stat parentState {};
    // stat follows links, so the checks apply to the folder the parent path leads to.
    if (::stat(QFile::encodeName(parent).constData(), &parentState) != 0) return systemReason(errno);
    // In a folder anyone may write to without the sticky bit, anyone may rename ours away and
    // put theirs in its place.
    if ((parentState.st_mode & S_IWOTH) && !(parentState.st_mode & S_ISVTX)) {
        return parent + QStringLiteral(" can be changed by any user");
    }

    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    // A new folder is created with mode 0700. EEXIST is accepted, and an existing entry is checked
    // below instead.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return systemReason(errno);
    struct stat state {};
    // lstat does not follow a link, so a link placed at the path is seen as a link rather than as
    // its target.
    if (::lstat(native.constData(), &state) != 0) return systemReason(errno);
    if (S_ISLNK(state.st_mode)) return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(state.st_mode)) return QStringLiteral("it is not a folder");
    if (state.st_uid != ::geteuid()) return QStringLiteral("it belongs to another user");
    // The 07777 mask also covers the setuid, setgid and sticky bits. chmod runs only when the mode
    // differs from exactly 0700.
    if ((state.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) return systemReason(errno);
    return std::nullopt;
}

bool isOwnRegularFile(const QString &path)
{
    struct stat state {};
    if (::lstat(QFile::encodeName(path).constData(), &state) != 0) return false;
    // A missing path, a link, or another user's file all give false.
    return S_ISREG(state.st_mode) && state.st_uid == ::geteuid();
}

#else

std::optional<QString> ensurePrivateFolder(const QString &path)
{
    // The user's own profile folders are private to the user on this system.
    if (QFileInfo(path).isSymLink()) return QStringLiteral("it is a symbolic link");
    // mkpath creates the folder and any missing parents, and succeeds if they already exist.
    if (!QDir().mkpath(path)) return QStringLiteral("cannot create ") + path;
    return std::nullopt;
}

bool isOwnRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

#endif

} // namespace qm
