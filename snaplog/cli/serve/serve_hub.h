// The live pages of snaplog serve: each open event stream is a client with a
// bounded queue of events. The follower's thread sends; each stream's thread
// waits for its client's events. A client whose queue would pass its bound
// (a page that does not read) is dropped rather than buffered forever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

class ServeHub {
public:
    struct Client {
        std::string pending; // events not yet sent
        bool dropped = false;
    };

    ServeHub(std::size_t max_clients, std::size_t max_pending_bytes)
        : max_clients_(max_clients), max_pending_(max_pending_bytes) {}

    // A new client, given the current status as its first event; null when
    // max_clients are connected already or the hub is closed.
    std::shared_ptr<Client> join();
    void leave(const std::shared_ptr<Client>& client);
    std::size_t clients() const;

    // Queues the event for every client (dropping those it would overflow).
    void broadcast(std::string_view event, std::string_view data);
    // Keeps `json` as the status that new clients get first, and sends it.
    void set_status(std::string json);
    // The status kept last ("{}" before the first).
    std::string status() const;

    // The client's queued events, after waiting up to `timeout` for one ("" if
    // none came); nullopt once the client is dropped or the hub is closed.
    std::optional<std::string> wait(Client& client, std::chrono::milliseconds timeout);
    // Ends every stream; join() gives null from now on.
    void close();

    // Whether the followed log's times never went back (a time range may be
    // looked up by halving); set by the follower.
    void set_times_in_order(bool in_order);
    bool times_in_order() const;

private:
    void queue(Client& client, const std::string& text);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::string status_;
    bool closed_ = false;
    bool in_order_ = false;
    std::size_t max_clients_;
    std::size_t max_pending_;
};

// One Server-Sent Events message: "event: NAME\ndata: DATA\n\n" (DATA holds
// no line end).
std::string sse_message(std::string_view event, std::string_view data);

} // namespace snaplog::cli
