#pragma once

#include <fstream>
#include <string>

// The process's own memory figures from /proc, for benchmarks that report memory growth.

// A /proc/self/status value in kB ("VmRSS", "VmHWM"); -1 when unreadable.
inline long statusKb(const char *name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// Resets VmHWM to the current RSS (Linux 4.0+); false when the kernel refuses.
inline bool resetPeak()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return bool(refs);
}
