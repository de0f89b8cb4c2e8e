// A loopback TCP forwarder that can stall its links without closing them.
#include "tcp_forwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace support {

namespace {

// Relays bytes between local clients and a target port on one background thread. The constructor
// binds the listener and starts that thread, which polls the listener and the open links, pairs
// each accepted client with its own connection to the target, and copies whatever arrives on one
// side to the other. The links and the recorded bytes are shared with callers under one mutex.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// Passes what `from` has to `to`, appending it to `seen`. False when either
// side closed.
bool pass(int from, int to, std::string& seen) {
    char buf[65536];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) {
        return false;
    }
    // Recorded before the write, so these bytes stay in `seen` even if `to` turns out to be
    // closed.
    seen.append(buf, static_cast<std::size_t>(n));
    // A write may take only part: with n = 1000 and 600 taken, the next turn sends 400 from buf +
    // 600.
    for (ssize_t at = 0; at < n;) {
        const ssize_t w = ::write(to, buf + at, static_cast<std::size_t>(n - at));
        if (w <= 0) {
            return false;
        }
        at += w;
    }
    return true;
}

} // namespace

TcpForwarder::TcpForwarder(int target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system pick a free port; getsockname then overwrites `a` with the one
    // chosen.
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error("the forwarder cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

TcpForwarder::~TcpForwarder() {
    stop_ = true;
    // Joined before any descriptor is closed, since run() polls and reads them until it sees
    // stop_.
    thread_.join();
    ::close(listener_);
    for (const Link& l : links_) {
        ::close(l.client);
        ::close(l.server);
    }
}

std::string TcpForwarder::seen() {
    std::lock_guard lock(mutex_);
    return seen_;
}

void TcpForwarder::stall() {
    std::lock_guard lock(mutex_);
    for (Link& l : links_) {
        l.stalled = true;
    }
}

void TcpForwarder::run() {
    while (!stop_) {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        // Runs parallel to fds: owner[k] is the link index of fds[k]. Entry 0 only fills the
        // listener's place.
        std::vector<std::size_t> owner{0};
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < links_.size(); ++i) {
                if (!links_[i].stalled && links_[i].client >= 0) {
                    fds.push_back({links_[i].client, POLLIN, 0});
                    fds.push_back({links_[i].server, POLLIN, 0});
                    owner.push_back(i);
                    owner.push_back(i);
                }
            }
        }
        // The mutex is free during this wait, and the 100 ms limit lets an idle loop notice stop_.
        if (::poll(fds.data(), fds.size(), 100) <= 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        if (fds[0].revents & POLLIN) {
            const int client = ::accept(listener_, nullptr, nullptr);
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in t = loopback(target_port_);
            if (client >= 0 && server >= 0 &&
                ::connect(server, reinterpret_cast<const sockaddr*>(&t), sizeof t) == 0) {
                links_.push_back({client, server, false});
            } else {
                ::close(client);
                ::close(server);
            }
        }
        for (std::size_t k = 1; k < fds.size(); ++k) {
            Link& l = links_[owner[k]];
            // Checked again because stall() may have run during the poll, or this link's other
            // descriptor may just have closed both.
            if (l.stalled || l.client < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const bool from_client = fds[k].fd == l.client;
            if (!pass(fds[k].fd, from_client ? l.server : l.client, seen_)) {
                ::close(l.client);
                ::close(l.server);
                // The entry stays, marked -1, so the indices in `owner` remain valid.
                l.client = l.server = -1;
            }
        }
    }
}

} // namespace support
