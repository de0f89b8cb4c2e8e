// A Store opened at its first use, and again after that failed: so that a
// collector started while its database cannot be reached (a server stopped,
// a file locked) goes on reading into its spill. Until the real store opens,
// every call fails as its opening does (retry, or fatal for a database of
// another kind or schema).
#pragma once

#include "store/store.h"

#include <memory>
#include <string>

namespace snaplog::cli {

class LazyStore final : public Store {
public:
    // `target` as --db gives it; `name` for messages until it opens.
    LazyStore(std::string target, std::string name)
        : target_(std::move(target)), name_(std::move(name)) {}

    // The real store; opens it. Throws StoreError.
    Store& real() {
        if (!store_) {
            store_ = open_store(target_, StoreAccess::write);
        }
        return *store_;
    }

    std::string name() const override { return store_ ? store_->name() : name_; }
    std::optional<StoredLog> find_log(const LogIdentity& identity,
                                      std::uint64_t generation) override {
        return real().find_log(identity, generation);
    }
    StoredLog add_log(const LogIdentity& identity, std::uint64_t generation,
                      const std::vector<ColumnView>& columns, std::string_view where,
                      const LogStart& start) override {
        return real().add_log(identity, generation, columns, where, start);
    }
    std::optional<std::int64_t> find_column_set(const LogIdentity& identity,
                                                const std::vector<ColumnView>& columns) override {
        return real().find_column_set(identity, columns);
    }
    std::optional<StoredLog> last_log_from(std::string_view where) override {
        return real().last_log_from(where);
    }
    StoredLog reload(std::int64_t log) override { return real().reload(log); }
    std::optional<std::vector<unsigned char>> stored_record(std::int64_t log,
                                                            std::uint64_t record) override {
        return real().stored_record(log, record);
    }
    Append append(const Batch& batch) override { return real().append(batch); }
    void record_gap(const Gap& gap) override { real().record_gap(gap); }
    std::uint64_t drop_before(std::uint32_t cutoff) override { return real().drop_before(cutoff); }
    std::uint64_t rebuild_rollups(const TimeRange& range) override {
        return real().rebuild_rollups(range);
    }
    std::uint64_t drop_rollups_before(std::uint32_t width, std::uint32_t cutoff) override {
        return real().drop_rollups_before(width, cutoff);
    }
    std::vector<StoredColumnSet> column_sets(const TimeRange& range) override {
        return real().column_sets(range);
    }
    void read_range(const TimeRange& range,
                    const std::function<bool(const StoredRecord&)>& row) override {
        real().read_range(range, row);
    }
    std::vector<LogPosition> positions(const TimeRange& range, RowCount* in_range) override {
        return real().positions(range, in_range);
    }
    void read_log(std::int64_t log, std::uint64_t first, std::size_t limit,
                  const std::function<bool(const StoredRecord&)>& row) override {
        real().read_log(log, first, limit, row);
    }
    RowCount count_log(std::int64_t log, std::uint64_t first, std::uint64_t end,
                       const TimeRange& range) override {
        return real().count_log(log, first, end, range);
    }

private:
    std::string target_;
    std::string name_;
    std::unique_ptr<Store> store_;
};

} // namespace snaplog::cli
