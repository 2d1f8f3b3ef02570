#pragma once

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

// A private HOME for one test run: per-user folders (preferences, application data, Downloads,
// Documents) resolve inside a temporary folder that is removed afterwards.
class TestHome {
public:
    TestHome()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
        QStandardPaths::setTestModeEnabled(true);
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOWNLOAD_DIR",
                                 "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME"}) {
            qunsetenv(name);
        }
        qputenv("HOME", _dir.path().toLocal8Bit());
    }

    QString path() const { return _dir.path(); }
    QString filePath(const QString &name) const { return _dir.filePath(name); }

private:
    QTemporaryDir _dir;
};
