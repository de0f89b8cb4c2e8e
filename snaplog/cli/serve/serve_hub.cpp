// The live pages' event queues.
#include "serve/serve_hub.h"

#include <algorithm>

namespace snaplog::cli {

std::string sse_message(std::string_view event, std::string_view data) {
    std::string out = "event: ";
    out += event;
    out += "\ndata: ";
    out += data;
    out += "\n\n";
    return out;
}

std::shared_ptr<ServeHub::Client> ServeHub::join() {
    const std::lock_guard lock(mutex_);
    if (closed_ || clients_.size() >= max_clients_) {
        return nullptr;
    }
    auto client = std::make_shared<Client>();
    // Done under the same lock as set_status(), so a joining client gets a concurrent change
    // either here or through its queue. This first event is not held to max_pending_.
    if (!status_.empty()) {
        client->pending = sse_message("status", status_);
    }
    clients_.push_back(client);
    return client;
}

void ServeHub::leave(const std::shared_ptr<Client>& client) {
    const std::lock_guard lock(mutex_);
    // A dropped client keeps its place against max_clients_ until this call; leaving twice does
    // nothing.
    std::erase(clients_, client);
}

std::size_t ServeHub::clients() const {
    const std::lock_guard lock(mutex_);
    return clients_.size();
}

// The caller must hold mutex_.
void ServeHub::queue(Client& client, const std::string& text) {
    if (client.dropped) {
        return;
    }
    // With a bound of 100 and 60 bytes pending, 40 more fit and 41 drop the client. An event
    // larger than the bound drops even a client with an empty queue.
    if (client.pending.size() + text.size() > max_pending_) {
        client.dropped = true;
        client.pending = {};
        return;
    }
    client.pending += text;
}

void ServeHub::broadcast(std::string_view event, std::string_view data) {
    const std::string text = sse_message(event, data);
    {
        const std::lock_guard lock(mutex_);
        for (const auto& c : clients_) {
            queue(*c, text);
        }
    }
    // The clients share one condition variable, so all waiters wake and each checks its own queue.
    wake_.notify_all();
}

void ServeHub::set_status(std::string json) {
    // Built before `json` is moved from below.
    const std::string text = sse_message("status", json);
    {
        const std::lock_guard lock(mutex_);
        status_ = std::move(json);
        for (const auto& c : clients_) {
            queue(*c, text);
        }
    }
    wake_.notify_all();
}

std::string ServeHub::status() const {
    const std::lock_guard lock(mutex_);
    return status_.empty() ? "{}" : status_;
}

std::optional<std::string> ServeHub::wait(Client& client, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, timeout,
                   [&] { return closed_ || client.dropped || !client.pending.empty(); });
    // Tested before `pending`, so events still queued when the hub closes are not handed out.
    if (closed_ || client.dropped) {
        return std::nullopt;
    }
    std::string out;
    // The swap empties the queue under the lock, so the bound then counts only later events and
    // the caller can send without holding the mutex.
    out.swap(client.pending);
    return out;
}

void ServeHub::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake_.notify_all();
}

void ServeHub::set_times_in_order(bool in_order) {
    const std::lock_guard lock(mutex_);
    in_order_ = in_order;
}

bool ServeHub::times_in_order() const {
    const std::lock_guard lock(mutex_);
    return in_order_;
}

} // namespace snaplog::cli
