// The module's objects linked into the fuzzer with the host stand-in, as a
// module session of the shared test support: an install, a scan or a
// deinstall is a plain call, so each input costs microseconds. The module's
// globals live as long as the process; every input runs a whole install ...
// deinstall cycle, which sets them afresh, on a session and host of its own
// (begin_input), so that nothing grows from input to input.
//
// The process works in a directory of its own (removed at exit), with the
// module's path "plc\snaprec.tlm": the list file is plc/SNAPREC.LST and the
// default log SNAPREC.BIN lies in the working directory.
#pragma once

#include "fuzz_support.h"
#include "module_session.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace fuzz {

class InProcessModule {
public:
    InProcessModule();
    InProcessModule(const InProcessModule&) = delete;
    InProcessModule& operator=(const InProcessModule&) = delete;

    tlmhost::Host& host() { return session_->host(); }

    // Starts an input on a new session and host, the current one: nothing
    // the last input left in the old host (console lines, call log, blocks,
    // streams, counters, faults) carries over, so a long run's memory stays
    // flat.
    void begin_input();

    void write_list(std::string_view text) const { support::write_list(text); }
    ERRCODE install(const char* cmdline = nullptr) { return session_->install(cmdline); }
    ERRCODE deinstall() { return session_->deinstall(); }
    // One true scan of SNAPREC; returns ErrCode:.
    int16_t snaprec() { return session_->snaprec(); }
    // Aborts unless the host holds no block and no stream for the module,
    // and was passed no handle or block it never gave.
    void require_nothing_held() const;

private:
    std::unique_ptr<support::ModuleSession> session_;
};

} // namespace fuzz
