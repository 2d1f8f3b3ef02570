#pragma once

#include <QDir>
#include <QFile>

// Leaves `path` in place but unreadable for this process: without read permission, or, where
// permissions do not stop the process (root), as a folder standing where the file was.
inline void makeUnreadable(const QString &path)
{
    QFile::setPermissions(path, {});
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly)) return;
    probe.close();
    QFile::remove(path);
    QDir().mkpath(path);
}
