#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Holds a peer's handler thread until the test lets it go; never longer than 30 s, so a failed
// test cannot hang the peer's shutdown.
class ThreadGate {
public:
    void close()
    {
        std::lock_guard lock(_mutex);
        _open = false;
        _waiting = false;
    }
    void open()
    {
        {
            std::lock_guard lock(_mutex);
            _open = true;
        }
        _wake.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(_mutex);
        _waiting = true;
        _wake.wait_for(lock, std::chrono::seconds(30), [this] { return _open; });
        _waiting = false;
    }
    bool waiting() const
    {
        std::lock_guard lock(_mutex);
        return _waiting;
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    bool _open = true;
    bool _waiting = false;
};
