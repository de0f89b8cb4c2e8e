// serve --db: the live page of a time range of a collect database. The poll
// thread's StoredLive looks at every log's position (one small query a look),
// reads the rows that came since (by log and record number, as many as the
// positions say and at most a page's points), and sends those in the range
// to the pages as "records" events in time order, numbered by the rows of
// the range seen so far. A larger backlog, or rows of a column set that
// changes the page's columns, has the pages load their data again.
// / and /api/data are answered by stored_data_json (serve_data.h).
#pragma once

#include "serve/serve_hub.h"
#include "serve/serve_request.h"
#include "store/stored_table.h"
#include "trend/trend_options.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace snaplog::cli {

class StoredLive {
public:
    // Follows `store` (opened at the start, the poll thread's own from then
    // on) with the range and columns of `options`. Throws CommandError as
    // stored_table() does.
    StoredLive(const TrendOptions& options, std::unique_ptr<Store> store, ServeHub& hub);

    // One look at the database. Never throws: a failure goes into the status
    // and to stderr (once until it changes), and the next look opens the
    // database anew.
    void poll();

    // What tells whether the rows shown changed since a page was made: ""
    // before the first look, then a number that moves with every change.
    std::string stamp() const;

    // The database's name for people (a path; a URL without its secret).
    const std::string& name() const { return name_; }

private:
    void start();
    void look();
    // Makes the table of the range anew; when its columns changed, sends
    // "reset" and returns true.
    bool renew_table();
    void send_status();

    const TrendOptions& options_;
    std::unique_ptr<Store> store_;
    ServeHub& hub_;
    std::string name_; // the database's, for messages
    TimeRange range_;
    StoredTable table_;
    std::map<std::int64_t, std::uint64_t> sent_; // log -> the next record not yet looked at
    std::uint64_t rows_ = 0;                     // rows in the range seen
    std::optional<std::uint32_t> last_;          // the latest time among them
    bool started_ = false;
    std::string state_ = "starting";
    std::string failure_; // the failure said last on stderr
    std::string last_status_;
    std::atomic<std::uint64_t> changes_{0};
};

} // namespace snaplog::cli
