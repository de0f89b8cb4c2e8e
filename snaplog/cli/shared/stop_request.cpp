// The stop request of collect and serve, from signals or the service manager.
#include "shared/stop_request.h"

#include <atomic>
#include <csignal>

namespace snaplog::cli {

namespace {

std::atomic<bool> stop{false};

extern "C" void on_stop_signal(int sig) {
    stop.store(true);
    std::signal(sig, on_stop_signal); // some systems reset the handler
}

} // namespace

void install_stop_request() {
    stop.store(false);
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
#ifdef SIGBREAK
    std::signal(SIGBREAK, on_stop_signal);
#endif
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool stop_requested() noexcept {
    return stop.load();
}

void request_stop() noexcept {
    stop.store(true);
}

const std::atomic<bool>& stop_flag() noexcept {
    return stop;
}

} // namespace snaplog::cli
