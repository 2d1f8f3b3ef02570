#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

// Makes a folder unwritable for the rest of its lifetime. Permission bits do not stop root, so
// when they are not enough the folder is marked immutable instead. isReadOnly() tells whether
// either worked.
class ReadOnlyDir {
public:
    explicit ReadOnlyDir(QString path) : _path(std::move(path))
    {
        QFile::setPermissions(_path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
        if (!writable()) return;
        _immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), _path}) == 0;
    }

    ~ReadOnlyDir()
    {
        if (_immutable) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), _path});
        QFile::setPermissions(_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    bool isReadOnly() const { return !writable(); }

private:
    bool writable() const
    {
        QFile probe(QDir(_path).filePath(QStringLiteral(".ro_check")));
        if (!probe.open(QIODevice::WriteOnly)) return false;
        probe.close();
        probe.remove();
        return true;
    }

    QString _path;
    bool _immutable = false;
};
