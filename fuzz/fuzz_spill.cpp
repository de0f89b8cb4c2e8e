// The collector's spill reader on arbitrary bytes (a spill file is read back
// after a kill, a full disk or a hand's edit): it never fails; what it gives
// lies within the bytes, every records entry of a log it read before, with a
// whole number of that log's records; and reading the sound part again gives
// the same entries.
#include "collect/spill.h"

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace snaplog::cli;
    const std::span<const unsigned char> image(data, size);
    const SpillContents c = read_spill(image);
    FUZZ_REQUIRE(c.sound <= size, "the sound part is longer than the spill");
    FUZZ_REQUIRE(c.items.size() == c.logs.size() + c.records.size() + c.gaps.size(),
                 "entries counted apart from their kinds");
    for (const SpillRecords& r : c.records) {
        std::size_t record_size = 0;
        for (const SpillLog& l : c.logs) {
            if (l.number == r.log) {
                record_size = l.identity.record_size();
            }
        }
        FUZZ_REQUIRE(record_size > 0, "records of a log the spill did not give before");
        FUZZ_REQUIRE(r.count > 0 && r.offset <= c.sound &&
                         r.count * record_size <= c.sound - r.offset,
                     "records outside the sound part");
    }
    for (const SpillLog& l : c.logs) {
        FUZZ_REQUIRE(l.identity.first_record.size() == l.identity.record_size() &&
                         l.columns.size() == l.identity.columns(),
                     "a log whose parts do not fit together");
    }
    const SpillContents again = read_spill(image.first(c.sound));
    FUZZ_REQUIRE(again.sound == c.sound && again.items.size() == c.items.size(),
                 "the sound part read again differs");
    return 0;
}
