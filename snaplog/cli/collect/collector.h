// snaplog collect: logs into one database, every whole record exactly once.
// The collector loops over its sources; for each it looks for a new log or new
// records, registers a log the store does not know, and appends whole records
// from the stored position, one transaction per batch. It is the store's one
// writer; sources that read over a network read on threads of their own and
// hand it what has come, so that none waits on another. A source the
// database refuses (a log it cannot hold) is stopped, the others go on. It
// keeps nothing of its own between runs: the store's positions are the only
// record of progress.
#pragma once

#include "collect/source.h"
#include "collect/spill.h"
#include "store/store.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace snaplog::cli {

struct CollectSettings {
    bool once = false;                    // collect what is there, then end
    bool quiet = false;                   // no status lines, no summary
    std::optional<double> keep_days;      // drop rows older than this
    std::optional<double> keep_minutes_days; // drop minute rollups older than this
    std::optional<double> keep_hours_days;   // drop hour rollups older than this
    std::chrono::milliseconds poll{200};  // the pause when nothing was new
    std::chrono::seconds status_every{10}; // status lines at most this often
    std::size_t batch_bytes = 4u << 20;   // records per transaction, in bytes
    // Where records read while the database cannot take them are kept (none:
    // the logs are the only buffer), and the most it may hold.
    std::optional<std::filesystem::path> spill_folder;
    std::uint64_t spill_max = std::uint64_t{1} << 30;
};

// What a run did, for its summary.
struct CollectTotals {
    std::uint64_t records = 0; // rows added
    std::uint64_t logs = 0;    // distinct logs collected from (new or known)
    std::uint64_t new_logs = 0;
    std::uint64_t gaps = 0;
    std::uint64_t skipped = 0; // sources that are no log or cannot be read
};

class Collector {
public:
    // `say` takes every line for the user (status, notes, warnings);
    // `sources` gives the sources to look at now (called again now and then
    // in follow mode, for folders and globs: a source is kept by its name).
    using Lines = std::function<void(const std::string&)>;
    using SourceList = std::function<std::vector<std::unique_ptr<Source>>()>;
    Collector(Store& store, CollectSettings settings, Lines say, Lines warn);

    // Runs until every source is collected (once) or a stop is requested.
    // Throws StoreError (fatal) when the database refuses for good.
    CollectTotals run(const SourceList& sources);

private:
    struct Tracked;
    // A log a source had before it found another.
    struct Previous {
        StoredLog stored;
        std::string describe;
        std::uint64_t seen = 0; // the records it was seen to hold
        std::optional<std::uint64_t> end; // the records it ended with, when known
        bool bound = false;                  // `stored` is it
        std::optional<std::uint32_t> spill_log; // its number in the spill
        std::uint64_t have = 0;              // records 0 .. have - 1 are stored or spilled
        LogIdentity identity;
        std::vector<ColumnView> columns;
        std::string where;
    };
    bool step(Tracked& t);
    bool bind(Tracked& t);
    void retag(Tracked& t);
    void stop_source(Tracked& t, const std::string& why);
    std::uint64_t shared_start(Source& s, const StoredLog& stored, std::uint64_t limit,
                               const std::vector<ColumnView>& columns);
    LogStart start_at(Source& s, std::uint64_t first);
    bool append_some(Tracked& t);
    void note_gap(const std::string& where, const Previous& old);
    void note_path_gap(const std::string& where, const StoredLog& old);
    void status(Tracked& t, bool final);
    // The spill's side: records read into it while the database is away, a
    // log or gap put in it, and all of it into the store when it takes
    // writes again.
    void spill_some(Tracked& t);
    bool spill_log_of(std::optional<std::uint32_t>& number, const StoredLog* stored,
                      bool successor, const LogIdentity& identity,
                      const std::vector<ColumnView>& columns, const std::string& where);
    bool spill_add(const std::function<bool()>& add);
    void drain(const std::vector<Tracked*>& order);
    StoredLog bind_spilled(const SpillLog& log, const SpillContents& contents,
                           std::span<const unsigned char> image);
    void trouble(const StoreError& e);
    void keep_history();
    template <class F>
    bool with_store(F&& f);

    Store& store_;
    CollectSettings settings_;
    Lines say_;
    Lines warn_;
    CollectTotals totals_;
    std::vector<unsigned char> buffer_;
    std::string trouble_;            // the database's trouble last said, or empty
    std::chrono::steady_clock::time_point retry_at_{};
    std::chrono::milliseconds backoff_{0};
    std::chrono::steady_clock::time_point kept_at_{};
    bool kept_once_ = false;
    std::vector<Gap> pending_gaps_;
    std::set<std::int64_t> logs_seen_; // the stored logs bound in this run
    std::set<std::int64_t> path_gaps_;  // the logs whose gap note_path_gap said
    std::unique_ptr<Spill> spill_;
    bool spilling_ = false;  // records go to the spill, not the store
    bool spill_full_ = false; // the spill reached its bound (said once)
    Wakeup wakeup_; // rung by sources when something came
};

} // namespace snaplog::cli
