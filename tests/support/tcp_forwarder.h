// A loopback TCP forwarder for tests (POSIX): listens on a free port of
// 127.0.0.1 and passes bytes both ways to a target port. stall() makes the
// links open now stop passing bytes while staying open, as a half-open link
// does (a peer gone without a word); links made later pass bytes again.
// seen() gives every byte passed, both ways, as they went on the wire.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace support {

class TcpForwarder {
public:
    // Starts forwarding to 127.0.0.1:`target_port`. Throws std::runtime_error
    // when it cannot listen.
    explicit TcpForwarder(int target_port);
    ~TcpForwarder();
    TcpForwarder(const TcpForwarder&) = delete;
    TcpForwarder& operator=(const TcpForwarder&) = delete;

    int port() const { return port_; }
    // The links open now pass nothing more, and are never closed by us.
    void stall();
    // The bytes passed so far, both ways, in the order they were read.
    std::string seen();

private:
    struct Link {
        int client = -1;
        int server = -1;
        bool stalled = false;
    };
    void run();
    int listener_ = -1;
    int port_ = 0;
    int target_port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Link> links_;
    std::string seen_;
    std::thread thread_;
};

} // namespace support
