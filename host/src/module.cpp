// Loading a module from a private copy, walking its instruction table, and
// sending it requests.
#include "tlmhost/module.h"

#include "platform.h"
#include "tlmhost/host.h"
#include "utf8_names/paths.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

namespace tlmhost {

namespace fs = std::filesystem;

namespace {

// make_private_copy writes this prefix directly before the process id, and remove_stale_copies
// reads the id from right behind it; the two must keep the same name layout.
constexpr const char* kCopyPrefix = "tlmhost-";

// Copies `source` to a new, unique name in the temporary directory.
bool make_private_copy(const fs::path& source, fs::path& copy, std::string& error) {
    // Shared by all loads in the process and atomic, so loads on different threads draw different
    // numbers.
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    static std::once_flag swept;
    // Sweeps once per process, before its first copy is made.
    std::call_once(swept, [] { Module::remove_stale_copies(); });
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Gives names such as tlmhost-1234-0-56789.tlm. The random part helps when a process id
        // comes round again and an old copy with the same counter is still there.
        const std::string name = kCopyPrefix + std::to_string(platform::process_id()) + "-" +
                                 std::to_string(counter++) + "-" +
                                 std::to_string(random() % 100000) + ".tlm";
        const fs::path target = dir / name;
        // Without overwrite, copying onto an existing name fails: try another.
        if (fs::copy_file(source, target, fs::copy_options::none, ec)) {
            copy = target;
            return true;
        }
        // Only a name already taken is worth another attempt; other errors, such as a full disk,
        // would come back under a new name too.
        if (ec != std::errc::file_exists) {
            error = ec.message();
            return false;
        }
    }
    error = "no free temporary name";
    return false;
}

// Table texts are fixed-width fields that need no terminator when full. In a field of 8, "ABC"
// followed by a zero byte gives 3 characters, and 8 characters without a zero byte give all 8.
std::string bounded(const char* text, size_t width) {
    const void* nul = std::memchr(text, '\0', width);
    return std::string(
        text, nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : width);
}

// Walks the table to its all-zero row; false with `error` for a bad table.
bool walk_table(const FUNCDEF* table, std::vector<Instruction>& out, std::string& error) {
    const size_t readable = platform::readable_bytes(table);
    for (size_t row = 0; row < kMaxTableRows; ++row) {
        // Tested before the row is touched: if the readable bytes cover two and a half rows, rows
        // 0 and 1 are read and the walk stops at row 2.
        if ((row + 1) * sizeof(FUNCDEF) > readable) {
            break; // the next row would run past the image
        }
        const FUNCDEF& f = table[row];
        const bool no_name = f.fnc_name[0] == '\0';
        // The end is recognised by an empty name together with a null handler; one without the
        // other is reported as a bad row below.
        if (no_name && f.fnc_ptr == nullptr) {
            return true;
        }
        const std::string where = "instruction table row " + std::to_string(row);
        if (no_name) {
            error = where + " has a handler but no name";
            return false;
        }
        Instruction in;
        in.name = bounded(f.fnc_name, sizeof f.fnc_name);
        if (f.fnc_ptr == nullptr) {
            error = where + " (" + in.name + ") has no handler";
            return false;
        }
        // Must precede the copy of the parameters, which takes its length from this count.
        if (f.fnc_numargs > TLM_MAX_PARMS) {
            error = where + " (" + in.name + ") declares " + std::to_string(f.fnc_numargs) +
                    " parameters, at most " + std::to_string(TLM_MAX_PARMS);
            return false;
        }
        in.description = bounded(f.fnc_desc, sizeof f.fnc_desc);
        in.handler = f.fnc_ptr;
        in.numoptionalargs = f.fnc_numoptionalargs;
        in.type = f.fnc_type;
        in.numargs = f.fnc_numargs;
        in.params.assign(f.p, f.p + f.fnc_numargs);
        // Points into the loaded library, as the handler does, so neither may be used once the
        // Module is destroyed.
        in.row = &f;
        out.push_back(std::move(in));
    }
    // Reached when the row limit is used up and also when the image ends before a closing row.
    error =
        "instruction table has no all-zero row within " + std::to_string(kMaxTableRows) + " rows";
    return false;
}

} // namespace

std::string host_path(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        }
    }
    return out;
}

std::string parameter_name(const PARMDEF& param) {
    return bounded(param.prm_name, sizeof param.prm_name);
}

// Copies are named tlmhost-<pid>-*.tlm; those of processes that have ended
// (crashed, or were killed) are removed.
void Module::remove_stale_copies() {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    if (ec) {
        return;
    }
    // Uses the error-code forms throughout, so a directory that cannot be listed ends the sweep
    // quietly instead of throwing out of a load.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_names::path_text(it->path().filename());
        if (name.rfind(kCopyPrefix, 0) != 0 || it->path().extension() != ".tlm") {
            continue;
        }
        const std::string pid_text = name.substr(std::strlen(kCopyPrefix));
        char* end_of_pid = nullptr;
        // For tlmhost-1234-0-56789.tlm this parses "1234-0-56789.tlm": the id is 1234 and parsing
        // stops at the '-'. A name without digits there, or with something else after them, is
        // left alone.
        const unsigned long pid = std::strtoul(pid_text.c_str(), &end_of_pid, 10);
        // Files under this process's own id may belong to Modules that are still loaded, so they
        // are kept like those of other live processes.
        if (end_of_pid == pid_text.c_str() || *end_of_pid != '-' || pid == platform::process_id() ||
            platform::process_alive(pid)) {
            continue;
        }
        // A separate error code, because ec controls the loop: one file that cannot be deleted
        // must not end the sweep.
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

// Copies the file, opens the copy, finds the two exports and reads the table. On failure it
// returns null with error set to the path and the reason. From the moment m exists, each early
// return runs the destructor, which undoes the steps already taken.
std::unique_ptr<Module> Module::load(const std::string& path, std::string& error) {
    const fs::path source = utf8_names::path_from_text(path);
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        error = path + ": no such file";
        return nullptr;
    }
    std::unique_ptr<Module> m(new Module());
    m->path_ = path;
    std::string reason;
    if (!make_private_copy(source, m->copy_path_, reason)) {
        error = path + ": cannot make a private copy (" + reason + ")";
        return nullptr;
    }
    // Opening the copy leaves the file at path free to be rebuilt or replaced while the Module is
    // in use.
    m->library_ = platform::open_library(m->copy_path_, reason);
    if (m->library_ == nullptr) {
        error = path + ": not a loadable library (" + reason + ")";
        return nullptr; // the destructor deletes the copy
    }
    m->main_ = reinterpret_cast<TLMMAIN>(platform::find_symbol(m->library_, platform::kMainExport));
    if (m->main_ == nullptr) {
        error = path + ": no export " + platform::kMainExport;
        return nullptr;
    }
    m->table_ =
        static_cast<const FUNCDEF*>(platform::find_symbol(m->library_, platform::kTableExport));
    if (m->table_ == nullptr) {
        error = path + ": no export " + platform::kTableExport;
        return nullptr;
    }
    if (!walk_table(m->table_, m->instructions_, reason)) {
        error = path + ": " + reason;
        return nullptr;
    }
    return m;
}

// The library is closed before its file is deleted, since Windows refuses to delete a library that
// is still loaded. Both tests allow for a load that failed part way. A copy that cannot be deleted
// is left for a later process's sweep.
Module::~Module() {
    if (library_ != nullptr) {
        platform::close_library(library_);
    }
    if (!copy_path_.empty()) {
        std::error_code ec;
        fs::remove(copy_path_, ec);
    }
}

// The match is exact, case included, and the first of two equal names wins. The pointer leads into
// instructions_ and lasts as long as the Module; an unknown name gives null.
const Instruction* Module::instruction(std::string_view name) const {
    for (const Instruction& in : instructions_) {
        if (in.name == name) {
            return &in;
        }
    }
    return nullptr;
}

ERRCODE Module::send(TLMREQ& packet, const char* cmdline) {
    return main_(&packet, cmdline);
}

// The packet starts zeroed, so fields not set here reach the module as zero. The packet lives only
// for the duration of the call.
ERRCODE Module::request(uint32_t cmd, const char* path, const char* cmdline) {
    TLMREQ packet{};
    packet.req_cmd = cmd;
    packet.req_dispatch = Host::entry();
    packet.req_path = path;
    return send(packet, cmdline);
}

// Both strings belong to the caller, so the pointers handed over hold at least until the module
// returns.
ERRCODE Module::install(const std::string& path, const std::string& cmdline) {
    return request(TLM_REQ_INSTALL, path.c_str(), cmdline.c_str());
}

ERRCODE Module::deinstall() {
    return request(TLM_REQ_DEINSTALL, nullptr, nullptr);
}

} // namespace tlmhost
