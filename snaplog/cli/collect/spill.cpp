// The collector's spill: entries written whole and flushed, read back up to
// the first that is not sound.
#include "collect/spill.h"

#include "snaplog/file_names.h"

#include <fmt/core.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace snaplog::cli {

namespace {

constexpr std::string_view magic = "SNAPSPL1";
constexpr std::uint8_t kind_log = 1;
constexpr std::uint8_t kind_records = 2;
constexpr std::uint8_t kind_gap = 3;
constexpr std::size_t entry_head = 5; // kind, payload length
constexpr std::size_t most_columns = 100000;

std::uint32_t checksum(std::span<const unsigned char> bytes) {
    std::uint32_t h = 2166136261u;
    for (const unsigned char b : bytes) {
        h = (h ^ b) * 16777619u;
    }
    return h;
}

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

std::vector<unsigned char> log_payload(const SpillLog& log) {
    Writer w;
    w.u32(log.number);
    w.u64(static_cast<std::uint64_t>(log.stored_id));
    w.u64(log.generation);
    w.u8(log.successor ? 1 : 0);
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
    if (r.bad || log.stored_id < 0 || successor > 1) {
        return std::nullopt;
    }
    log.successor = successor == 1;
    std::memcpy(log.identity.header.data(), header.data(), 120);
    const auto block = r.blob();
    const auto first = r.blob();
    log.where = r.text();
    const std::uint32_t columns = r.u32();
    if (r.bad || block.size() % 13 != 0 || columns != block.size() / 13 ||
        columns > most_columns) {
        return std::nullopt;
    }
    log.identity.address_block.assign(block.begin(), block.end());
    log.identity.first_record.assign(first.begin(), first.end());
    if (log.identity.first_record.size() != log.identity.record_size()) {
        return std::nullopt;
    }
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
        if (kind > static_cast<std::uint8_t>(ValueKind::bit) || tagged > 1 || c.bit < -1 ||
            c.bit > 15 || c.decimals < -1 || c.decimals > 20) {
            return std::nullopt;
        }
        c.kind = static_cast<ValueKind>(kind);
        c.tagged = tagged == 1;
        log.columns.push_back(std::move(c));
    }
    if (r.bad || !r.done()) {
        return std::nullopt;
    }
    return log;
}

} // namespace

SpillContents read_spill(std::span<const unsigned char> image) {
    SpillContents out;
    if (image.size() < magic.size() ||
        std::memcmp(image.data(), magic.data(), magic.size()) != 0) {
        out.bad_start = !image.empty();
        return out;
    }
    std::size_t at = magic.size();
    out.sound = at;
    // The record size of each spill log by its number.
    std::vector<std::pair<std::uint32_t, std::size_t>> sizes;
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
            sizes.emplace_back(log->number, log->identity.record_size());
            out.items.push_back({SpillItem::Kind::log, out.logs.size()});
            out.logs.push_back(std::move(*log));
        } else if (kind == kind_records) {
            Reader r(payload);
            SpillRecords rec;
            rec.log = r.u32();
            rec.first = r.u64();
            const std::uint32_t count = r.u32();
            const std::size_t size = size_of(rec.log);
            rec.offset = payload_at + r.at();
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
        out.sound = at;
    }
    return out;
}

Spill::Spill(std::filesystem::path folder, std::uint64_t max_bytes)
    : folder_(std::move(folder)), file_(folder_ / "spill.bin"), max_(max_bytes) {}

Spill::~Spill() {
    if (out_ != nullptr) {
        std::fclose(out_);
    }
}

bool Spill::has_entries() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    return !ec && size > magic.size();
}

SpillContents Spill::load(std::vector<unsigned char>& image) {
    image.clear();
    std::FILE* in = open_file(file_, "rb");
    if (in == nullptr) {
        if (errno == ENOENT) {
            return {};
        }
        throw std::runtime_error(fmt::format("{}: cannot be read: {}", path_text(file_),
                                             std::strerror(errno)));
    }
    unsigned char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        image.insert(image.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        throw std::runtime_error(path_text(file_) + ": cannot be read");
    }
    SpillContents contents = read_spill(image);
    if (contents.bad_start) {
        throw std::runtime_error(path_text(file_) + ": not a spill of snaplog collect");
    }
    for (const SpillLog& log : contents.logs) {
        numbers_ = std::max(numbers_, log.number + 1);
    }
    return contents;
}

std::uint32_t Spill::next_number() {
    return numbers_++;
}

void Spill::open_for_append() {
    if (out_ != nullptr) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // What is there, read up to its last whole entry; a torn tail is cut.
    std::vector<unsigned char> image;
    const SpillContents contents = load(image);
    if (image.empty() || contents.sound < magic.size()) {
        out_ = open_file(file_, "wb");
        if (out_ == nullptr || std::fwrite(magic.data(), 1, magic.size(), out_) != magic.size() ||
            std::fflush(out_) != 0) {
            throw std::runtime_error(fmt::format("{}: cannot be written: {}", path_text(file_),
                                                 std::strerror(errno)));
        }
        size_ = magic.size();
        return;
    }
    if (contents.sound < image.size()) {
        std::filesystem::resize_file(file_, contents.sound, ec);
        if (ec) {
            throw std::runtime_error(path_text(file_) + ": cannot be cut to its whole entries: " +
                                     ec.message());
        }
    }
    out_ = open_file(file_, "ab");
    if (out_ == nullptr) {
        throw std::runtime_error(fmt::format("{}: cannot be written: {}", path_text(file_),
                                             std::strerror(errno)));
    }
    size_ = contents.sound;
}

bool Spill::write_entry(std::uint8_t kind, const std::vector<unsigned char>& payload) {
    open_for_append();
    const std::uint64_t size = entry_head + payload.size() + 4;
    // The bound is for records; a log's or a gap's few bytes go in past it,
    // so that what is lost is always told.
    if (kind == kind_records && size_ + size > max_) {
        return false;
    }
    Writer w;
    w.u8(kind);
    w.u32(static_cast<std::uint32_t>(payload.size()));
    w.bytes.insert(w.bytes.end(), payload.begin(), payload.end());
    w.u32(checksum(w.bytes));
    if (std::fwrite(w.bytes.data(), 1, w.bytes.size(), out_) != w.bytes.size() ||
        std::fflush(out_) != 0) {
        const std::string why = std::strerror(errno);
        // What went out in part is cut off by the next open.
        std::fclose(out_);
        out_ = nullptr;
        throw std::runtime_error(fmt::format("{}: cannot be written: {}", path_text(file_), why));
    }
    size_ += size;
    return true;
}

bool Spill::add_log(const SpillLog& log) {
    return write_entry(kind_log, log_payload(log));
}

bool Spill::add_records(std::uint32_t log, std::uint64_t first,
                        std::span<const unsigned char> bytes, std::size_t count) {
    Writer w;
    w.u32(log);
    w.u64(first);
    w.u32(static_cast<std::uint32_t>(count));
    w.bytes.insert(w.bytes.end(), bytes.begin(), bytes.end());
    return write_entry(kind_records, w.bytes);
}

bool Spill::add_gap(const SpillGap& gap) {
    Writer w;
    w.u32(gap.log);
    w.u64(gap.from);
    w.u8(gap.to ? 1 : 0);
    w.u64(gap.to.value_or(0));
    w.u32(gap.noticed);
    return write_entry(kind_gap, w.bytes);
}

void Spill::clear() {
    if (out_ != nullptr) {
        std::fclose(out_);
        out_ = nullptr;
    }
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    size_ = 0;
    numbers_ = 0;
}

std::filesystem::path default_spill_folder(const std::string& database, bool is_file) {
    if (is_file) {
        std::filesystem::path p = path_from_text(database);
        p += "-spill";
        return p;
    }
    std::string name;
    for (const char c : database) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    if (name.size() > 100) {
        name = name.substr(0, 100) + fmt::format("_{:08x}", checksum(std::span<const unsigned char>(
                                                                 reinterpret_cast<const unsigned char*>(database.data()),
                                                                 database.size())));
    }
    std::filesystem::path base;
#ifdef _WIN32
    if (const char* local = std::getenv("LOCALAPPDATA")) {
        base = path_from_text(local);
    }
#else
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
        base = path_from_text(data);
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = path_from_text(home) / ".local" / "share";
    }
#endif
    if (base.empty()) {
        base = std::filesystem::temp_directory_path();
    }
    return base / "snaplog" / "spill" / name;
}

} // namespace snaplog::cli
