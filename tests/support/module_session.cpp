// A module session: the module's entry and instructions reached through a
// loaded file or linked objects, with a host stand-in serving them.
#include "module_session.h"

#include "files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace support {

namespace {

std::string bounded(const char* text, size_t width) {
    // A name that fills its field has no terminator, so the search stops at `width` and the whole
    // field is then taken.
    const void* nul = std::memchr(text, '\0', width);
    return {text,
            nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : width};
}

// The rows of a linked table up to its all-zero row, as the host reads them.
std::vector<tlmhost::Instruction> rows_of(const FUNCDEF* table) {
    std::vector<tlmhost::Instruction> out;
    // The row limit keeps a table without an end row from being walked into whatever memory
    // follows it.
    for (size_t row = 0; row < tlmhost::kMaxTableRows; ++row) {
        const FUNCDEF& f = table[row];
        // Both the name and the pointer must be empty to end the table; a row lacking just one of
        // them is kept as an instruction.
        if (f.fnc_name[0] == '\0' && f.fnc_ptr == nullptr) {
            return out;
        }
        tlmhost::Instruction in;
        in.name = bounded(f.fnc_name, sizeof f.fnc_name);
        in.description = bounded(f.fnc_desc, sizeof f.fnc_desc);
        in.handler = f.fnc_ptr;
        in.numoptionalargs = f.fnc_numoptionalargs;
        in.type = f.fnc_type;
        in.numargs = f.fnc_numargs;
        // The copy is capped at TLM_MAX_PARMS, while `numargs` above keeps the count as the table
        // states it.
        in.params.assign(f.p, f.p + std::min<size_t>(f.fnc_numargs, TLM_MAX_PARMS));
        // This points into the caller's table, which therefore has to outlive the session.
        in.row = &f;
        out.push_back(std::move(in));
    }
    throw std::runtime_error("the linked instruction table has no all-zero row");
}

} // namespace

std::string module_file(const std::string& built, const char* variable) {
    const char* env = std::getenv(variable);
    return env != nullptr && *env != '\0' ? std::string(env) : built;
}

void write_list(std::string_view text) {
    write_file(kListFile, text);
}

namespace {

// The directory, with its plc/ folder made, before it is entered.
const fs::path& with_plc(const fs::path& dir) {
    fs::create_directories(dir / "plc");
    return dir;
}

} // namespace

// The member order matters: `dir_` exists before `with_plc` fills it and `entered_` moves into it.
// Destruction runs backwards, so the previous current directory is restored before this one is
// removed.
ModuleWorkDir::ModuleWorkDir(std::string_view label, const fs::path& parent)
    : dir_(label, parent), entered_(with_plc(dir_.path())) {}

ModuleSession::ModuleSession(const std::string& file)
    : own_host_(std::make_unique<tlmhost::Host>()), host_(own_host_.get()) {
    std::string error;
    own_module_ = tlmhost::Module::load(file, error);
    // A failed load shows as a null pointer, with the reason left in `error`.
    if (own_module_ == nullptr) {
        throw std::runtime_error(error);
    }
    module_ = own_module_.get();
}

// `module_` stays null here, and that is what sends `request` to `main_` and `instruction` to
// `linked_`.
ModuleSession::ModuleSession(TLMMAIN main, const FUNCDEF* table)
    : own_host_(std::make_unique<tlmhost::Host>()), host_(own_host_.get()), main_(main),
      linked_(rows_of(table)) {}

// Both owning pointers stay empty, so the destructor leaves the shared module and host alone.
ModuleSession::ModuleSession(tlmhost::Module& module, tlmhost::Host& host)
    : host_(&host), module_(&module) {}

ModuleSession::~ModuleSession() {
    // The rungs refer to the module and the table: they go first.
    snaprec_.reset();
    logclose_.reset();
}

ERRCODE ModuleSession::request(uint32_t cmd, const char* path, const char* cmdline) {
    // Another session may have made its own host current since the last call, so this is repeated
    // before each request and scan.
    host_->make_current();
    if (module_ != nullptr) {
        return module_->request(cmd, path, cmdline);
    }
    // The braces zero the fields that are not set below.
    TLMREQ packet{};
    packet.req_cmd = cmd;
    packet.req_dispatch = tlmhost::Host::entry();
    packet.req_path = path;
    return main_(&packet, cmdline);
}

// The reference points into the module or into `linked_`, which does not change after
// construction, so a rung may hold on to it. If a linked table repeats a name, its first row wins.
const tlmhost::Instruction& ModuleSession::instruction(std::string_view name) const {
    const tlmhost::Instruction* found = nullptr;
    if (module_ != nullptr) {
        found = module_->instruction(name);
    } else {
        for (const tlmhost::Instruction& in : linked_) {
            if (in.name == name) {
                found = &in;
                break;
            }
        }
    }
    if (found == nullptr) {
        throw std::runtime_error("the module has no instruction " + std::string(name));
    }
    return *found;
}

tlmhost::Rung ModuleSession::snaprec_rung(const std::string& errcode, const std::string& filesiz) {
    return tlmhost::Rung(instruction("SNAPREC"), host_->table(), {errcode, filesiz});
}

tlmhost::Rung ModuleSession::logclose_rung(const std::string& errcode) {
    return tlmhost::Rung(instruction("LOGCLOSE"), host_->table(), {errcode});
}

int16_t ModuleSession::snaprec() {
    // The rung is kept between calls, so successive scans run on the same one; `snaprec_rung`
    // makes a separate rung each time.
    if (!snaprec_) {
        snaprec_.emplace(snaprec_rung());
    }
    host_->make_current();
    snaprec_->scan(true);
    return errcode();
}

int16_t ModuleSession::logclose() {
    if (!logclose_) {
        logclose_.emplace(logclose_rung());
    }
    host_->make_current();
    logclose_->scan(true);
    // LOGCLOSE reports in a cell of its own, so `errcode()` would give the SNAPREC result instead.
    return word(kCloseCell);
}

std::string ModuleSession::held() const {
    std::string out;
    // Zero counts add nothing, so a test can compare the result with "". Two blocks and one stream
    // give "2 blocks held, 1 streams open".
    auto note = [&out](size_t n, const char* what) {
        if (n != 0) {
            out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        }
    };
    note(host_->blocks_outstanding(), "blocks held");
    note(host_->streams_open(), "streams open");
    note(host_->bad_handles(), "bad stream handles passed");
    note(host_->bad_blocks(), "bad blocks passed");
    return out;
}

} // namespace support
