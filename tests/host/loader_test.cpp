// Loading modules: the table walk, the refusals, private copies per load,
// and the request packet.
#include "probe_modules.h"
#include "test_support.h"
#include "tlmhost/module.h"

#include <cstring>

namespace {

namespace fs = std::filesystem;
using tlmhost::Module;
using tlmhost_test::probe;

// Loads small probe libraries through Module and judges them by what comes back: the instructions
// read from their table, the error text of a refused load, and the line the probe prints on the
// host's console for each request. Where a Host is needed it is declared before the module, so it
// outlives it. This helper reports a failed load with the loader's message but still returns the
// null, so a caller has to stop on it by itself.
std::unique_ptr<Module> load_ok(const std::string& path) {
    std::string error;
    std::unique_ptr<Module> m = Module::load(path, error);
    EXPECT_NE(m, nullptr) << error;
    return m;
}

TEST(Loader, WalksTheTableToItsZeroRow) {
    tlmhost::Host host;
    std::unique_ptr<Module> m = load_ok(probe("probe_full"));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->instructions().size(), 2u);
    // Two instructions but three rows: the all-zero row that ends the table is counted here.
    EXPECT_EQ(m->table_rows(), 3u);

    const tlmhost::Instruction& p = m->instructions()[0];
    EXPECT_EQ(p.name, "PROBE");
    EXPECT_EQ(p.description, "REPORT THE CALL");
    EXPECT_EQ(p.numargs, 3);
    ASSERT_EQ(p.params.size(), 3u);
    EXPECT_EQ(tlmhost::parameter_name(p.params[0]), "State:");
    EXPECT_EQ(tlmhost::parameter_name(p.params[2]), "Count:");
    EXPECT_EQ(p.params[1].prm_argtype, 6);
    EXPECT_EQ(p.params[1].prm_len, 1);
    // Compares addresses, not contents: row points at the entry in the module's table and is no
    // copy of it.
    EXPECT_EQ(p.row, &m->table()[0]);
    EXPECT_NE(p.handler, nullptr);

    const tlmhost::Instruction* c = m->instruction("COPY");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->numoptionalargs, 1);
    EXPECT_EQ(c->type, 2);
    EXPECT_EQ(c->params.size(), 2u);
    EXPECT_EQ(m->instruction("NOPE"), nullptr);
    // The lookup is case-sensitive; the row is named PROBE.
    EXPECT_EQ(m->instruction("probe"), nullptr);

    FUNCDEF zero{};
    EXPECT_EQ(std::memcmp(&m->table()[2], &zero, sizeof zero), 0);
}

#if defined(_WIN32)
// On 32-bit Windows a stdcall function is exported with a leading underscore and the size of its
// arguments, so _main with 8 bytes of them becomes __main@8. C data gets the underscore only.
#define MAIN_EXPORT "__main@8"
#define TABLE_EXPORT "_FUNCTION_TABLE"
#else
#define MAIN_EXPORT "_main"
#define TABLE_EXPORT "FUNCTION_TABLE"
#endif

struct Refusal {
    const char* file; // a probe module, or a special name below
    const char* error;
};

class LoaderRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(LoaderRefuses, WithAClearError) {
    tlmhost_test::TempDir dir;
    std::string path;
    // Three reserved names make their path on the spot; any other is the name of a probe library.
    const std::string file = GetParam().file;
    if (file == "missing") {
        path = dir.file("missing.tlm");
    } else if (file == "text") {
        path = dir.file("text.tlm");
        tlmhost_test::write_file(path, "SNAPREC\nnot a library\n");
    } else if (file == "directory") {
        // Exists, but must be refused with the same text as a missing file.
        path = dir.path().string();
    } else {
        path = probe(file);
    }
    std::string error;
    EXPECT_EQ(Module::load(path, error), nullptr);
    // rfind limited to position 0 is a prefix test: the message must begin with the path.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// The export macros join with the literals beside them, so the expected text follows the platform.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderRefuses,
    ::testing::Values(Refusal{"missing", "no such file"}, Refusal{"directory", "no such file"},
                      Refusal{"text", "not a loadable library"},
                      Refusal{"probe_no_main", "no export " MAIN_EXPORT},
                      Refusal{"probe_no_table", "no export " TABLE_EXPORT},
                      Refusal{"probe_unterminated",
                              "instruction table has no all-zero row within 64 rows"},
                      Refusal{"probe_no_handler", "instruction table row 1 (NOHANDLER) has no "
                                                  "handler"}));

// Private copies of this process left in the temporary directory.
size_t copies_left() {
    // The process id keeps copies made by other test processes running at the same time out of the
    // count.
    const std::string prefix = "tlmhost-" + std::to_string(tlmhost_test::process_id()) + "-";
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            ++n;
        }
    }
    return n;
}

TEST(Loader, EveryLoadStartsFromTheLoadState) {
    tlmhost::Host host;
    const size_t before = copies_left();
    {
        std::unique_ptr<Module> a = load_ok(probe("probe_full"));
        std::unique_ptr<Module> b = load_ok(probe("probe_full"));
        ASSERT_TRUE(a && b);
        // Two different tables mean two separate images. Loading one path twice would normally
        // give the same image, and both modules would then share their variables.
        EXPECT_NE(a->table(), b->table());
        EXPECT_EQ(copies_left(), before + 2);
        // Two requests to A and one to B: with a shared counter, B's line below would show 3
        // instead of 1.
        a->install("A", "");
        a->install("A", "");
        b->install("B", "");
        // Each load counts its own requests.
        EXPECT_NE(host.console().find("path=A cmdline= dispatch=set reserved=zero requests=2"),
                  std::string::npos)
            << host.console();
        EXPECT_NE(host.console().find("path=B cmdline= dispatch=set reserved=zero requests=1"),
                  std::string::npos)
            << host.console();
    }
    // A load that fails after the copy was made leaves nothing either.
    std::string error;
    EXPECT_EQ(Module::load(probe("probe_no_table"), error), nullptr);
    // Back at the first count: a and b removed their copies when their scope ended, and the
    // refused load removed its own.
    EXPECT_EQ(copies_left(), before);
    // A new load of the same file starts afresh.
    host.clear_console();
    std::unique_ptr<Module> c = load_ok(probe("probe_full"));
    c->install("C", "");
    EXPECT_NE(host.console().find("requests=1"), std::string::npos) << host.console();
}

TEST(Loader, CopiesOfEndedProcessesAreRemoved) {
    const fs::path tmp = fs::temp_directory_path();
    // No process has an id this high; the live ones keep their copies.
    const fs::path stale = tmp / "tlmhost-2147483000-0-1.tlm";
    const fs::path own = tmp / ("tlmhost-" + std::to_string(tlmhost_test::process_id()) + "-x.tlm");
    // Shares the prefix but has no process id after it, so the cleanup must leave it alone.
    const fs::path other = tmp / "tlmhost-notes.txt";
    for (const fs::path& p : {stale, own, other}) {
        tlmhost_test::write_file(p.string(), "x");
    }
    Module::remove_stale_copies();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::exists(other));
    // These two had to survive the cleanup, so the test removes them itself.
    fs::remove(own);
    fs::remove(other);
}

TEST(Loader, RequestsCarryTheirPacket) {
    tlmhost::Host host;
    std::unique_ptr<Module> m = load_ok(probe("probe_full"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->install("C:\\plc\\snaprec.tlm", "LOGFILE=X.BIN"), 0u);
    // Sent as command 2 with neither path nor command line, which the probe prints as (null).
    EXPECT_EQ(m->deinstall(), 0u);
    // 0x00010001 is 65537. Cut to 16 bits it would arrive as 1, the install command.
    EXPECT_EQ(m->request(0x00010001u, nullptr, nullptr), 0u);
    EXPECT_EQ(host.console(),
              "\nPROBE: cmd=1 path=C:\\plc\\snaprec.tlm cmdline=LOGFILE=X.BIN dispatch=set "
              "reserved=zero requests=1"
              "\nPROBE: cmd=2 path=(null) cmdline=(null) dispatch=set reserved=zero requests=2"
              "\nPROBE: cmd=65537 path=(null) cmdline=(null) dispatch=set reserved=zero "
              "requests=3");
    // The entry's result comes back unchanged.
    EXPECT_EQ(m->install("x", "FAIL=1008"), 1008u);
    // 4294967295 is 0xFFFFFFFF, the largest 32-bit result; it must pass through like any other
    // value.
    EXPECT_EQ(m->request(7, "x", "FAIL=4294967295"), 0xFFFFFFFFu);
}

TEST(Loader, SendPassesAPacketUnchanged) {
    tlmhost::Host host;
    std::unique_ptr<Module> m = load_ok(probe("probe_full"));
    ASSERT_NE(m, nullptr);
    // Counts as request 1, so the packet below is reported as number 2.
    m->install("first", "");
    host.clear_console();
    TLMREQ packet{};
    packet.req_cmd = 5;
    packet.req_dispatch = tlmhost::Host::entry();
    // One non-zero entry is enough for the probe to print reserved=set; the packets built by
    // install and request show reserved=zero.
    packet.req_reserved[3] = 9;
    packet.req_path = "P";
    EXPECT_EQ(m->send(packet, "T"), 0u);
    EXPECT_EQ(host.console(),
              "\nPROBE: cmd=5 path=P cmdline=T dispatch=set reserved=set requests=2");
    // An install whose packet carries no service entry cannot print.
    host.clear_console();
    packet.req_cmd = 1;
    // The rest of the packet stays as it was. The empty console shows that send does not fill in
    // the entry itself.
    packet.req_dispatch = nullptr;
    EXPECT_EQ(m->send(packet, nullptr), 0u);
    EXPECT_EQ(host.console(), "");
}

TEST(Loader, HostPathUsesBackslashes) {
    EXPECT_EQ(tlmhost::host_path("/opt/plc/snaprec.tlm"), "\\opt\\plc\\snaprec.tlm");
    // A path that already has backslashes comes back unchanged, drive letter and colon included.
    EXPECT_EQ(tlmhost::host_path("C:\\plc\\snaprec.tlm"), "C:\\plc\\snaprec.tlm");
}

} // namespace
