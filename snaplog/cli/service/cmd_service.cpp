// snaplog service install NAME [--account A] [--log-file FILE] -- serve ARGS...
// (or -- collect ARGS...), snaplog service remove NAME, snaplog service list:
// serve or collect as a Windows service, started at boot by the service
// manager, restarted by it after a failure. The service's command line is
// `snaplog.exe service run NAME --log-file FILE --dir DIR -- COMMAND ARGS...`
// (each word quoted: service_args.h); `service run` is what the service
// manager starts, not a user. A stop or shutdown from the manager is the same
// stop request as Ctrl-C (shared/stop_request.h); what serve or collect
// print goes to the service's own log file (service_log.h), and its start,
// stop and any fault that stops it to the Windows event log.
//
// On Linux the systemd units in tools/systemd run serve and collect; this
// command says so.
#include "commands.h"
#include "service/service_args.h"
#include "service/service_log.h"
#include "shared/exit_codes.h"
#include "shared/stop_request.h"
#include "snaplog/reader.h"
#include "snaplog/file_names.h"
#include "store/pg_target.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include "service/service_win.h"
#endif

namespace snaplog::cli {

namespace {

struct ServiceOptions {
    std::string name;
    std::vector<std::string> command; // serve ARGS... or collect ARGS...
    std::string account = "NT AUTHORITY\\LocalService";
    std::string password_file;
    std::string log_file;
    std::string dir; // service run: the folder that relative names are in
};

constexpr const char* off_windows =
    "service: a Windows command; on Linux run serve and collect with the systemd units in "
    "tools/systemd (docs/serve.md)";

void check_name(const std::string& name) {
    if (const auto why = bad_service_name(name)) {
        throw CommandError(exit_usage, fmt::format("{}: {}", name, *why));
    }
}

// Parses `snaplog WORDS...` as the command line would be, into `app` (given
// every command) and `command`; a parse error is a CommandError, `prefix`
// before its text.
void parse_command(CLI::App& app, Command& command, const std::vector<std::string>& words,
                   const std::string& prefix) {
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    add_commands(app, command);
    std::vector<std::string> args{"snaplog"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        throw CommandError(exit_usage, prefix + e.what());
    }
}

// Parses the service's command as snaplog would (without running it), so
// that a mistake is found now and not at the next boot; returns the file
// beside which its log goes: serve's --token-file (the folder it writes
// anyway, so that its account needs no right to write where the PLC's log
// is), else serve's LOG or --db; collect's --db; or an empty path when the
// database is not a file (PostgreSQL).
std::filesystem::path check_command(const std::vector<std::string>& words) {
    if (words.empty() || (words[0] != "serve" && words[0] != "collect")) {
        throw CommandError(exit_usage, "give the service's command after --: -- serve ARGS... "
                                       "or -- collect ARGS...");
    }
    for (const std::string& w : words) {
        if (w == "--once" || w == "--init-db" || w == "--help" || w == "-h") {
            throw CommandError(exit_usage, fmt::format("{}: a service runs until it is stopped; "
                                                       "run that command by hand",
                                                       w));
        }
    }
    CLI::App app{"snaplog", "snaplog"};
    Command command;
    parse_command(app, command, words, "the service's command: ");
    CLI::App* sub = app.get_subcommand(words[0]);
    std::string data;
    if (CLI::Option* token = sub->get_option_no_throw("--token-file");
        words[0] == "serve" && token != nullptr && token->count() > 0) {
        return path_from_text(token->as<std::string>());
    }
    if (CLI::Option* db = sub->get_option_no_throw("--db"); db != nullptr && db->count() > 0) {
        data = db->as<std::string>();
        if (is_postgresql_target(data)) {
            return {};
        }
    } else if (CLI::Option* log = sub->get_option_no_throw("LOG"); log != nullptr && log->count() > 0) {
        data = log->as<std::string>();
    }
    return path_from_text(data);
}

// Runs the service's command as `snaplog COMMAND ARGS...` would, its
// messages on stderr (the service's log); returns the exit status.
int run_command(const std::vector<std::string>& words) {
    try {
        CLI::App app{"snaplog", "snaplog"};
        Command command;
        parse_command(app, command, words, "");
        return command();
    } catch (const CommandError& e) {
        std::fflush(stdout);
        if (*e.what() != '\0') {
            fmt::print(stderr, "snaplog: {}\n", e.what());
        }
        return e.code();
    } catch (const snaplog::Error& e) {
        std::fflush(stdout);
        fmt::print(stderr, "snaplog: {}\n", e.what());
        return exit_unreadable;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        fmt::print(stderr, "snaplog: {}\n", e.what());
        return exit_failed;
    }
}

std::string read_password(const std::string& file) {
    std::ifstream in(path_from_text(file), std::ios::binary);
    std::string password;
    if (!in || !std::getline(in, password)) {
        throw CommandError(exit_failed, fmt::format("--password-file {}: cannot be read", file));
    }
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return password;
}

int run_install(const ServiceOptions& o) {
    check_name(o.name);
    const std::filesystem::path data = check_command(o.command);
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::current_path(ec);
    std::filesystem::path log;
    if (!o.log_file.empty()) {
        log = std::filesystem::absolute(path_from_text(o.log_file), ec);
    } else if (!data.empty()) {
        log = std::filesystem::absolute(data, ec).parent_path() / (o.name + ".service.log");
    } else {
        throw CommandError(exit_usage, "the database is not a file: give --log-file FILE, the "
                                       "service's own log");
    }
    std::vector<std::string> run_words{"service", "run",   o.name, "--log-file", path_text(log),
                                       "--dir",   path_text(dir), "--"};
    run_words.insert(run_words.end(), o.command.begin(), o.command.end());
#ifdef _WIN32
    ServiceSpec spec;
    spec.name = o.name;
    spec.arguments = join_command_line(run_words);
    spec.account = o.account;
    if (!o.password_file.empty()) {
        spec.password = read_password(o.password_file);
    }
    spec.description = "snaplog " + join_command_line(o.command);
    for (const std::string& warning : install_service(spec)) {
        fmt::print(stderr, "snaplog: warning: {}\n", warning);
    }
    fmt::print("snaplog: service {} installed: starts at boot as {}; its log is {}\n"
               "snaplog: start it now with: sc start {}\n",
               o.name, o.account, path_text(log), o.name);
    return exit_ok;
#else
    (void)run_words;
    throw CommandError(exit_usage, off_windows);
#endif
}

#ifdef _WIN32
int run_remove(const ServiceOptions& o) {
    check_name(o.name);
    remove_service(o.name);
    fmt::print("snaplog: service {} removed\n", o.name);
    return exit_ok;
}

int run_list(const ServiceOptions&) {
    for (const ServiceEntry& e : list_services()) {
        fmt::print("{}\t{}\t{}\t{}\n", e.name, e.state, e.account, e.command);
    }
    return exit_ok;
}

int run_run(const ServiceOptions& o) {
    check_name(o.name);
    const std::vector<std::string> words = o.command;
    return run_as_service(o.name, path_from_text(o.log_file), path_from_text(o.dir),
                          [words] { return run_command(words); });
}
#else
int refuse(const ServiceOptions&) {
    (void)&run_command; // what `service run` and `install` use on Windows
    (void)&read_password;
    throw CommandError(exit_usage, off_windows);
}
const auto run_remove = refuse;
const auto run_list = refuse;
const auto run_run = refuse;
#endif

} // namespace

void add_service_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<ServiceOptions>();
    CLI::App* service = app.add_subcommand(
        "service", "Windows: serve or collect as a service that starts at boot (install, "
                   "remove, list)");
    service->require_subcommand(1);

    CLI::App* install = service->add_subcommand(
        "install", "Install a service: snaplog service install NAME -- serve ARGS... (or -- "
                   "collect ARGS...); relative names are taken from this folder");
    install->add_option("NAME", options->name, "The service's name (letters, digits, - _ .)")
        ->required();
    install->add_option("COMMAND", options->command, "-- then serve or collect and its arguments")
        ->required()
        ->type_name("");
    install->add_option("--account", options->account,
                        "The account it runs as (default NT AUTHORITY\\LocalService)")
        ->type_name("ACCOUNT");
    install->add_option("--password-file", options->password_file,
                        "The account's password, first line of FILE (not for the service "
                        "accounts)")
        ->type_name("FILE");
    install->add_option("--log-file", options->log_file,
                        "The service's own log (default NAME.service.log beside serve's "
                        "--token-file, else beside the log or database)")
        ->type_name("FILE");
    install->callback([&command, options] { command = [options] { return run_install(*options); }; });

    CLI::App* remove = service->add_subcommand("remove", "Stop and remove a service");
    remove->add_option("NAME", options->name, "The service's name")->required();
    remove->callback([&command, options] { command = [options] { return run_remove(*options); }; });

    CLI::App* list = service->add_subcommand("list", "The snaplog services and their states");
    list->callback([&command, options] { command = [options] { return run_list(*options); }; });

    // What the service manager starts.
    CLI::App* run = service->add_subcommand("run", "");
    run->group("");
    run->add_option("NAME", options->name)->required();
    run->add_option("COMMAND", options->command)->required();
    run->add_option("--log-file", options->log_file)->required();
    run->add_option("--dir", options->dir)->required();
    run->callback([&command, options] { command = [options] { return run_run(*options); }; });
}

} // namespace snaplog::cli
