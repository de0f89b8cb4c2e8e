// The module's objects linked into the fuzzer with the host stand-in: an
// install, a scan or a deinstall is a plain call, so each input costs
// microseconds. The module's globals live as long as the process; every
// input runs a whole install ... deinstall cycle, which sets them afresh, on
// a host of its own (begin_input), so that nothing grows from input to input.
//
// The process works in a directory of its own (removed at exit), with the
// module's path "plc\snaprec.tlm": the list file is plc/SNAPREC.LST and the
// default log SNAPREC.BIN lies in the working directory.
#pragma once

#include "fuzz_support.h"
#include "tlmhost/host.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace fuzz {

class InProcessModule {
public:
    InProcessModule();
    ~InProcessModule();
    InProcessModule(const InProcessModule&) = delete;
    InProcessModule& operator=(const InProcessModule&) = delete;

    tlmhost::Host& host() { return *host_; }

    // Starts an input on a new host, the current one: nothing the last input
    // left in the old one (console lines, call log, blocks, streams,
    // counters, faults) carries over, so a long run's memory stays flat.
    void begin_input();

    void write_list(std::string_view text) const;
    ERRCODE install(const char* cmdline = nullptr);
    ERRCODE deinstall();
    // One true scan of SNAPREC; returns ErrCode:.
    int16_t snaprec();
    // Aborts unless the host holds no block and no stream for the module.
    void require_nothing_held() const;

private:
    std::unique_ptr<tlmhost::Host> host_;
};

} // namespace fuzz
