// The tag file reader on arbitrary bytes: it either refuses the text with a
// message that names the file and a line, or gives tags that keep the
// format's promises (upper-case addresses and names each used once, UTF-8
// texts, finite scales, decimals in range); the tags applied to a log give a
// view of every column whose bits read 0 or 1.
#include "fuzz_support.h"

#include "snaplog/column_view.h"
#include "snaplog/reader.h"
#include "snaplog/tags.h"

#include <cmath>
#include <set>
#include <string>

namespace {

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

// A log of four columns, one record of each; made once per process.
const snaplog::Log& sample_log() {
    static const snaplog::Log log = [] {
        std::string bytes = "VLMRLOG ";
        const auto u32 = [&bytes](uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
            }
        };
        bytes += std::string("\x02\x00\x00\x00", 4);
        u32(4);          // nitems
        u32(1714564800); // ctime
        u32(4);          // type
        bytes += std::string(80, '\0');
        bytes += std::string("DATE/TIME   \0  \0", 16);
        for (const char* a : {"N7:0", "B3:0/3", "F8:0", "T4:2.DN"}) {
            std::string text(a);
            text.resize(13, '\0');
            bytes += text;
        }
        for (const uint32_t v : {1714564800u, 0xFFFFu, 0x0008u, 0x3FC00000u, 0x2000u}) {
            u32(v);
        }
        fuzz::write_file("sample.bin", bytes);
        return snaplog::Log::open("sample.bin");
    }();
    return log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_work_dir();
    const snaplog::Log& log = sample_log();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    snaplog::TagFile tags;
    try {
        tags = snaplog::parse_tags(text, "t.csv");
    } catch (const snaplog::TagError& e) {
        FUZZ_REQUIRE(std::string(e.what()).rfind("t.csv:", 0) == 0, "message %s", e.what());
        return 0;
    }
    std::set<std::string> addresses;
    std::set<std::string> names;
    for (const snaplog::Tag& t : tags.tags) {
        FUZZ_REQUIRE(!t.address.empty() && t.address == upper(t.address), "address %s",
                     t.address.c_str());
        FUZZ_REQUIRE(addresses.insert(t.address).second, "address %s twice", t.address.c_str());
        FUZZ_REQUIRE(t.name.empty() || names.insert(upper(t.name)).second, "name %s twice",
                     t.name.c_str());
        FUZZ_REQUIRE(snaplog::utf8_or_latin1(t.name) == t.name &&
                         snaplog::utf8_or_latin1(t.unit) == t.unit,
                     "texts not UTF-8");
        FUZZ_REQUIRE(std::isfinite(t.scale) && std::isfinite(t.offset), "scale or offset");
        FUZZ_REQUIRE(t.decimals >= -1 && t.decimals <= snaplog::max_decimals, "decimals %d",
                     t.decimals);
        FUZZ_REQUIRE(t.line >= 2, "line %zu", t.line);
    }

    const snaplog::ColumnViews views = snaplog::column_views(log, &tags, {});
    FUZZ_REQUIRE(views.columns.size() == log.columns().size(), "views of every column");
    const snaplog::Record r = log.record(0);
    for (const snaplog::ColumnView& v : views.columns) {
        const double value = v.value(r.values[v.index].raw);
        if (v.kind == snaplog::ValueKind::bit) {
            FUZZ_REQUIRE(v.bit >= 0 && v.bit <= 15, "bit %d", v.bit);
            if (v.unscaled()) {
                FUZZ_REQUIRE(value == 0 || value == 1, "bit value %f", value);
            }
        }
        (void)v.heading();
    }
    return 0;
}
