// The Windows service manager: install, remove, list, and the service's main
// (StartServiceCtrlDispatcher, one service in its own process).
#include "service/service_win.h"

#include "service/service_args.h"
#include "service/service_log.h"
#include "shared/exit_codes.h"
#include "shared/stop_request.h"
#include "snaplog/file_names.h"

#include <fmt/core.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace snaplog::cli {

namespace {

using utf8_names::utf8_of_wide;
using utf8_names::wide_of_utf8;

// Windows allocates the text (hence the pointer to a pointer, and LocalFree below). IGNORE_INSERTS
// leaves marks like %1 as they are, as there are no arguments to fill them with. The line end and
// full stop are cut off because callers put the text inside a sentence; a code without a text
// becomes "error N".
std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = n > 0 ? utf8_of_wide(std::wstring_view(text, n)) : std::string();
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) {
        s.pop_back();
    }
    if (s.empty()) {
        s = fmt::format("error {}", code);
    }
    return s;
}

// Makes the exception but leaves the throw to the caller. The default argument is evaluated at the
// call, so it reads the error of the Windows call before it. Callers that look at the code first,
// such as install_service, save it and pass it on, since later calls may overwrite it.
CommandError system_error(const std::string& what, DWORD code = GetLastError()) {
    std::string hint;
    if (code == ERROR_ACCESS_DENIED) {
        hint = " (run it in a command prompt opened as administrator)";
    }
    return CommandError(exit_failed, fmt::format("{}: {}{}", what, system_message(code), hint));
}

// Owns one service manager or service handle and closes it on every way out, exceptions included.
// It may hold null after a failed open, so callers test it before use. A moved-from Handle holds
// null, so that the handle is closed only once.
class Handle {
public:
    explicit Handle(SC_HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != nullptr) {
            CloseServiceHandle(h_);
        }
    }
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&&) = delete;
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    SC_HANDLE h_;
};

Handle open_manager(DWORD access) {
    Handle scm(OpenSCManagerW(nullptr, nullptr, access));
    if (!scm) {
        throw system_error("cannot open the service manager");
    }
    return scm;
}

std::wstring own_image() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut off and the buffer's size returned, so only n < size
        // proves it whole. The buffer then doubles: 260, 520, 1040 characters.
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            throw system_error("cannot find snaplog.exe's own path");
        }
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The image path's words when it is a snaplog.exe `service run`, else empty.
std::vector<std::string> snaplog_words(const std::wstring& image) {
    // This test decides what list_services shows and what remove_service may delete. It goes by
    // the command line, not by the service's name: the second and third words must be "service"
    // and "run", and the first a file named snaplog or snaplog.exe in any case and any folder.
    std::vector<std::string> words = split_command_line(utf8_of_wide(image));
    if (words.size() < 3 || words[1] != "service" || words[2] != "run") {
        return {};
    }
    std::string base = path_text(path_from_text(words[0]).filename());
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (base != "snaplog.exe" && base != "snaplog") {
        return {};
    }
    return words;
}

std::vector<unsigned char> query_config(SC_HANDLE service) {
    DWORD needed = 0;
    // The first call has no buffer and is there only to learn the size. The second fills in the
    // structure with its strings behind it, and the structure's pointers lead into this same
    // buffer. Callers must therefore keep the vector alive while they use them, and a copy of it
    // would still point into the original. Empty means that the query failed.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed + 16);
    if (!QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                             static_cast<DWORD>(buffer.size()), &needed)) {
        return {};
    }
    return buffer;
}

const char* state_name(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "start pending";
    case SERVICE_STOP_PENDING: return "stop pending";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continue pending";
    case SERVICE_PAUSE_PENDING: return "pause pending";
    case SERVICE_PAUSED: return "paused";
    default: return "unknown";
    }
}

// One entry in the Windows event log, source "snaplog" (not registered:
// the viewer shows the text beside a note that no message file is known).
void report_event(WORD type, const std::string& text) noexcept {
    HANDLE source = RegisterEventSourceW(nullptr, L"snaplog");
    if (source == nullptr) {
        return;
    }
    const std::wstring wide = wide_of_utf8(text);
    const wchar_t* strings[] = {wide.c_str()};
    ReportEventW(source, type, 0, 1, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

// The running service's state, for the handler and the main.
struct Running {
    std::string name;
    std::filesystem::path log_file;
    std::filesystem::path dir;
    std::function<int()> work;
    SERVICE_STATUS_HANDLE status_handle = nullptr;
    std::mutex status_mutex;
    SERVICE_STATUS status{};
    std::atomic<bool> stopping{false};
    int exit_code = 0;
};

// Windows calls service_main and control_handler without a pointer to our data, so they find it
// here. It points at a local of run_as_service and is set only while the dispatcher runs.
Running* running = nullptr;

// Every report to the manager goes through here, from the handler as well as from service_main.
// `specific` counts for the manager only when exit_code is ERROR_SERVICE_SPECIFIC_ERROR.
void set_state(DWORD state, DWORD wait_hint_ms, DWORD exit_code = NO_ERROR,
               DWORD specific = 0) {
    std::lock_guard lock(running->status_mutex);
    SERVICE_STATUS& s = running->status;
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    const bool changed = s.dwCurrentState != state;
    s.dwCurrentState = state;
    // Stop and shutdown are accepted only while running, so none arrives during the start, nor a
    // second one while a stop is pending.
    s.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.dwWin32ExitCode = exit_code;
    s.dwServiceSpecificExitCode = specific;
    s.dwWaitHint = wait_hint_ms;
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
        s.dwCheckPoint = 0;
    } else {
        // The manager takes a growing check point as a sign of progress in a pending state. The
        // first STOP_PENDING reports 1 and its repeats 2, 3 and so on; running and stopped report
        // 0.
        s.dwCheckPoint = changed ? 1 : s.dwCheckPoint + 1;
    }
    SetServiceStatus(running->status_handle, &s);
}

DWORD WINAPI control_handler(DWORD control, DWORD, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        // Set before the stop is requested: the command could otherwise end so fast that
        // service_main finds `stopping` still false and reports an asked-for stop as a fault. The
        // handler only passes the request on and returns, while service_main waits for the command
        // to end.
        running->stopping = true;
        request_stop(); // as Ctrl-C
        set_state(SERVICE_STOP_PENDING, 5000);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// stdout and stderr into a pipe whose other end `log` reads.
class OutputToLog {
public:
    explicit OutputToLog(ServiceLog& log, std::mutex& log_mutex) {
        int fds[2];
        if (_pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) != 0) {
            throw std::runtime_error("cannot make a pipe for the output");
        }
        // Both streams get their own descriptor of the pipe's write end, so this one is closed
        // afterwards. Were it left open, the reader would never see the end of the pipe, and the
        // join in the destructor would wait for ever.
        redirect(stdout, fds[1], STD_OUTPUT_HANDLE);
        redirect(stderr, fds[1], STD_ERROR_HANDLE);
        _close(fds[1]);
        read_fd_ = fds[0];
        reader_ = std::thread([this, &log, &log_mutex] {
            char buffer[4096];
            for (;;) {
                const int n = _read(read_fd_, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                // ServiceLog has no lock of its own, and service_main writes its messages to it
                // too. The lock is taken after the read, so that a silent command does not keep
                // those messages waiting. A block may end in the middle of a line; the log
                // remembers that for the next one.
                std::lock_guard lock(log_mutex);
                log.write(std::string_view(buffer, static_cast<std::size_t>(n)));
            }
        });
    }
    // Ends the output: what is in the pipe reaches the log first.
    ~OutputToLog() {
        std::fflush(stdout);
        std::fflush(stderr);
        // The write ends close; later output goes nowhere.
        const int nul = _open("NUL", _O_WRONLY | _O_BINARY);
        // Replacing both descriptors closes the last write ends. The reader still gets what is in
        // the pipe, then _read returns 0 and the thread ends, so the join must come after this and
        // the closing of the read end after the join.
        _dup2(nul, _fileno(stdout));
        _dup2(nul, _fileno(stderr));
        _close(nul);
        reader_.join();
        _close(read_fd_);
    }
    OutputToLog(const OutputToLog&) = delete;
    OutputToLog& operator=(const OutputToLog&) = delete;

private:
    static void redirect(std::FILE* stream, int fd, DWORD std_handle) {
        // A service starts without standard handles: the C run-time then
        // gives the stream no descriptor (-2), and its freopen refuses such
        // a stream. The stream gets a descriptor of the pipe, as the
        // run-time would have given it one at start.
        std::fflush(stream);
        if (_fileno(stream) >= 0) {
            if (_dup2(fd, _fileno(stream)) != 0) {
                throw std::runtime_error("cannot send the output to the log");
            }
        } else {
#ifdef _UCRT
            if (std::freopen("NUL", "wb", stream) == nullptr || _dup2(fd, _fileno(stream)) != 0) {
                throw std::runtime_error("cannot send the output to the log");
            }
#else
            // With this run-time the stream's fields are set directly. It gets a duplicate because
            // the caller closes `fd` once both streams are redirected.
            const int own = _dup(fd);
            if (own < 0) {
                throw std::runtime_error("cannot send the output to the log");
            }
            stream->_file = own;
            stream->_flag = _IOWRT;
#endif
        }
        // Without a buffer the output reaches the log as it is printed, and stdout and stderr keep
        // their order.
        std::setvbuf(stream, nullptr, _IONBF, 0);
        // Code that writes to the Windows standard handle instead of the C stream then reaches the
        // pipe as well.
        SetStdHandle(std_handle, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
    }

    int read_fd_ = -1;
    std::thread reader_;
};

// Runs on a thread that the dispatcher makes. It reports the start, opens the log, redirects the
// output, changes the folder and runs the command on a worker thread, while this thread watches
// for a stop. A failure on the way is kept in `fault`, so that one place at the end logs it and
// reports the stopped state.
void WINAPI service_main(DWORD, wchar_t**) {
    Running& r = *running;
    r.status_handle =
        RegisterServiceCtrlHandlerExW(wide_of_utf8(r.name).c_str(), control_handler, nullptr);
    if (r.status_handle == nullptr) {
        r.exit_code = exit_failed;
        return;
    }
    set_state(SERVICE_START_PENDING, 5000);
    std::mutex log_mutex;
    std::unique_ptr<ServiceLog> log;
    try {
        // Opened before the output is redirected and the folder changed. Without a log there is
        // nowhere else to write, so this failure goes to the event log alone.
        log = std::make_unique<ServiceLog>(r.log_file);
    } catch (const std::exception& e) {
        report_event(EVENTLOG_ERROR_TYPE,
                     fmt::format("snaplog service {} did not start: {}", r.name, e.what()));
        r.exit_code = exit_failed;
        set_state(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, exit_failed);
        return;
    }
    const auto say = [&](const std::string& text) {
        std::lock_guard lock(log_mutex);
        log->line(text);
    };
    int code = exit_failed;
    std::string fault;
    {
        // Lives only in this block: its destructor empties the pipe into the log, so the "stopped"
        // line written after the block comes behind all of the command's output.
        std::unique_ptr<OutputToLog> output;
        try {
            output = std::make_unique<OutputToLog>(*log, log_mutex);
        } catch (const std::exception& e) {
            fault = e.what();
        }
        // Windows starts services in its system folder, but the command's relative names were
        // meant from the folder of the install. This must come before the worker starts, as the
        // current folder belongs to the whole process.
        if (fault.empty() && !SetCurrentDirectoryW(r.dir.c_str())) {
            fault = fmt::format("cannot go to {}: {}", path_text(r.dir), system_message(GetLastError()));
        }
        if (fault.empty()) {
            say(fmt::format("snaplog service {}: started (process {})", r.name,
                            GetCurrentProcessId()));
            report_event(EVENTLOG_INFORMATION_TYPE,
                         fmt::format("snaplog service {} started; its log is {}", r.name,
                                     path_text(r.log_file)));
            std::atomic<bool> done{false};
            // `code` is read only after the join, and `done` is set last, after the output is
            // flushed. The command has a thread of its own so that this one can go on reporting to
            // the manager during a slow stop.
            std::thread worker([&] {
                code = r.work();
                std::fflush(stdout);
                std::fflush(stderr);
                done = true;
            });
            set_state(SERVICE_RUNNING, 0);
            // While a stop is pending, tell the manager every second that
            // the service is still on its way.
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (r.stopping && !stop_requested()) {
                    // A stop that came before the command installed its
                    // handlers (which clears a request) is asked again.
                    request_stop();
                }
                // Set on the first pass of the loop, not when the stop comes. After a longer run
                // the first repeat therefore follows the handler's own report at once, and the
                // next ones come a second apart. Each renews the 5 s wait hint.
                static auto last = std::chrono::steady_clock::now();
                if (r.stopping && std::chrono::steady_clock::now() - last > std::chrono::seconds(1)) {
                    last = std::chrono::steady_clock::now();
                    set_state(SERVICE_STOP_PENDING, 5000);
                }
            }
            worker.join();
            // No stop was asked for, so even exit status 0 is a fault. It is turned into
            // exit_failed because the manager restarts the service only after an error exit.
            if (!r.stopping) {
                fault = fmt::format("the command ended by itself with exit status {}", code);
                if (code == exit_ok) {
                    code = exit_failed; // a service that ends unasked has failed
                }
            }
        }
    }
    if (fault.empty()) {
        say(fmt::format("snaplog service {}: stopped (exit status {})", r.name, code));
        report_event(EVENTLOG_INFORMATION_TYPE,
                     fmt::format("snaplog service {} stopped (exit status {})", r.name, code));
    } else {
        say(fmt::format("snaplog service {}: stopped by a fault: {}", r.name, fault));
        report_event(EVENTLOG_ERROR_TYPE, fmt::format("snaplog service {} stopped by a fault: {}; "
                                                      "see {}",
                                                      r.name, fault, path_text(r.log_file)));
    }
    log.reset();
    // Stored before the stopped state is reported: from then on the dispatcher may return, and
    // run_as_service reads this value.
    r.exit_code = code;
    if (code == exit_ok) {
        set_state(SERVICE_STOPPED, 0);
    } else {
        // An error exit: the manager's failure actions restart the service.
        set_state(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(code));
    }
}

} // namespace

// Creates the service and then sets its description and restart rules. Only a failed creation
// throws. Once the service exists it can be used without the rest, so later failures come back as
// warnings for the caller to print.
std::vector<std::string> install_service(const ServiceSpec& spec) {
    Handle scm = open_manager(SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT);
    // The program's path is quoted because it may hold blanks, as in C:\Program Files.
    // spec.arguments is added as it is: run_install has already quoted each of its words, and
    // quoting them again would make them one word.
    const std::wstring image =
        wide_of_utf8(quote_argument(utf8_of_wide(own_image())) + " " + spec.arguments);
    const std::wstring name = wide_of_utf8(spec.name);
    const std::wstring display = wide_of_utf8("snaplog " + spec.name);
    const std::wstring account = wide_of_utf8(spec.account);
    const std::wstring password = wide_of_utf8(spec.password);
    // An automatic start takes effect at the next boot; nothing is started here. An empty password
    // is passed as null, meaning none, as for the built-in service accounts. Full access is asked
    // for because setting a restart action needs the right to start the service too.
    Handle service(CreateServiceW(scm.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                                  account.c_str(), spec.password.empty() ? nullptr : password.c_str()));
    if (!service) {
        const DWORD code = GetLastError();
        if (code == ERROR_SERVICE_EXISTS) {
            throw CommandError(exit_failed, fmt::format("a service {} exists already: remove it "
                                                        "first (snaplog service remove {})",
                                                        spec.name, spec.name));
        }
        throw system_error("cannot create the service " + spec.name, code);
    }
    std::vector<std::string> warnings;
    std::wstring description = wide_of_utf8(spec.description);
    SERVICE_DESCRIPTIONW desc{description.data()};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &desc)) {
        warnings.push_back("the service manager did not take the description: " +
                           system_message(GetLastError()));
    }
    // Restart 5 s after each of the first three failures; the count starts
    // again after a day without one.
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000},
                            {SC_ACTION_RESTART, 5000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    // In seconds: 86400, one day. For failures beyond the array Windows repeats the last action,
    // so a fourth one within the day also leads to a restart after 5 s.
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
        warnings.push_back("the service manager did not take the restart after a failure: " +
                           system_message(GetLastError()));
    }
    // A stop with an error exit (not a crash alone) counts as a failure too.
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
        warnings.push_back("the service manager did not take the restart after an error exit: " +
                           system_message(GetLastError()));
    }
    return warnings;
}

void remove_service(const std::string& name) {
    Handle scm = open_manager(SC_MANAGER_CONNECT);
    // Asks for just the rights used below: to read the configuration, to ask for the state, to
    // stop and to delete.
    Handle service(OpenServiceW(scm.get(), wide_of_utf8(name).c_str(),
                                DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS |
                                    SERVICE_QUERY_CONFIG));
    if (!service) {
        const DWORD code = GetLastError();
        if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
            throw CommandError(exit_failed, fmt::format("there is no service {}", name));
        }
        throw system_error("cannot open the service " + name, code);
    }
    // Checked before anything is changed, so that a mistyped name cannot stop or delete some other
    // program's service. A configuration that cannot be read counts as not ours.
    const std::vector<unsigned char> config = query_config(service.get());
    if (config.empty() ||
        snaplog_words(reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config.data())->lpBinaryPathName)
            .empty()) {
        throw CommandError(exit_failed, fmt::format("{} is not a snaplog service: left as it is", name));
    }
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
        // Only asks for the stop; the service ends in its own time. The loop looks at the state
        // every 100 ms until it is stopped, cannot be queried or 30 s have passed.
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (QueryServiceStatus(service.get(), &status) &&
               status.dwCurrentState != SERVICE_STOPPED && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (status.dwCurrentState != SERVICE_STOPPED) {
            fmt::print(stderr, "snaplog: warning: service {} did not stop within 30 s; removed "
                               "all the same (it goes when it stops)\n",
                       name);
        }
    }
    // Windows only marks the service here. It disappears once it has stopped and all handles to it
    // are closed, ours at the end of this function.
    if (!DeleteService(service.get())) {
        throw system_error("cannot remove the service " + name);
    }
}

// Takes all services of the system from the manager and keeps those whose command line
// snaplog_words recognises. A service that cannot be opened or read is left out, so that one
// refusal does not spoil the whole list.
std::vector<ServiceEntry> list_services() {
    Handle scm = open_manager(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    std::vector<ServiceEntry> entries;
    // All in one call, with a buffer grown until it is large enough.
    std::vector<unsigned char> buffer(64 * 1024);
    DWORD count = 0;
    for (int round = 0;; ++round) {
        DWORD needed = 0;
        DWORD resume = 0;
        if (EnumServicesStatusExW(scm.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                  SERVICE_STATE_ALL, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), &needed, &count, &resume,
                                  nullptr)) {
            break;
        }
        const DWORD code = GetLastError();
        // Only a buffer that is too small is worth another try, and the limit on rounds ends the
        // loop if the list keeps outgrowing it.
        if (code != ERROR_MORE_DATA || round >= 8) {
            throw system_error("cannot list the services", code);
        }
        // `needed` is what was still missing. From 64 KiB, 10 KiB missing gives 128 KiB and 100
        // KiB missing gives 164 KiB. `resume` is 0 again in the next round, so the list is read
        // from its beginning and no entry comes twice.
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, buffer.size() + needed));
    }
    // The names in the entries point into `buffer`, which must not change from here on.
    const auto* list = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        Handle service(OpenServiceW(scm.get(), list[i].lpServiceName, SERVICE_QUERY_CONFIG));
        if (!service) {
            continue;
        }
        const std::vector<unsigned char> config = query_config(service.get());
        if (config.empty()) {
            continue;
        }
        const auto* c = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config.data());
        std::vector<std::string> words = snaplog_words(c->lpBinaryPathName);
        if (words.empty()) {
            continue;
        }
        // The first "--" is the one run_install puts before the user's command; the words before
        // it (name, log file, folder) are not shown.
        const auto dashes = std::find(words.begin(), words.end(), "--");
        ServiceEntry e;
        e.name = utf8_of_wide(list[i].lpServiceName);
        // The state now (the list's may be older).
        DWORD state = list[i].ServiceStatusProcess.dwCurrentState;
        // A second handle with only the right to ask for the state: if that is refused, the
        // service is still listed, with the state from the enumeration.
        Handle status_handle(OpenServiceW(scm.get(), list[i].lpServiceName, SERVICE_QUERY_STATUS));
        SERVICE_STATUS status{};
        if (status_handle && QueryServiceStatus(status_handle.get(), &status)) {
            state = status.dwCurrentState;
        }
        e.state = state_name(state);
        e.account = c->lpServiceStartName != nullptr ? utf8_of_wide(c->lpServiceStartName) : "";
        e.command = dashes == words.end()
                        ? std::string()
                        : join_command_line(std::vector<std::string>(dashes + 1, words.end()));
        entries.push_back(std::move(e));
    }
    return entries;
}

// Hands this thread to the service manager. The dispatcher call blocks until the service has
// reported that it stopped; meanwhile Windows runs service_main on another thread and calls
// control_handler on this one. `r` must be filled in and `running` set before that call, as both
// may be used as soon as it begins.
int run_as_service(const std::string& name, const std::filesystem::path& log_file,
                   const std::filesystem::path& dir, std::function<int()> work) {
    Running r;
    r.name = name;
    r.log_file = log_file;
    r.dir = dir;
    r.work = std::move(work);
    running = &r;
    std::wstring wide_name = wide_of_utf8(name);
    // The empty entry marks the end of the table.
    SERVICE_TABLE_ENTRYW table[] = {{wide_name.data(), service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD code = GetLastError();
        running = nullptr;
        // This is the error when the program was started by hand and not by the manager, so the
        // message says how to start the service instead.
        if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            throw CommandError(exit_usage, fmt::format("service run is for the service manager: "
                                                       "start the service with sc start {}",
                                                       name));
        }
        throw system_error("cannot reach the service manager", code);
    }
    running = nullptr;
    return r.exit_code;
}

} // namespace snaplog::cli
