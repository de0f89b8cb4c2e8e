#include "in_process_module.h"

#include "snaprec.h"

#include <filesystem>

namespace fuzz {

InProcessModule::InProcessModule() : host_(std::make_unique<tlmhost::Host>()) {
    enter_work_dir();
    std::filesystem::create_directories("plc");
}

void InProcessModule::begin_input() {
    host_ = std::make_unique<tlmhost::Host>(); // made current as it is made
}

InProcessModule::~InProcessModule() = default;

void InProcessModule::write_list(std::string_view text) const {
    write_file("plc/SNAPREC.LST", text);
}

ERRCODE InProcessModule::install(const char* cmdline) {
    host_->make_current();
    TLMREQ packet{};
    packet.req_cmd = TLM_REQ_INSTALL;
    packet.req_dispatch = tlmhost::Host::entry();
    packet.req_path = "plc\\snaprec.tlm";
    return _main(&packet, cmdline);
}

ERRCODE InProcessModule::deinstall() {
    TLMREQ packet{};
    packet.req_cmd = TLM_REQ_DEINSTALL;
    return _main(&packet, nullptr);
}

int16_t InProcessModule::snaprec() {
    SSHORT errcode = -1;
    SSHORT filesiz = -1;
    TLIPARAM cells[2]{};
    cells[0].ptr.wptr = &errcode;
    cells[1].ptr.wptr = &filesiz;
    FUNCTION_TABLE[0].fnc_ptr(1, 2, cells);
    return errcode;
}

void InProcessModule::require_nothing_held() const {
    FUZZ_REQUIRE(host_->blocks_outstanding() == 0 && host_->streams_open() == 0,
                 "%zu blocks and %zu streams held after deinstall", host_->blocks_outstanding(),
                 host_->streams_open());
    FUZZ_REQUIRE(host_->bad_handles() == 0 && host_->bad_blocks() == 0,
                 "the module passed a handle or block the host never gave");
}

} // namespace fuzz
