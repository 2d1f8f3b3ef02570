#pragma once

#include <QString>

namespace qm {

// Hands files and addresses to the desktop and ends the program.
class SystemLauncher {
public:
    virtual ~SystemLauncher() = default;
    // Opens a file or web address with the desktop's default handler, without waiting for it.
    // False when no handler could be started.
    virtual bool open(const QString &target) = 0;
    // Shows the file in the desktop's file browser.
    virtual bool reveal(const QString &path) = 0;
    // Ends the program with `code` once control returns to the event loop.
    virtual void exit(int code) = 0;
};

// "xdg-open" on Linux, "open" on macOS, Explorer on Windows; always an argument list, never a shell.
class DesktopLauncher : public SystemLauncher {
public:
    bool open(const QString &target) override;
    bool reveal(const QString &path) override;
    void exit(int code) override;
};

} // namespace qm
