// Every host call that the install request and SNAPREC make, made to fail in
// its own way, one at a time, each from a fresh load of the module.
//
// A scenario brings the module and the log file to a starting state, then
// runs one operation (an install request or one true SNAPREC scan) once with
// call recording. The recorded calls must be the ones the operation is
// expected to make, in order; each is given a role, and the role says how
// the call fails (a short read or write fails at every length short of the
// whole) and what must come of it: the result or ErrCode:, and what the log
// file then holds. Every case then deinstalls (nothing may stay held), checks
// the file, and installs and logs once more to show that the log carries on
// from what the failure left.
#include "files.h"
#include "log_layout.h"
#include "log_model.h"
#include "session.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>

namespace reliability {
namespace {

constexpr uint32_t kHeaderSize = support::kHeaderSize;
constexpr uint32_t kAddressTextSize = support::kAddressTextSize;

enum class Role {
    open_list,     // HlpFopen of the list file ("r")
    alloc_list,    // HlpMemAlloc of the key list or the address list
    first_line,    // the first HlpFgets
    later_line,    // a later HlpFgets
    parse,         // HlpAddressParse of one word
    grow_list,     // HlpMemReAlloc of a list
    open_update,   // HlpFopen of an existing log ("r+b")
    read_header,   // HlpFread of the 120-byte header
    read_text,     // HlpFread of one 13-byte address text
    seek_end,      // HlpFseek to where the next record goes
    close_ignored, // an HlpFclose whose result the module does not read
    open_create,   // HlpFopen of a new log ("w+b")
    write_header,  // HlpFwrite of the new header
    write_text,    // HlpFwrite of one address text of a new log
    flush_create,  // HlpFseek of 0 from the end of a new log's address block: written out
    alloc_buffer,  // HlpMemAlloc of the record buffer
    word_ptr,      // HlpDtWordPtr of one column
    write_record,  // HlpFwrite of a record
    flush_record,  // HlpFseek of 0 from the end of that record: written out
    reseek,        // HlpFseek back onto the record grid after a short record write
};

struct Step {
    TLM_SLOT slot;
    Role role;
    size_t index = 0; // line (later_line), text (read_text, write_text) or column (word_ptr)
};

using Script = std::vector<Step>;

void add(Script& s, const Script& more) {
    s.insert(s.end(), more.begin(), more.end());
}

Script list_reading() {
    Script s = {{SLOT_HlpFopen, Role::open_list},
                {SLOT_HlpMemAlloc, Role::alloc_list},
                {SLOT_HlpMemAlloc, Role::alloc_list}};
    size_t word = 0;
    const auto& lines = list_lines();
    for (size_t line = 1; line <= lines.size(); ++line) {
        s.push_back({SLOT_HlpFgets, line == 1 ? Role::first_line : Role::later_line, line});
        const size_t words =
            columns_before_line(line + 1).size() - columns_before_line(line).size();
        for (size_t w = 0; w < words; ++w, ++word) {
            s.push_back({SLOT_HlpAddressParse, Role::parse});
            if (word == 10) { // the eleventh address: both lists grow, the key list first
                s.push_back({SLOT_HlpMemReAlloc, Role::grow_list});
                s.push_back({SLOT_HlpMemReAlloc, Role::grow_list});
            }
        }
    }
    s.push_back({SLOT_HlpFgets, Role::later_line, lines.size() + 1}); // the end of the file
    return s;
}

Script read_header_and_texts() {
    Script s = {{SLOT_HlpFopen, Role::open_update}, {SLOT_HlpFread, Role::read_header}};
    for (size_t i = 0; i < list_columns().size(); ++i) {
        s.push_back({SLOT_HlpFread, Role::read_text, i});
    }
    return s;
}

Script reopen_matching() {
    Script s = read_header_and_texts();
    s.push_back({SLOT_HlpFseek, Role::seek_end});
    return s;
}

Script create() {
    Script s = {{SLOT_HlpFopen, Role::open_create}, {SLOT_HlpFwrite, Role::write_header}};
    for (size_t i = 0; i < list_columns().size(); ++i) {
        s.push_back({SLOT_HlpFwrite, Role::write_text, i});
    }
    s.push_back({SLOT_HlpFseek, Role::flush_create});
    return s;
}

Script replace() {
    Script s = read_header_and_texts();
    s.push_back({SLOT_HlpFclose, Role::close_ignored});
    add(s, create());
    return s;
}

Script install_with(const Script& open_log) {
    Script s = list_reading();
    add(s, open_log);
    s.push_back({SLOT_HlpMemAlloc, Role::alloc_buffer});
    s.push_back({SLOT_HlpFclose, Role::close_ignored}); // the list file
    return s;
}

Script record() {
    Script s;
    for (size_t i = 0; i < list_columns().size(); ++i) {
        s.push_back({SLOT_HlpDtWordPtr, Role::word_ptr, i});
    }
    s.push_back({SLOT_HlpFwrite, Role::write_record});
    s.push_back({SLOT_HlpFseek, Role::flush_record});
    return s;
}

Script scan_with(const Script& open_log) {
    Script s = open_log;
    add(s, record());
    return s;
}

uint32_t record_size() {
    return 4 * (static_cast<uint32_t>(list_columns().size()) + 1);
}

// Bytes a short transfer of this role may stop at: every length short of
// the whole. One variant (0) for a call that fails without a length.
uint32_t variants(Role role) {
    switch (role) {
    case Role::read_header:
    case Role::write_header:
        return kHeaderSize;
    case Role::read_text:
    case Role::write_text:
        return kAddressTextSize;
    case Role::write_record:
        return record_size();
    default:
        return 1;
    }
}

enum class Operation { install, scan };

// The state a case is in while it runs: the module's file and what it holds.
struct CaseState {
    Session& session;
    FileModel model;
    bool log_open = false; // the module holds the log open (its bytes may still be buffered)
    uint16_t serial = 1;
};

struct Scenario {
    const char* name;
    Operation operation;
    Script script;
    // Brings a fresh session to the starting state; the model says what the
    // file then holds.
    std::function<void(CaseState&)> setup;
};

// ---- Setups ---------------------------------------------------------------

void write_existing(CaseState& st, const std::string& bytes) {
    support::write_file(st.session.log_path(), bytes);
}

// A log of the list with two records written by an earlier run.
void existing_log(CaseState& st) {
    st.model = FileModel::new_log(list_columns());
    st.model.records = {{1001, -1}, {1002, -1}};
    write_existing(st, log_image(st.model.columns, st.model.records));
}

// The same with the start of a third record at its end.
void existing_log_with_partial_record(CaseState& st) {
    existing_log(st);
    st.model.tail = 7;
    write_existing(st, log_image(st.model.columns, st.model.records) + std::string(7, '\x11'));
}

// A log whose last address text differs from the list's.
std::string foreign_log() {
    std::vector<std::string> columns = list_columns();
    columns.back() = "F8:9";
    return log_image(columns, {{1001, -1}});
}

void existing_foreign(CaseState& st) {
    st.model.kind = FileModel::Kind::foreign;
    st.model.bytes = foreign_log();
    write_existing(st, st.model.bytes);
}

void installed(CaseState& st) {
    ASSERT_EQ(st.session.install(), 0u);
    st.model = FileModel::new_log(list_columns());
    st.log_open = true;
}

void logged_once(CaseState& st) {
    installed(st);
    ASSERT_EQ(st.session.snaprec(st.serial), 0);
    append_record(st.model, {st.serial++, -1});
}

void closed_after_logging(CaseState& st) {
    logged_once(st);
    ASSERT_EQ(st.session.logclose(), 0);
    st.log_open = false;
}

void closed_and_removed(CaseState& st) {
    closed_after_logging(st);
    std::filesystem::remove(st.session.log_path());
    st.model = FileModel{};
}

void closed_and_replaced_by_foreign(CaseState& st) {
    closed_after_logging(st);
    existing_foreign(st);
}

void after_short_record_write(CaseState& st) {
    logged_once(st);
    st.session.host().fail_call(SLOT_HlpFwrite, 1, 5);
    ASSERT_EQ(st.session.snaprec(st.serial++), 1006);
    st.session.host().clear_faults();
}

// ---- The expected outcome of one failing call ---------------------------

struct Expected {
    ERRCODE code = 0;
    FileModel after;
    bool installed = false; // the module is initialised afterwards
    bool log_open = false;  // ... with the log open
    // The record buffer holds a record cut short in the file: the next scan
    // must put its record back on the grid.
    bool torn_record = false;
};

// The outcome of opening the log in this operation when the failing step
// (if any) is one of the open steps.
Expected predict(const CaseState& st, Operation op, const Step* failing, uint32_t bytes) {
    Expected e;
    const Role role = failing != nullptr ? failing->role : Role::word_ptr;
    const bool fails = failing != nullptr;
    std::vector<std::string> columns = list_columns();
    e.after = st.model;

    // A failing step ends the operation with its code; the module stays
    // initialised through a failed reopen (the log stays closed) but not
    // through a failed install.
    e.installed = op == Operation::scan;
    auto fail_with = [&](ERRCODE code) {
        e.code = code;
        return e;
    };
    const bool opens = op == Operation::install || !st.log_open;
    if (opens && fails) {
        switch (role) {
        case Role::open_list:
            return fail_with(1001);
        case Role::alloc_list:
        case Role::grow_list:
            return fail_with(1000);
        case Role::first_line:
            return fail_with(1002);
        case Role::parse:
            return fail_with(1020);
        case Role::later_line:
            columns = columns_before_line(failing->index); // the reading ends early
            break;
        case Role::open_update:
            return fail_with(1004);
        case Role::read_header:
        case Role::read_text:
            return fail_with(1005);
        case Role::seek_end:
            return fail_with(1007);
        case Role::open_create:
            return fail_with(1003);
        case Role::write_header:
        case Role::write_text:
            e.after = FileModel{};
            e.after.kind = FileModel::Kind::torn;
            e.after.columns = columns;
            e.after.torn_length =
                role == Role::write_header
                    ? bytes
                    : kHeaderSize + kAddressTextSize * static_cast<uint32_t>(failing->index) +
                          bytes;
            return fail_with(1006);
        case Role::flush_create:
            // The new log was written but not seen written out: 1006. The
            // host's buffer reaches the file when the module closes it.
            e.after = FileModel::new_log(columns);
            return fail_with(1006);
        default:
            break;
        }
    }
    if (opens) {
        const OpenOutcome open = open_outcome(st.model, columns);
        e.after = open.after;
        if (open.code != 0) {
            return fail_with(open.code);
        }
    }
    if (op == Operation::install) {
        if (fails && role == Role::alloc_buffer) {
            return fail_with(1000);
        }
        e.installed = true;
        e.log_open = true;
        return e;
    }
    e.installed = true;
    e.log_open = true;
    if (fails &&
        (role == Role::write_record || role == Role::flush_record || role == Role::reseek)) {
        e.torn_record = true;
        return fail_with(1006);
    }
    ExpectedRecord r{st.serial, -1};
    if (fails && role == Role::word_ptr) {
        r.zero_column = static_cast<int>(failing->index);
        e.code = 1011;
    }
    append_record(e.after, r);
    return e;
}

// ---- One case ---------------------------------------------------------------

struct SweepCount {
    uint64_t calls = 0;
    uint64_t cases = 0;
};
SweepCount g_total;

std::string describe(const Scenario& sc, size_t k, const Step* step, uint32_t bytes) {
    std::ostringstream out;
    out << sc.name << ": ";
    if (step == nullptr) {
        out << "no fault";
    } else {
        out << "call " << k + 1 << " (" << tlmhost::slot_name(step->slot) << ", role "
            << static_cast<int>(step->role) << ", index " << step->index << ") fails";
        if (variants(step->role) > 1) {
            out << " after " << bytes << " bytes";
        }
    }
    return out.str();
}

// Runs the operation once more from a fresh load with call k (an index into
// the full call log) failing; `step` is its role, or null for no fault.
void run_case(const Scenario& sc, size_t k, const Step* step, uint32_t bytes) {
    SCOPED_TRACE(describe(sc, k, step, bytes));
    WorkDir dir;
    Session session(dir.path());
    CaseState st{session, {}, false, 1};
    sc.setup(st);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    const std::string before = st.log_open ? std::string() : support::read_file(session.log_path());
    const Expected want = predict(st, sc.operation, step, bytes);
    tlmhost::Host& host = session.host();
    const int16_t filesiz_before = session.filesiz();

    host.clear_faults();
    if (step != nullptr) {
        host.fail_any_call(static_cast<uint32_t>(k + 1), bytes);
    }
    const uint16_t serial = st.serial++;
    const ERRCODE got = sc.operation == Operation::install
                            ? session.install()
                            : static_cast<ERRCODE>(session.snaprec(serial));
    EXPECT_EQ(got, want.code);
    if (step != nullptr) {
        EXPECT_EQ(host.faults_fired(), 1u);
        EXPECT_EQ(host.last_fault_slot(), step->slot);
    }
    host.clear_faults();
    if (!want.installed) {
        // A failed install has released everything already.
        EXPECT_EQ(host.blocks_outstanding(), 0u) << "blocks left after a failed install";
        EXPECT_EQ(host.streams_open(), 0u) << "streams left after a failed install";
    } else if (!want.log_open) {
        EXPECT_EQ(host.streams_open(), 0u) << "a failed reopen left a stream open";
    }
    if (sc.operation == Operation::scan && want.code != 0 && want.code != 1011) {
        EXPECT_EQ(session.filesiz(), filesiz_before) << "FileSiz: changed without a record";
    }
    if (sc.operation == Operation::install && want.code == 0 && want.after == st.model &&
        st.model.kind == FileModel::Kind::log) {
        const auto whole = 120 + 13 * st.model.columns.size() +
                           st.model.records.size() * 4 * (st.model.columns.size() + 1);
        EXPECT_NE(host.console().find("Log File Size is " + std::to_string(whole) + " bytes"),
                  std::string::npos)
            << host.console();
    }

    FileModel model = want.after;
    if (sc.operation == Operation::install) {
        // One scan after the install: a record when it succeeded, 1010 otherwise.
        const int16_t ec = session.snaprec(st.serial);
        EXPECT_EQ(ec, want.installed ? 0 : 1010);
        if (want.installed) {
            append_record(model, {st.serial, -1});
        }
        ++st.serial;
    } else if (want.torn_record) {
        // The next record goes back on the grid of whole records.
        EXPECT_EQ(session.snaprec(st.serial), 0);
        append_record(model, {st.serial++, -1});
    } else if (!want.log_open) {
        // A failed reopen leaves the log closed: the next scan tries again.
        const OpenOutcome retry = open_outcome(model, list_columns());
        EXPECT_EQ(session.snaprec(st.serial), static_cast<int16_t>(retry.code));
        model = retry.after;
        if (retry.code == 0) {
            append_record(model, {st.serial, -1});
        }
        ++st.serial;
    }

    EXPECT_EQ(session.deinstall(), 0u);
    EXPECT_EQ(host.blocks_outstanding(), 0u) << "blocks left after deinstall";
    EXPECT_EQ(host.streams_open(), 0u) << "streams left after deinstall";
    EXPECT_EQ(host.bad_handles(), 0u);
    EXPECT_EQ(host.bad_blocks(), 0u);
    expect_file_matches(session.log_path(), model);
    // A failure that leaves the file as it was must not have touched a byte.
    if (!st.log_open && model == st.model && want.code != 0 && want.code != 1011) {
        EXPECT_TRUE(support::read_file(session.log_path()) == before) << "file changed";
    }

    // Install and log again on whatever the failure left.
    const OpenOutcome again = open_outcome(model, list_columns());
    EXPECT_EQ(session.install(), again.code);
    model = again.after;
    const int16_t ec = session.snaprec(st.serial);
    EXPECT_EQ(ec, again.code == 0 ? 0 : 1010);
    if (again.code == 0) {
        append_record(model, {st.serial, -1});
    }
    EXPECT_EQ(session.deinstall(), 0u);
    EXPECT_EQ(host.blocks_outstanding(), 0u);
    EXPECT_EQ(host.streams_open(), 0u);
    expect_file_matches(session.log_path(), model);
}

void sweep(const Scenario& sc) {
    // The operation once without a fault, recording its calls.
    std::vector<TLM_SLOT> calls;
    {
        WorkDir dir;
        Session session(dir.path());
        CaseState st{session, {}, false, 1};
        sc.setup(st);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        session.host().clear_call_log();
        session.host().record_calls(true);
        if (sc.operation == Operation::install) {
            ASSERT_EQ(session.install(), 0u);
        } else {
            ASSERT_EQ(session.snaprec(st.serial), 0);
        }
        session.host().record_calls(false);
        calls = session.host().call_log();
    }

    // The calls that can fail, in order, must be the expected ones.
    std::vector<size_t> at; // index in `calls` of each call that can fail
    std::vector<TLM_SLOT> failable;
    for (size_t k = 0; k < calls.size(); ++k) {
        if (tlmhost::Host::can_fail(calls[k])) {
            at.push_back(k);
            failable.push_back(calls[k]);
        }
    }
    std::vector<TLM_SLOT> expected;
    for (const Step& s : sc.script) {
        expected.push_back(s.slot);
    }
    ASSERT_EQ(failable, expected) << "the calls made are not the expected ones";

    SweepCount count;
    count.calls = calls.size();
    run_case(sc, 0, nullptr, 0);
    ++count.cases;
    for (size_t i = 0; i < sc.script.size() && !::testing::Test::HasFailure(); ++i) {
        const Step& step = sc.script[i];
        for (uint32_t bytes = 0; bytes < variants(step.role) && !::testing::Test::HasFailure();
             ++bytes) {
            run_case(sc, at[i], &step, bytes);
            ++count.cases;
        }
    }
    g_total.calls += count.calls;
    g_total.cases += count.cases;
    std::cout << "fault sweep, " << sc.name << ": " << count.calls << " host calls, "
              << sc.script.size() << " can fail, " << count.cases << " cases\n";
    ::testing::Test::RecordProperty("cases", std::to_string(count.cases));
}

class SweepReport : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_total.cases == 0) {
            return; // no sweep ran
        }
        std::cout << "fault sweep: " << g_total.cases << " cases over " << g_total.calls
                  << " host calls\n";
    }
};
const auto* const g_report = ::testing::AddGlobalTestEnvironment(new SweepReport);

// ---- The scenarios ------------------------------------------------------------

void no_setup(CaseState&) {}

TEST(FaultSweep, AnInstallMakingANewLogSurvivesEachCallFailing) {
    sweep({"install, new log", Operation::install, install_with(create()), no_setup});
}

TEST(FaultSweep, AnInstallOntoAMatchingLogSurvivesEachCallFailing) {
    sweep({"install, matching log", Operation::install, install_with(reopen_matching()),
           existing_log});
}

TEST(FaultSweep, AnInstallOntoALogEndingInAPartialRecordSurvivesEachCallFailing) {
    sweep({"install, log with a partial record", Operation::install,
           install_with(reopen_matching()), existing_log_with_partial_record});
}

TEST(FaultSweep, AnInstallReplacingAMismatchedLogSurvivesEachCallFailing) {
    sweep(
        {"install, mismatched log", Operation::install, install_with(replace()), existing_foreign});
}

TEST(FaultSweep, TheFirstRecordSurvivesEachCallFailing) {
    sweep({"SNAPREC, first record", Operation::scan, record(), installed});
}

TEST(FaultSweep, AReopenAfterLogcloseSurvivesEachCallFailing) {
    sweep({"SNAPREC, reopen after LOGCLOSE", Operation::scan, scan_with(reopen_matching()),
           closed_after_logging});
}

TEST(FaultSweep, AReopenOfARemovedFileSurvivesEachCallFailing) {
    sweep({"SNAPREC, reopen with the file removed", Operation::scan, scan_with(create()),
           closed_and_removed});
}

TEST(FaultSweep, AReopenOfAMismatchedFileSurvivesEachCallFailing) {
    sweep({"SNAPREC, reopen of a mismatched file", Operation::scan, scan_with(replace()),
           closed_and_replaced_by_foreign});
}

TEST(FaultSweep, ARecordAfterAShortRecordWriteSurvivesEachCallFailing) {
    Script s = {{SLOT_HlpFseek, Role::reseek}};
    add(s, record());
    sweep({"SNAPREC, record after a short record write", Operation::scan, s,
           after_short_record_write});
}

} // namespace
} // namespace reliability
