// The Windows service manager's side of `snaplog service`: install, remove
// and list services, and run as one (service_win.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace snaplog::cli {

struct ServiceSpec {
    std::string name;
    std::string arguments; // after snaplog.exe in the image path, quoted
    std::string account;
    std::string password; // empty for the service accounts
    std::string description;
};

// Creates the service: own process, started at boot, restarted 5 s after a
// failure (three times a day; a stop with an error counts as one). Throws
// CommandError when it cannot; returns warnings (a part of the set-up that
// the service manager did not take).
std::vector<std::string> install_service(const ServiceSpec& spec);
// Stops the service (waiting up to 30 s) and deletes it. Throws CommandError
// when there is none of that name, or it is not a snaplog service.
void remove_service(const std::string& name);

struct ServiceEntry {
    std::string name;
    std::string state;   // running, stopped, start pending, ...
    std::string account;
    std::string command; // serve ARGS... or collect ARGS..., quoted
};
// The services whose image is a snaplog.exe `service run`.
std::vector<ServiceEntry> list_services();

// The service's main: connects to the service manager, sends the output of
// `work` (run on a thread of its own, in `dir`) to the log file, reports the
// states, and turns a stop or shutdown into the stop request. Returns the
// exit status of `work` once it has ended and the manager was told.
int run_as_service(const std::string& name, const std::filesystem::path& log_file,
                   const std::filesystem::path& dir, std::function<int()> work);

} // namespace snaplog::cli
