// The spill's entries: made whole, and read back up to the first that is
// not sound. No library beyond the standard one (the fuzz target builds it).
#include "collect/spill.h"

#include <bit>
#include <cstring>

namespace snaplog::cli {

namespace {

// Turns logs, runs of records and gaps into self-contained byte entries, and parses an image of
// such entries back into SpillContents. Writer lays down the fields of a payload, entry() frames
// it with kind, length and checksum, and read_spill() walks the frames with Reader in the same
// field order, so a change to one side needs the same change on the other. A log's entry has to
// come before the records and gaps that name its number, because their checks look the number up.
// The first entry that fails ends the walk.
constexpr std::uint8_t kind_log = 1;
constexpr std::uint8_t kind_records = 2;
constexpr std::uint8_t kind_gap = 3;
constexpr std::size_t entry_head = 5; // kind, payload length
constexpr std::size_t most_columns = 100000;

// 32-bit FNV-1a: XOR the byte in, then multiply, with the product wrapping modulo 2^32. The order
// of the two steps matters, since swapping them gives other values and existing entries would no
// longer match.
std::uint32_t checksum(std::span<const unsigned char> bytes) {
    std::uint32_t h = 2166136261u;
    for (const unsigned char b : bytes) {
        h = (h ^ b) * 16777619u;
    }
    return h;
}

// Appends values with the lowest byte first, whatever the machine's own order, so 300 as a u32
// becomes 2C 01 00 00. blob() and text() put a u32 length in front of the bytes; callers that
// insert into `bytes` directly write no length, so the reader must know it some other way.
class Writer {
public:
    std::vector<unsigned char> bytes;
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
    void blob(std::span<const unsigned char> b) {
        u32(static_cast<std::uint32_t>(b.size()));
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    void text(const std::string& t) {
        blob(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(t.data()),
                                            t.size()));
    }
};

// Reads a payload; any read past its end sets `bad` and gives zeros.
class Reader {
public:
    explicit Reader(std::span<const unsigned char> b) : b_(b) {}
    bool bad = false;
    bool done() const { return at_ == b_.size(); }
    std::span<const unsigned char> take(std::size_t n) {
        // at_ never passes b_.size(), so the subtraction cannot wrap, while a test of at_ + n
        // could with a large n. Once `bad` is set every later take fails too, which lets callers
        // read several fields and check once.
        if (bad || n > b_.size() - at_) {
            bad = true;
            return {};
        }
        const auto out = b_.subspan(at_, n);
        at_ += n;
        return out;
    }
    std::uint64_t le(std::size_t n) {
        const auto s = take(n);
        std::uint64_t v = 0;
        // Runs over the bytes received rather than n: after a failed take the span is empty and
        // the value stays 0.
        for (std::size_t i = 0; i < s.size(); ++i) {
            v |= std::uint64_t{s[i]} << (8 * i);
        }
        return v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
    std::uint64_t u64() { return le(8); }
    double f64() { return std::bit_cast<double>(u64()); }
    std::span<const unsigned char> blob() { return take(u32()); }
    std::string text() {
        const auto s = blob();
        return {s.begin(), s.end()};
    }
    std::size_t at() const { return at_; }

private:
    std::span<const unsigned char> b_;
    std::size_t at_ = 0;
};

// The field order here is the format that read_log() expects. Signed values go out as their two's
// complement bits, so a bit or decimals of -1 is stored as FF FF FF FF and comes back as -1
// through the int32 cast there.
std::vector<unsigned char> log_payload(const SpillLog& log) {
    Writer w;
    w.u32(log.number);
    w.u64(static_cast<std::uint64_t>(log.stored_id));
    w.u64(log.generation);
    w.u8(log.successor ? 1 : 0);
    // Written with no length in front, as read_log() takes a fixed 120 bytes for it.
    w.bytes.insert(w.bytes.end(), log.identity.header.begin(), log.identity.header.end());
    w.blob(log.identity.address_block);
    w.blob(log.identity.first_record);
    w.text(log.where);
    w.u32(static_cast<std::uint32_t>(log.columns.size()));
    for (const ColumnView& c : log.columns) {
        w.text(c.address);
        w.text(c.name);
        w.text(c.unit);
        w.u8(static_cast<std::uint8_t>(c.kind));
        w.u32(static_cast<std::uint32_t>(c.bit));
        w.f64(c.scale);
        w.f64(c.offset);
        w.u32(static_cast<std::uint32_t>(c.decimals));
        w.u8(c.tagged ? 1 : 0);
    }
    return w.bytes;
}

// A log entry, or nullopt when it is not sound.
std::optional<SpillLog> read_log(std::span<const unsigned char> payload) {
    Reader r(payload);
    SpillLog log;
    log.number = r.u32();
    log.stored_id = static_cast<std::int64_t>(r.u64());
    log.generation = r.u64();
    const std::uint8_t successor = r.u8();
    const auto header = r.take(120);
    // This check must come before the memcpy below: after a short read `header` is empty and has
    // no 120 bytes to copy. A stored id with its top bit set turns negative in the cast and is
    // refused.
    if (r.bad || log.stored_id < 0 || successor > 1) {
        return std::nullopt;
    }
    log.successor = successor == 1;
    std::memcpy(log.identity.header.data(), header.data(), 120);
    const auto block = r.blob();
    const auto first = r.blob();
    log.where = r.text();
    const std::uint32_t columns = r.u32();
    // Each column has 13 bytes in the address block, so a block of 39 bytes goes with exactly 3
    // columns; 40 bytes, or a count of 4, is refused. The count is thus tied to bytes really
    // present before the loop relies on it.
    if (r.bad || block.size() % 13 != 0 || columns != block.size() / 13 ||
        columns > most_columns) {
        return std::nullopt;
    }
    log.identity.address_block.assign(block.begin(), block.end());
    log.identity.first_record.assign(first.begin(), first.end());
    // The stored first record must be exactly one record long by the identity's own reckoning.
    // read_spill() later uses that same size to measure the log's record entries.
    if (log.identity.first_record.size() != log.identity.record_size()) {
        return std::nullopt;
    }
    // A read past the end yields zeros, which pass the range checks below, so the loop stops on
    // r.bad and the check after it rejects the whole log.
    for (std::uint32_t i = 0; i < columns && !r.bad; ++i) {
        ColumnView c;
        c.index = i;
        c.address = r.text();
        c.name = r.text();
        c.unit = r.text();
        const std::uint8_t kind = r.u8();
        c.bit = static_cast<int>(static_cast<std::int32_t>(r.u32()));
        c.scale = r.f64();
        c.offset = r.f64();
        c.decimals = static_cast<int>(static_cast<std::int32_t>(r.u32()));
        const std::uint8_t tagged = r.u8();
        // The kind is compared as a plain number before it is cast to ValueKind, so no value above
        // ValueKind::bit gets into the enum. For bit and decimals, -1 is the lowest value
        // accepted.
        if (kind > static_cast<std::uint8_t>(ValueKind::bit) || tagged > 1 || c.bit < -1 ||
            c.bit > 15 || c.decimals < -1 || c.decimals > 20) {
            return std::nullopt;
        }
        c.kind = static_cast<ValueKind>(kind);
        c.tagged = tagged == 1;
        log.columns.push_back(std::move(c));
    }
    // Bytes left over after the last column are as much a fault as missing ones.
    if (r.bad || !r.done()) {
        return std::nullopt;
    }
    return log;
}

// One whole entry: kind, length, payload, checksum.
std::vector<unsigned char> entry(std::uint8_t kind, const std::vector<unsigned char>& payload) {
    Writer w;
    w.u8(kind);
    w.u32(static_cast<std::uint32_t>(payload.size()));
    w.bytes.insert(w.bytes.end(), payload.begin(), payload.end());
    // The checksum is worked out before its own four bytes are appended, so it covers kind, length
    // and payload but not itself. An entry is therefore 9 bytes longer than its payload.
    w.u32(checksum(w.bytes));
    return w.bytes;
}

} // namespace

std::vector<unsigned char> spill_log_entry(const SpillLog& log) {
    return entry(kind_log, log_payload(log));
}

// The payload is a 16-byte head (log 4, first 8, count 4) and then the records with no length of
// their own. read_spill() requires the rest of the payload to equal count times the log's record
// size, so `bytes` must hold exactly that.
std::vector<unsigned char> spill_records_entry(std::uint32_t log, std::uint64_t first,
                                               std::span<const unsigned char> bytes,
                                               std::size_t count) {
    Writer w;
    w.u32(log);
    w.u64(first);
    w.u32(static_cast<std::uint32_t>(count));
    w.bytes.insert(w.bytes.end(), bytes.begin(), bytes.end());
    return entry(kind_records, w.bytes);
}

std::vector<unsigned char> spill_gap_entry(const SpillGap& gap) {
    Writer w;
    w.u32(gap.log);
    w.u64(gap.from);
    w.u8(gap.to ? 1 : 0);
    // Written even when the gap has no end, with 0 as filler, so that a gap payload is always 25
    // bytes; the flag before it tells the reader whether to use it.
    w.u64(gap.to.value_or(0));
    w.u32(gap.noticed);
    return entry(kind_gap, w.bytes);
}

SpillContents read_spill(std::span<const unsigned char> image) {
    SpillContents out;
    if (image.size() < spill_magic.size() ||
        std::memcmp(image.data(), spill_magic.data(), spill_magic.size()) != 0) {
        // An empty image is not a bad start, only one that has bytes but does not open with the
        // whole magic.
        out.bad_start = !image.empty();
        return out;
    }
    std::size_t at = spill_magic.size();
    out.sound = at;
    // The record size of each spill log by its number.
    std::vector<std::pair<std::uint32_t, std::size_t>> sizes;
    // Gives 0 for a number no log entry has introduced yet. Log entries need that answer, so a
    // number cannot be used twice; records and gaps are refused on it.
    const auto size_of = [&](std::uint32_t number) -> std::size_t {
        for (const auto& [n, size] : sizes) {
            if (n == number) {
                return size;
            }
        }
        return 0;
    };
    while (image.size() - at >= entry_head + 4) {
        Reader head(image.subspan(at, entry_head));
        const std::uint8_t kind = head.u8();
        const std::uint32_t length = head.u32();
        // The loop condition guarantees 9 bytes, so this subtraction cannot wrap. With 30 bytes
        // left, a payload may be at most 21 long.
        if (length > image.size() - at - entry_head - 4) {
            break;
        }
        const auto whole = image.subspan(at, entry_head + length);
        Reader tail(image.subspan(at + entry_head + length, 4));
        if (checksum(whole) != tail.u32()) {
            break;
        }
        const auto payload = whole.subspan(entry_head);
        const std::size_t payload_at = at + entry_head;
        if (kind == kind_log) {
            auto log = read_log(payload);
            if (!log || size_of(log->number) != 0) {
                break;
            }
            // The size is taken from the log before it is moved into out.logs further down.
            sizes.emplace_back(log->number, log->identity.record_size());
            // `items` keeps the order of entries across the three vectors. The index is the
            // vector's size before the push that follows, which is where the new element lands.
            out.items.push_back({SpillItem::Kind::log, out.logs.size()});
            out.logs.push_back(std::move(*log));
        } else if (kind == kind_records) {
            Reader r(payload);
            SpillRecords rec;
            rec.log = r.u32();
            rec.first = r.u64();
            const std::uint32_t count = r.u32();
            const std::size_t size = size_of(rec.log);
            // The records are not copied; the offset counts from the start of the image. For an
            // entry at 100 the payload starts at 105 and the records at 121.
            rec.offset = payload_at + r.at();
            // The product is made in 64 bits so that a large count cannot wrap into a matching
            // size. The last test keeps first + count within 64 bits.
            if (r.bad || size == 0 || count == 0 ||
                payload.size() - r.at() != std::uint64_t{count} * size ||
                rec.first > UINT64_MAX - count) {
                break;
            }
            rec.count = count;
            out.items.push_back({SpillItem::Kind::records, out.records.size()});
            out.records.push_back(rec);
        } else if (kind == kind_gap) {
            Reader r(payload);
            SpillGap gap;
            gap.log = r.u32();
            gap.from = r.u64();
            const std::uint8_t has_to = r.u8();
            const std::uint64_t to = r.u64();
            gap.noticed = r.u32();
            // A gap that has an end must end after it starts, so to equal to from is refused.
            if (r.bad || !r.done() || has_to > 1 || size_of(gap.log) == 0 ||
                (has_to == 1 && to <= gap.from)) {
                break;
            }
            if (has_to == 1) {
                gap.to = to;
            }
            out.items.push_back({SpillItem::Kind::gap, out.gaps.size()});
            out.gaps.push_back(gap);
        } else {
            break;
        }
        at += entry_head + length + 4;
        // Moves only after an entry has passed all its checks, so on any break `sound` is the end
        // of the last good entry.
        out.sound = at;
    }
    return out;
}

} // namespace snaplog::cli
