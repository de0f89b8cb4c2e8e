// snaplog serve's HTTP/1.1 server: the poll loop, the heavy workers and the
// stream threads.
#include "net/http_server.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace snaplog::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read and thrown away after a refused request before closing (so
// that the client sees the answer rather than a reset), and for how long.
constexpr std::size_t drain_bytes = 64 * 1024;
constexpr std::chrono::milliseconds drain_time{1000};
// The most of a client's first TLS record held before its session is made:
// a record's largest body and its header.
constexpr std::size_t first_record_cap = 16384 + 2048 + 5;

// A heavy answer being made, and what came of it.
struct Job {
    std::uint64_t connection = 0;
    std::function<HttpResponse()> work;
    bool head_only = false;
    bool keep_alive = true;
    HttpResponse response;
};

// What the workers share with the poll loop; held by the workers too, so
// that one left running at the end still has it.
struct WorkShared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queued;
    std::deque<Job> done;
    std::size_t running = 0;
    bool closed = false;
    Waker waker;
};

void work_loop(const std::shared_ptr<WorkShared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->closed || !shared->queued.empty(); });
        if (shared->closed) {
            return;
        }
        Job job = std::move(shared->queued.front());
        shared->queued.pop_front();
        ++shared->running;
        lock.unlock();
        try {
            job.response = job.work();
        } catch (const std::exception& e) {
            job.response = text_response(500, e.what());
        }
        job.work = nullptr;
        lock.lock();
        --shared->running;
        shared->done.push_back(std::move(job));
        shared->waker.wake();
    }
}

struct Connection {
    enum class State { handshaking, reading, working, writing, draining };
    SocketHandle fd = invalid_socket;
    State state = State::reading;
    std::unique_ptr<TlsSession> tls; // with HTTPS
    bool handshake_wants_write = false;
    std::string in;       // bytes received and not yet taken as requests
    std::string out;      // the answer being written
    std::size_t sent = 0; // of `out`
    bool close_after = false;
    bool heavy = false;   // holds a heavy slot until its answer is written
    std::shared_ptr<const void> hold; // the answer's, until it is written
    std::size_t drained = 0;
    Clock::time_point deadline;
};

} // namespace

HttpResponse text_response(int status, const std::string& message) {
    HttpResponse r;
    r.status = status;
    r.body = message + "\n";
    return r;
}

std::string response_bytes(const HttpResponse& response, bool head_only, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
    out += status_reason(response.status);
    out += "\r\n";
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    out += "Content-Type: " + response.content_type + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += keep_alive && !response.close ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    if (!head_only) {
        out += response.body;
    }
    return out;
}

struct HttpServer::Impl {
    Impl(Listener l, Router r, ServerLimits lim, std::optional<TlsServerContext> t)
        : listener(l), router(std::move(r)), limits(lim), tls(std::move(t)) {}

    Listener listener;
    Router router;
    ServerLimits limits;
    std::optional<TlsServerContext> tls;
    std::shared_ptr<WorkShared> work = std::make_shared<WorkShared>();
    std::map<std::uint64_t, Connection> connections;
    std::uint64_t next_id = 1;
    std::size_t heavy_busy = 0;

    // The stream threads, with their sockets so that a stop can wake them.
    struct Stream {
        std::thread thread;
        SocketHandle fd = invalid_socket;
        std::unique_ptr<TlsSession> tls;
        std::atomic<bool> finished{false};
    };
    mutable std::mutex streams_mutex;
    std::list<Stream> streams;
    std::atomic<bool> stopping{false};

    void close_connection(std::uint64_t id) {
        auto it = connections.find(id);
        if (it == connections.end()) {
            return;
        }
        if (it->second.heavy) {
            --heavy_busy;
        }
        it->second.tls.reset();
        close_socket(it->second.fd);
        connections.erase(it);
    }

    // A connection that holds a place while its client sends: its handshake
    // or its request head.
    static bool waits(const Connection& c) {
        return c.state == Connection::State::reading || c.state == Connection::State::handshaking;
    }

    std::size_t waiting() const {
        return static_cast<std::size_t>(std::count_if(
            connections.begin(), connections.end(),
            [](const auto& c) { return waits(c.second); }));
    }

    // A handshake in progress that holds a TLS session (and its buffers).
    static bool shakes_hands(const Connection& c) {
        return c.state == Connection::State::handshaking && c.tls;
    }

    std::size_t handshakes() const {
        return static_cast<std::size_t>(std::count_if(
            connections.begin(), connections.end(),
            [](const auto& c) { return shakes_hands(c.second); }));
    }

    // Makes room for one more waiting connection (or, `among` handshakes
    // with a session, for one more of those) by closing the one whose time to
    // send its head runs out first: the oldest.
    void evict_oldest_waiting(bool (*among)(const Connection&) = waits) {
        auto oldest = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (among(it->second) &&
                (oldest == connections.end() || it->second.deadline < oldest->second.deadline)) {
                oldest = it;
            }
        }
        if (oldest != connections.end()) {
            close_connection(oldest->first);
        }
    }

    // Takes the connections waiting at the listener. False when none could
    // be taken for lack of descriptors and none could be freed (the
    // listener is then left alone for a moment rather than polled in vain).
    bool accept_new() {
        for (int i = 0; i < 64; ++i) {
            bool out_of_descriptors = false;
            const SocketHandle fd = accept_connection(listener.fd, out_of_descriptors);
            if (fd == invalid_socket) {
                if (!out_of_descriptors) {
                    return true;
                }
                const std::size_t before = connections.size();
                evict_oldest_waiting();
                if (connections.size() == before) {
                    return false;
                }
                continue;
            }
            if (waiting() >= limits.max_waiting) {
                evict_oldest_waiting();
            }
            Connection c;
            c.fd = fd;
            // One deadline for the handshake and the first head together.
            c.deadline = Clock::now() + limits.head_time;
            if (tls) {
                // The TLS session is made once the first record is whole.
                c.state = Connection::State::handshaking;
            }
            connections.emplace(next_id++, std::move(c));
        }
        return true;
    }

    void start_answer(Connection& c, std::string bytes, bool close_after) {
        c.out = std::move(bytes);
        c.sent = 0;
        c.close_after = close_after;
        c.state = Connection::State::writing;
        c.deadline = Clock::now() + limits.write_time;
    }

    // Takes the whole requests in `c.in`, one at a time: false when the
    // connection was handed to a stream (and is no longer ours).
    bool take_requests(std::uint64_t id, Connection& c) {
        while (c.state == Connection::State::reading && !c.in.empty()) {
            HeadResult head = parse_request_head(c.in);
            if (head.state == HeadResult::State::incomplete) {
                return true;
            }
            if (head.state == HeadResult::State::refused) {
                HttpResponse r = text_response(head.status, head.message);
                if (head.status == 405) {
                    r.headers.emplace_back("Allow", "GET, HEAD");
                }
                c.in.clear();
                c.in.shrink_to_fit();
                start_answer(c, response_bytes(r, false, false), true);
                return true;
            }
            c.in.erase(0, head.length);
            const HttpRequest& req = head.request;
            const bool head_only = req.method == "HEAD";
            Route route;
            try {
                route = router(req);
            } catch (const std::exception& e) {
                route = Route{};
                route.response = text_response(500, e.what());
            }
            if (route.kind == Route::Kind::stream && head_only) {
                route.kind = Route::Kind::answer;
            }
            switch (route.kind) {
            case Route::Kind::answer:
                start_answer(c, response_bytes(route.response, head_only, req.keep_alive),
                             !req.keep_alive || route.response.close);
                break;
            case Route::Kind::heavy:
                if (heavy_busy >= limits.heavy_workers) {
                    HttpResponse busy = text_response(
                        503, "the server is busy with other large answers; try again shortly");
                    busy.headers.emplace_back("Retry-After", "1");
                    start_answer(c, response_bytes(busy, head_only, req.keep_alive),
                                 !req.keep_alive);
                } else {
                    ++heavy_busy;
                    c.heavy = true;
                    c.state = Connection::State::working;
                    Job job;
                    job.connection = id;
                    job.work = std::move(route.work);
                    job.head_only = head_only;
                    job.keep_alive = req.keep_alive;
                    std::lock_guard lock(work->mutex);
                    work->queued.push_back(std::move(job));
                    work->wake.notify_one();
                }
                break;
            case Route::Kind::stream:
                start_stream(c, std::move(route));
                connections.erase(id);
                return false;
            }
        }
        return true;
    }

    void start_stream(Connection& c, Route route) {
        std::lock_guard lock(streams_mutex);
        streams.emplace_back();
        Stream& s = streams.back();
        s.fd = c.fd;
        s.tls = std::move(c.tls);
        std::string head = response_bytes(route.response, true, false);
        // The body runs until the connection ends: no length.
        head = head.substr(0, head.find("Content-Length: ")) + "Connection: close\r\n\r\n";
        s.thread = std::thread([this, &s, head = std::move(head), run = std::move(route.stream)] {
            StreamWriter writer(s.fd, s.tls.get(), limits.write_time, stopping);
            // Run even when the head cannot be sent: the stream's own first
            // write then fails, and it lets go of what it holds.
            writer.write(head);
            try {
                run(writer);
            } catch (const std::exception&) {
                // the stream ends with its connection
            }
            s.finished = true;
        });
    }

    void reap_streams(bool all) {
        std::lock_guard lock(streams_mutex);
        for (auto it = streams.begin(); it != streams.end();) {
            if (all || it->finished) {
                it->thread.join();
                if (it->tls) {
                    it->tls->close_notify();
                    it->tls.reset();
                }
                close_socket(it->fd);
                it = streams.erase(it);
            } else {
                ++it;
            }
        }
    }

    // An answer written whole: the next request, a drain, or the end.
    void answered(std::uint64_t id, Connection& c) {
        c.out.clear();
        c.out.shrink_to_fit();
        c.hold.reset();
        if (c.heavy) {
            c.heavy = false;
            --heavy_busy;
        }
        if (c.close_after) {
            if (c.tls) {
                c.tls->close_notify();
            }
            shutdown_sending(c.fd);
            c.state = Connection::State::draining;
            c.deadline = Clock::now() + drain_time;
            return;
        }
        c.state = Connection::State::reading;
        c.deadline = Clock::now() + limits.head_time;
        if (take_requests(id, c)) {
            write_some(id, c);
        }
    }

    // Writes what the socket takes of the answer; false when the connection ended.
    bool write_some(std::uint64_t id, Connection& c) {
        if (c.state != Connection::State::writing) {
            return true;
        }
        while (c.sent < c.out.size()) {
            const long n = c.tls ? c.tls->write(c.out.data() + c.sent, c.out.size() - c.sent)
                                 : send_some(c.fd, c.out.data() + c.sent, c.out.size() - c.sent);
            if (n == io_would_block) {
                return true;
            }
            if (n <= 0) {
                close_connection(id);
                return false;
            }
            c.sent += static_cast<std::size_t>(n);
        }
        answered(id, c);
        return connections.count(id) > 0;
    }

    // Moves the handshake on; a plain HTTP request instead is answered in
    // clear. Until the client's first record is whole its bytes are held
    // here (a few, as a head's are), not in a TLS session with its buffers,
    // so that many slow or half handshakes cost little.
    void shake_hands(std::uint64_t id, Connection& c) {
        if (!c.tls) {
            char buffer[4096];
            const std::size_t room = first_record_cap - c.in.size();
            const long n = receive_some(c.fd, buffer, std::min(room, sizeof buffer));
            if (n == io_would_block) {
                return;
            }
            if (n <= 0) {
                close_connection(id);
                return;
            }
            c.in.append(buffer, static_cast<std::size_t>(n));
            // A record: its type (22, a handshake), version, 2-byte length.
            const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(c.in[i]); };
            const bool whole = byte(0) != 22 || c.in.size() == first_record_cap ||
                               (c.in.size() >= 5 &&
                                c.in.size() >= 5 + (std::size_t{byte(3)} << 8 | byte(4)));
            if (!whole) {
                return;
            }
            // The new handshake never waits behind stalled ones: the
            // oldest gives way (this one holds no session yet).
            if (handshakes() >= limits.max_handshakes) {
                evict_oldest_waiting(shakes_hands);
            }
            try {
                c.tls = std::make_unique<TlsSession>(*tls, c.fd, c.in);
            } catch (const TlsError&) {
                close_connection(id);
                return;
            }
            c.in.clear();
            c.in.shrink_to_fit();
        }
        switch (c.tls->handshake()) {
        case TlsSession::Step::done:
            c.state = Connection::State::reading;
            read_some(id, c); // what came with the handshake's end
            return;
        case TlsSession::Step::want_read:
            c.handshake_wants_write = false;
            return;
        case TlsSession::Step::want_write:
            c.handshake_wants_write = true;
            return;
        case TlsSession::Step::failed:
            break;
        }
        if (!c.tls->plain_http()) {
            close_connection(id);
            return;
        }
        c.tls.reset();
        const std::string where = listener.numeric_host.find(':') != std::string::npos
                                      ? "[" + listener.numeric_host + "]"
                                      : listener.numeric_host;
        start_answer(c,
                     response_bytes(text_response(400, "this server speaks HTTPS: https://" +
                                                           where + ":" +
                                                           std::to_string(listener.port) + "/"),
                                    false, false),
                     true);
        write_some(id, c);
    }

    void read_some(std::uint64_t id, Connection& c) {
        char buffer[16 * 1024];
        if (c.state == Connection::State::draining) {
            // Raw bytes, TLS or not: they are thrown away.
            const long n = receive_some(c.fd, buffer, sizeof buffer);
            if (n == io_would_block) {
                return;
            }
            if (n <= 0) {
                close_connection(id);
                return;
            }
            c.drained += static_cast<std::size_t>(n);
            if (c.drained > drain_bytes) {
                close_connection(id);
            }
            return;
        }
        if (c.tls) {
            // Every byte decrypted now: what stays inside TLS shows in no poll.
            bool any = false;
            for (;;) {
                const std::size_t room =
                    max_head_bytes + 1 > c.in.size() ? max_head_bytes + 1 - c.in.size() : 0;
                if (room == 0) {
                    break;
                }
                const long n = c.tls->read(buffer, std::min(room, sizeof buffer));
                if (n == io_would_block) {
                    break;
                }
                if (n <= 0) {
                    close_connection(id);
                    return;
                }
                c.in.append(buffer, static_cast<std::size_t>(n));
                any = true;
            }
            if (any && take_requests(id, c)) {
                write_some(id, c);
            }
            return;
        }
        const long n = receive_some(c.fd, buffer, sizeof buffer);
        if (n == io_would_block) {
            return;
        }
        if (n <= 0) {
            close_connection(id);
            return;
        }
        // Never more than a head's worth: past that the head is refused.
        const std::size_t room = max_head_bytes + 1 > c.in.size() ? max_head_bytes + 1 - c.in.size() : 0;
        c.in.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        if (take_requests(id, c)) {
            write_some(id, c);
        }
    }

    void take_done() {
        std::deque<Job> done;
        {
            std::lock_guard lock(work->mutex);
            done.swap(work->done);
        }
        work->waker.drain();
        for (Job& job : done) {
            auto it = connections.find(job.connection);
            if (it == connections.end()) {
                continue; // the client left; its slot went with it
            }
            Connection& c = it->second;
            start_answer(c, response_bytes(job.response, job.head_only, job.keep_alive),
                         !job.keep_alive || job.response.close);
            job.response.body.clear();
            job.response.body.shrink_to_fit();
            c.hold = std::move(job.response.hold);
            write_some(job.connection, c);
        }
    }

    void expire() {
        const auto now = Clock::now();
        std::vector<std::uint64_t> late;
        for (const auto& [id, c] : connections) {
            if (c.state != Connection::State::working && c.deadline <= now) {
                late.push_back(id);
            }
        }
        for (const std::uint64_t id : late) {
            close_connection(id);
        }
    }

    bool run(const std::atomic<bool>& stop) {
        std::vector<std::thread> workers;
        for (std::size_t i = 0; i < limits.heavy_workers; ++i) {
            workers.emplace_back([shared = work] { work_loop(shared); });
        }
        for (std::thread& t : workers) {
            t.detach();
        }
        raise_open_file_limit();
        std::vector<PollItem> items;
        std::vector<std::uint64_t> ids;
        auto listen_again = Clock::now();
        while (!stop) {
            items.clear();
            ids.clear();
            bool bytes_inside = false; // decrypted, waiting in a TLS session
            const bool listen_now = Clock::now() >= listen_again;
            items.push_back({listener.fd, listen_now, false, false, false});
            items.push_back({work->waker.fd(), true, false, false, false});
            for (const auto& [id, c] : connections) {
                if (c.state == Connection::State::working) {
                    continue;
                }
                PollItem item;
                item.fd = c.fd;
                const bool tls_writes = c.tls && (c.state == Connection::State::handshaking
                                                      ? c.handshake_wants_write
                                                      : c.tls->wants_write());
                // A TLS write may wait for bytes to read (and a read for room).
                const bool writing = c.state == Connection::State::writing;
                item.want_read = writing ? c.tls && !c.tls->wants_write() : !tls_writes;
                item.want_write = writing ? !c.tls || c.tls->wants_write() : tls_writes;
                if (c.tls && c.state == Connection::State::reading && c.tls->pending() > 0 &&
                    c.in.size() <= max_head_bytes) {
                    bytes_inside = true;
                }
                items.push_back(item);
                ids.push_back(id);
            }
            if (!poll_sockets(items, bytes_inside ? 0 : 100)) {
                throw std::runtime_error("polling the connections failed");
            }
            if (items[1].readable) {
                take_done();
            }
            for (std::size_t i = 0; i < ids.size(); ++i) {
                auto it = connections.find(ids[i]);
                if (it == connections.end()) {
                    continue;
                }
                if ((items[i + 2].writable || items[i + 2].readable) &&
                    it->second.state == Connection::State::writing) {
                    if (!write_some(ids[i], it->second)) {
                        continue;
                    }
                    it = connections.find(ids[i]);
                    if (it == connections.end()) {
                        continue;
                    }
                }
                Connection& c = it->second;
                const bool moved = items[i + 2].readable || items[i + 2].writable;
                if (c.state == Connection::State::handshaking) {
                    if (moved) {
                        shake_hands(ids[i], c);
                    }
                    continue;
                }
                const bool inside = c.tls && c.state == Connection::State::reading &&
                                    c.tls->pending() > 0;
                if ((moved || inside) && c.state != Connection::State::writing &&
                    c.state != Connection::State::working) {
                    read_some(ids[i], c);
                }
            }
            if (listen_now && items[0].readable && !accept_new()) {
                listen_again = Clock::now() + std::chrono::milliseconds(100);
            }
            expire();
            reap_streams(false);
        }
        return finish();
    }

    bool finish() {
        stopping = true;
        while (!connections.empty()) {
            close_connection(connections.begin()->first);
        }
        close_socket(listener.fd);
        {
            std::lock_guard lock(streams_mutex);
            for (Stream& s : streams) {
                shutdown_both(s.fd);
            }
        }
        reap_streams(true);
        std::unique_lock lock(work->mutex);
        work->closed = true;
        work->wake.notify_all();
        const auto until = Clock::now() + std::chrono::milliseconds(800);
        while (work->running > 0 && Clock::now() < until) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lock.lock();
        }
        return work->running == 0;
    }
};

HttpServer::HttpServer(Listener listener, Router router, ServerLimits limits,
                       std::optional<TlsServerContext> tls)
    : impl_(new Impl(listener, std::move(router), limits, std::move(tls))) {}

HttpServer::~HttpServer() {
    delete impl_;
}

bool HttpServer::run(const std::atomic<bool>& stop) {
    return impl_->run(stop);
}

} // namespace snaplog::cli
