// The host's service vector as a module sees it through the kit.
//
// A module reaches every service through one C entry, `tlmhost_service_entry`
// (uintptr_t entry(uint32_t slot_offset, ...)), whose address the host puts
// in TLMREQ::req_dispatch. The entry takes no context, so it serves the one
// *current* Host: constructing a Host makes it current, destroying the
// current Host leaves none (the entry then answers 0 to every call), and
// make_current() switches. One current Host per process; not thread-safe.
//
// Served slots (arguments as the kit's signatures; all others answer 0):
//   HlpPrintf       formatted into console() in order, byte for byte, and
//                   echoed to the echo stream when one is set; result: bytes
//   HlpMemAlloc     tracked block (size 0 gives a 1-byte block); fresh bytes
//                   are filled with 0xA5 so code that relies on zeroed memory
//                   shows up
//   HlpMemReAlloc   resized block, contents kept; on failure null and the old
//                   block is still held; a null block allocates
//   HlpMemFree      releases a tracked block; 0, or -1 for an unknown block
//   HlpFopen        a stream on stdio; modes r, w, a with optional + and b
//                   (anything else gives null). Names are in the host's
//                   notation: backslashes separate directories (on POSIX
//                   they are turned into slashes)
//   HlpFread, HlpFwrite, HlpFgetc, HlpFputc, HlpFgets, HlpFputs, HlpFtell,
//   HlpFseek (origin 0, 1, 2), HlpFclose, HlpFilelength
//                   the standard stream conventions; HlpFseek 0 or -1
//   HlpDtWordPtr    table().word_ptr(file, element, word)
//   HlpAddressParse -1 and BINADDR filled when *text is an address (and *text
//                   is moved past it); 0 otherwise, BINADDR untouched
//
// Stream handles are tokens the host issues (never a FILE*), unique for the
// Host's lifetime: a null, unknown or already closed handle is caught, the
// call fails the standard way (0 items, null, -1/EOF) and bad_handles()
// counts it. bad_blocks() does the same for blocks the host never gave.
//
// Fault injection: an armed fault makes a call fail in its service's own way
//   HlpMemAlloc, HlpMemReAlloc  null (the old block is kept)
//   HlpFopen                     null, nothing opened
//   HlpFread, HlpFwrite          exactly `bytes` bytes (0 by default, at most
//                                the request) are transferred for real; the
//                                result is the number of whole items in them
//   HlpFgets                     null, nothing read
//   HlpFseek, HlpFtell, HlpFilelength  -1, the position unchanged
//   HlpFgetc, HlpFputc, HlpFputs -1 (EOF), nothing transferred
//   HlpFclose                    -1 (EOF), the stream is closed all the same
//   HlpDtWordPtr                 null
//   HlpAddressParse              0 (refused)
// Every other slot has no failure mode: a fault that lands on it is used up
// without effect and is not counted by faults_fired(). Each service's
// failure mode is declared beside the code that serves it (service_entry.cpp).
//
// Host composes the parts: the data table, the console, the block tracker and
// the streams are its own; the call counters and the call log are a CallLog,
// the armed faults a FaultPlan.
#pragma once

#include "tlmhost/call_log.h"
#include "tlmhost/data_table.h"
#include "tlmhost/fault_plan.h"
#include "tlmusr.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

// The C service entry (type TLMENTRY). Serves tlmhost::Host::current().
extern "C" uintptr_t tlmhost_service_entry(uint32_t slot_offset, ...);

namespace tlmhost {

// The kit's name of a slot ("HlpPrintf"); "slot N" when out of range.
const char* slot_name(uint32_t slot);

// How the host serves one slot: reads its arguments, answers, fails in its
// own way (service_entry.cpp).
template <TLM_SLOT slot> struct Service;

class Host {
public:
    Host();
    ~Host(); // frees every block and closes every stream still held
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host* current() { return current_; }
    void make_current() { current_ = this; }
    // The entry to put in TLMREQ::req_dispatch.
    static TLMENTRY entry() { return &tlmhost_service_entry; }

    // What the entry does for the current Host: serves one call whose
    // arguments follow in `args`.
    uintptr_t serve(uint32_t slot_offset, va_list args);
    // The same for HlpDtWordPtr, the one service asked for once per value of
    // a record: the entry serves it without going through serve()'s switch.
    uintptr_t serve_word_ptr(va_list args);

    DataTable& table() { return table_; }
    const DataTable& table() const { return table_; }

    // ---- Console ----
    const std::string& console() const { return console_; }
    void clear_console() { console_.clear(); }
    // Every print is also written (and flushed) here; null for none.
    // Echoes what the module prints from now on to `echo` (null: nowhere);
    // the first line break echoed to a new stream is left out.
    void set_echo(std::ostream* echo) {
        echo_ = echo;
        echoed_ = false;
    }

    // ---- Memory and streams ----
    size_t blocks_outstanding() const { return blocks_.size(); }
    uint64_t bytes_outstanding() const;
    size_t streams_open() const { return streams_.size(); }
    // Names (as given to HlpFopen) of the streams still open, oldest first.
    std::vector<std::string> open_stream_names() const;
    uint32_t bad_handles() const { return bad_handles_; }
    uint32_t bad_blocks() const { return bad_blocks_; }
    // Called with the name and mode of every HlpFopen that is about to open a
    // file, before it does: a test changes the file there, as another
    // program could between a module's look-up and its open. Empty for none.
    using OpenHook = std::function<void(const char* name, const char* mode)>;
    void on_open(OpenHook hook) { open_hook_ = std::move(hook); }
    // Called with the text of every HlpAddressParse that accepts it, after the
    // parse: a test writes into the text there, as a host's parser may.
    // Empty for none.
    using ParseHook = std::function<void(char* text)>;
    void on_parse(ParseHook hook) { parse_hook_ = std::move(hook); }

    // ---- Call counters ----
    uint64_t calls(TLM_SLOT slot) const { return log_.calls(slot); }
    // The sum of the per-slot counts (one counter less on every call).
    uint64_t total_calls() const { return log_.total_calls(); }
    // Calls whose slot offset was not 4 * k for a slot k below 44.
    uint64_t bad_slot_calls() const { return log_.bad_slot_calls(); }
    void reset_counters() { log_.reset_counters(); }

    // ---- Call log ----
    // While recording, the slot of every call is appended to call_log().
    void record_calls(bool on) { log_.record(on); }
    const std::vector<TLM_SLOT>& call_log() const { return log_.sequence(); }
    void clear_call_log() { log_.clear_sequence(); }

    // ---- Fault injection ----
    // Whether a slot has a failure mode (see the header comment).
    static bool can_fail(TLM_SLOT slot);
    // The nth call of `slot` from now (1 = the next one) fails. With
    // `and_later`, that call and every later call of the slot fail. `bytes`
    // is what a failing HlpFread/HlpFwrite still transfers. One fault per
    // slot: arming a slot again replaces its fault.
    void fail_call(TLM_SLOT slot, uint32_t nth = 1, uint32_t bytes = 0, bool and_later = false) {
        faults_.fail_call(slot, nth, bytes, and_later);
    }
    // The kth service call of any slot from now (1 = the next one) fails in
    // its own way (if its slot has a failure mode).
    void fail_any_call(uint32_t kth, uint32_t bytes = 0) { faults_.fail_any_call(kth, bytes); }
    void clear_faults() { faults_.clear(); }
    // Faults that made a call fail since construction or clear_faults().
    uint32_t faults_fired() const { return faults_.fired(); }
    // Slot of the latest call that was made to fail; TLM_SLOT_COUNT if none.
    TLM_SLOT last_fault_slot() const { return faults_.last_slot(); }

private:
    template <TLM_SLOT> friend struct Service;

    struct Block {
        void* ptr;
        uint32_t size;
    };
    struct Stream {
        uint32_t id;
        std::FILE* fp;
        std::string name;
    };

    void print(const char* fmt, va_list* values);
    void* mem_alloc(uint32_t size, bool fail);
    void* mem_realloc(void* block, uint32_t size, bool fail);
    int32_t mem_free(void* block);

    HSTREAM fopen(const char* name, const char* mode, bool fail);
    Stream* stream(HSTREAM handle);
    uint32_t fread(void* buf, uint32_t size, uint32_t count, HSTREAM fp, bool fail, uint32_t bytes);
    uint32_t fwrite(const void* buf, uint32_t size, uint32_t count, HSTREAM fp, bool fail,
                    uint32_t bytes);
    char* fgets(char* buf, int32_t limit, HSTREAM fp, bool fail);
    int32_t fgetc(HSTREAM fp, bool fail);
    int32_t fputc(int32_t c, HSTREAM fp, bool fail);
    int32_t fputs(const char* text, HSTREAM fp, bool fail);
    int32_t ftell(HSTREAM fp, bool fail);
    int32_t fseek(HSTREAM fp, int32_t offset, int32_t origin, bool fail);
    int32_t fclose(HSTREAM fp, bool fail);
    int32_t filelength(HSTREAM fp, bool fail);
    int32_t address_parse(char** text, BINADDR* addr, bool fail);

    // The Host the entry serves (read inline on every service call).
    static inline Host* current_ = nullptr;

    DataTable table_;

    std::string console_;
    std::ostream* echo_ = nullptr;
    bool echoed_ = false; // something went to echo_ since set_echo

    std::vector<Block> blocks_;
    std::vector<Stream> streams_;
    OpenHook open_hook_;
    ParseHook parse_hook_;
    uint32_t next_stream_id_ = 1;
    uint32_t bad_handles_ = 0;
    uint32_t bad_blocks_ = 0;

    CallLog log_;
    FaultPlan faults_;
};

} // namespace tlmhost
