#pragma once

#include "platform/system_launcher.h"

#include <QList>
#include <QStringList>

// Records what the program asked the desktop to open, reveal or end, instead of doing it.
class RecordingLauncher : public qm::SystemLauncher {
public:
    bool open(const QString &target) override
    {
        opened << target;
        return openSucceeds;
    }
    bool reveal(const QString &path) override
    {
        revealed << path;
        return revealSucceeds;
    }
    void exit(int code) override { exits << code; }

    bool openSucceeds = true;
    bool revealSucceeds = true;
    QStringList opened;
    QStringList revealed;
    QList<int> exits;
};
