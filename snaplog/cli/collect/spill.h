// The spill: where the collector keeps what it reads while the database
// cannot take records (locked, full, stopped, unreachable), so that a log
// replaced meanwhile loses nothing that was read. One file in a folder of
// its own, written whole entries at a time, each flushed to the system as it
// is made (a killed collector leaves every entry it wrote; a write cut short
// leaves a torn tail, which the next open cuts off). When the database takes
// writes again the spill goes in first, in order, and is then removed; the
// store's position guard refuses what is stored already, so an entry given
// twice (after a kill during the drain) goes in once.
//
// The file: "SNAPSPL1", then entries: kind (1 byte), payload length (4),
// payload, checksum of the three (4; FNV-1a), all little-endian.
//   log      a log as the spill knows it: its number in the spill, its
//            store id (0: not registered yet) and generation, its identity
//            (header, address texts, first record), where it was found, and
//            its columns with their tags
//   records  whole records of one spill log from record `first` on
//   gap      records of a spill log that may never come (see Gap)
#pragma once

#include "shared/log_identity.h"
#include "snaplog/column_view.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace snaplog::cli {

struct SpillLog {
    std::uint32_t number = 0;     // the spill's own number for it
    std::int64_t stored_id = 0;   // the store's id, or 0 when it was not registered
    std::uint64_t generation = 0; // with stored_id
    bool successor = false;       // found where the collector saw another log before it
    LogIdentity identity;
    std::string where;
    std::vector<ColumnView> columns;
};

struct SpillRecords {
    std::uint32_t log = 0;
    std::uint64_t first = 0;
    std::size_t offset = 0; // where its bytes are in the spill's image
    std::size_t count = 0;  // whole records of the log's record size
};

struct SpillGap {
    std::uint32_t log = 0;
    std::uint64_t from = 0;
    std::optional<std::uint64_t> to;
    std::uint32_t noticed = 0;
};

struct SpillItem {
    enum class Kind : std::uint8_t { log, records, gap } kind = Kind::log;
    std::size_t index = 0; // into logs, records or gaps
};

// A spill file as read back: its entries in order, up to the first that is
// not whole and sound (`torn_at`, the size of the sound part; the file's
// size when every entry is whole).
struct SpillContents {
    std::vector<SpillLog> logs;
    std::vector<SpillRecords> records;
    std::vector<SpillGap> gaps;
    std::vector<SpillItem> items;
    std::size_t sound = 0;
    bool bad_start = false; // no spill file at all (another kind of file)
};

// The first bytes of a spill file.
inline constexpr std::string_view spill_magic = "SNAPSPL1";

// Reads a spill image. Never throws on what it is given: what is not sound
// ends the contents.
SpillContents read_spill(std::span<const unsigned char> image);

// Whole entries (with their checksum) to put after a spill's last.
std::vector<unsigned char> spill_log_entry(const SpillLog& log);
std::vector<unsigned char> spill_records_entry(std::uint32_t log, std::uint64_t first,
                                               std::span<const unsigned char> bytes,
                                               std::size_t count);
std::vector<unsigned char> spill_gap_entry(const SpillGap& gap);

class Spill {
public:
    // The spill in `folder` (made when needed), at most `max_bytes` large.
    Spill(std::filesystem::path folder, std::uint64_t max_bytes);
    ~Spill();
    Spill(const Spill&) = delete;
    Spill& operator=(const Spill&) = delete;

    const std::filesystem::path& file() const noexcept { return file_; }
    std::uint64_t max_bytes() const noexcept { return max_; }
    // Whether a spill file with any entry is there.
    bool has_entries();
    // The file's image and its contents (a torn tail cut off the file).
    // Throws std::runtime_error when it cannot be read.
    SpillContents load(std::vector<unsigned char>& image);

    // Each writes one entry and flushes it; add_records gives false (and
    // writes nothing) when the spill would pass its bound, which a log's or
    // gap's entry may pass. Throws std::runtime_error when the
    // file cannot be written.
    bool add_log(const SpillLog& log);
    bool add_records(std::uint32_t log, std::uint64_t first, std::span<const unsigned char> bytes,
                     std::size_t count);
    bool add_gap(const SpillGap& gap);
    // Removes the spill file (after it went in whole).
    void clear();
    // A new number for a spill log.
    std::uint32_t next_number();

private:
    bool write_entry(const std::vector<unsigned char>& bytes, bool bounded);
    void open_for_append();

    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::uint64_t max_;
    std::FILE* out_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint32_t numbers_ = 0;
};

// The spill folder used when --spill is not given: beside an SQLite file
// ("plant.db" -> "plant.db-spill"), else in the user's data folder
// (snaplog/spill/NAME, NAME made of the database's name).
std::filesystem::path default_spill_folder(const std::string& database, bool is_file);

} // namespace snaplog::cli
