// Where a collector reads a log from: a log file (following it through
// LOGCLOSE, reopening, replacement and moves), or the record feed of
// snaplog serve on another PC (http_source.h). A Source names one place; the log found there may change over
// time (replaced by the module, moved away, a new file brought in), and the
// Source tells the collector so. It hands out whole records only, by record
// number, never bytes of a record written only in part. A source that reads
// over a network does so on a thread of its own: its calls here never wait
// on the network, so that one slow or hostile source holds up no other.
#pragma once

#include "shared/log_identity.h"
#include "snaplog/column_view.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace snaplog::cli {

// A source that cannot be read now (the file vanished while being read, a
// dropped connection). The collector notes it and looks again later.
class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Wakes a collector that waits for its sources: a source that reads on a
// thread of its own rings it when something came.
class Wakeup {
public:
    void ring() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            rung_ = true;
        }
        changed_.notify_all();
    }
    // Waits until it is rung or `limit` passes, and clears it. True when rung.
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return rung_; });
        const bool rung = rung_;
        rung_ = false;
        return rung;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool rung_ = false;
};

// What a look at the source found.
enum class SourceEvent : std::uint8_t {
    same,     // the same log, with no new whole record
    grown,    // the same log, with more whole records (record_count())
    new_log,  // a log is there that was not before: the first one, or one that
              // replaced the previous log (identity() and columns() now
              // describe it; the previous one's last count was what
              // record_count() said before this look)
    retagged, // the same log, whose columns' tags changed (the tag file its server
              // applies): columns() now gives them, note() says whence
    waiting,  // no log with a whole record is there (yet, or any more); see note()
    asking,   // not known yet: the first answer is still on its way
    not_a_log // what is there is no log and never becomes one (a file of
              // another kind): skip it
};

class Source {
public:
    virtual ~Source() = default;

    // The source's name for messages: the path, or the URL.
    virtual std::string name() const = 0;

    // Looks again. Never throws: a failure is waiting or not_a_log, with note().
    virtual SourceEvent look() = 0;
    // Why the last look gave waiting or not_a_log, or what changed ("made
    // anew"); empty when there is nothing to tell.
    virtual std::string note() const = 0;
    // After waiting: why, without what the source does meanwhile ("waiting
    // for it"), for a collector that waits for nothing (--once). By default
    // note().
    virtual std::string why_waiting() const { return note(); }

    // The log found at the last look that gave new_log. Valid until the next
    // new_log.
    virtual const LogIdentity& identity() const = 0;
    // Its columns with the tags as they are now (names, units, scaling).
    virtual std::vector<ColumnView> columns() const = 0;
    // The whole records it holds, as of the last look.
    virtual std::uint64_t record_count() const = 0;
    // At a look that gave new_log: the number of records the log before it
    // ended with, when the source saw it to its end (moved away from the
    // name, or closed by its writer); nullopt when it may have had more that
    // are gone now (made anew in place under the name).
    virtual std::optional<std::uint64_t> previous_end() const { return std::nullopt; }

    // Copies whole records [from, from + max) of the current log, clamped to
    // record_count(), to the end of `out`, and returns how many it copied:
    // fewer, or none, when the rest is not at hand now (a feed still bringing
    // it; asked for again later). Throws SourceError when they cannot be read.
    virtual std::size_t read(std::uint64_t from, std::size_t max,
                             std::vector<unsigned char>& out) = 0;

    // The record the collector is likely to read next, told before the first
    // look (the stored position of the log last collected from here), so
    // that a feed is asked for from there.
    virtual void expect(std::uint64_t) {}
    // `wakeup` is rung when something came (null: none).
    virtual void watch(Wakeup*) {}
    // The collector reads no more from this source in this run.
    virtual void leave() {}
};

} // namespace snaplog::cli
