// The record feed: a follower of its own per feed, writing feed lines.
#include "serve/serve_feed.h"

#include "net/feed_format.h"
#include "shared/log_follower.h"

#include <charconv>
#include <thread>

namespace snaplog::cli {

namespace {

// Bytes of record lines gathered before a write.
constexpr std::size_t feed_batch_bytes = 256 * 1024;
// Room for the record line that takes a batch past feed_batch_bytes (a
// record of 1,000 words).
constexpr std::size_t batch_slack = 16 * 1024;
// Quiet time after which an alive line is sent.
constexpr std::chrono::seconds alive_every{5};

// The steady clock, so that a change of the system time cannot reorder the feeds. The ticks are
// only compared with each other.
std::int64_t ticks_now() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

// Turns the follower's calls into feed lines for one client. Once ended_ is set, by an end line, a
// failed write or the server's stop, no more is written and run_feed leaves its loop. The writer,
// place and tags are borrowed and must outlive the sink.
class FeedSink final : public FollowSink {
public:
    FeedSink(std::string name, std::uint64_t from, StreamWriter& writer, FeedPlace& place,
             const FeedTags* tags)
        : name_(std::move(name)), from_(from), writer_(writer), place_(place), tags_(tags) {}

    bool ended() const { return ended_; }

    void on_start(const Log& log, std::uint64_t) override {
        // A feed covers one log: the first start names it, and a second start means another log
        // took its place, which ends the feed.
        if (started_) {
            end(feed_replaced_line(log, name_, tags_));
            return;
        }
        started_ = true;
        send(feed_start_line(log, name_, tags_));
    }

    std::uint64_t first_of_last(const Log& log, std::uint64_t) override {
        // Never past the log's end: from 500 in a log of 200 records gives 200, while from 50
        // gives 50.
        return std::min(from_, log.record_count());
    }

    void on_records(const Log& log, std::uint64_t first, std::uint64_t end) override {
        if (ended_) {
            return;
        }
        // Records before `from` are not sent, even once the log has them.
        first = std::max(first, from_);
        // With from_ at 500, records 200 to 300 are passed over and from_ stays at 500 for a later
        // call.
        if (first >= end) {
            return;
        }
        // One buffer for the feed's life: a fresh one per look would be
        // new memory, zeroed by the system, for every write.
        batch_.clear();
        batch_.reserve(feed_batch_bytes + batch_slack);
        // Only records count as activity here. A feed that sends nothing but alive lines keeps its
        // old time and so becomes the idlest.
        place_.last_record = ticks_now();
        RecordCursor cursor = log.records(first, end);
        while (const auto r = cursor.next()) {
            append_feed_record_line(batch_, *r);
            // Checked after each whole line, so a batch never splits a record between two writes.
            if (batch_.size() >= feed_batch_bytes) {
                if (!send(batch_)) {
                    return;
                }
                batch_.clear();
            }
        }
        // The rest below a full batch; send skips the write when nothing is left.
        send(batch_);
        batch_.clear();
        // Moves on only after all was sent, so the next call starts behind the last record
        // written.
        from_ = end;
    }

    void on_note(const std::string&) override {}
    void on_waiting(const std::string& why) override { unreadable(waiting_note(why)); }
    // Ends the feed: no readable log, for the reason `why`.
    void unreadable(const std::string& why) { end(feed_end_line("unreadable", why)); }

    void alive(std::uint64_t records) { send(feed_alive_line(records)); }
    void stopping() {
        // An ended feed has had its last line, or its client is gone, so a stop adds nothing.
        if (!ended_) {
            writer_.write_final(feed_end_line("stopping"));
            ended_ = true;
        }
    }

private:
    // Every write but the final one goes through here. A write that fails ends the feed, and the
    // result tells a caller in mid-batch to stop. The time is noted even for empty bytes, which
    // puts off the next alive line.
    bool send(const std::string& bytes) {
        if (ended_) {
            return false;
        }
        last_sent_ = std::chrono::steady_clock::now();
        if (!bytes.empty() && !writer_.write(bytes)) {
            ended_ = true;
        }
        return !ended_;
    }

    void end(const std::string& line) {
        send(line);
        ended_ = true;
    }

public:
    std::chrono::steady_clock::time_point last_sent_ = std::chrono::steady_clock::now();

private:
    std::string name_;
    // The lowest record number still to be sent.
    std::uint64_t from_;
    StreamWriter& writer_;
    FeedPlace& place_;
    const FeedTags* tags_;
    std::string batch_; // record lines not yet sent
    bool started_ = false;
    bool ended_ = false;
};

} // namespace

// Places that give way stay in held_ until given back, so up to twice max_ can be held. With max_
// 2 and two feeds open, a third flags the idlest and a fourth flags the next; a fifth finds two
// giving way and gets nullptr until one is given back.
std::shared_ptr<FeedPlace> FeedPlaces::take() {
    std::lock_guard lock(mutex_);
    std::size_t giving_way = 0;
    FeedPlace* idlest = nullptr;
    for (const auto& p : held_) {
        if (p->give_way) {
            ++giving_way;
        } else if (idlest == nullptr || p->last_record < idlest->last_record) {
            idlest = p.get();
        }
    }
    if (held_.size() - giving_way >= max_) {
        if (giving_way >= max_ || idlest == nullptr) {
            return nullptr;
        }
        // Only asks: the feed sees the flag after its next pause and ends by itself.
        idlest->give_way = true;
    }
    auto place = std::make_shared<FeedPlace>();
    place->last_record = ticks_now();
    held_.push_back(place);
    return place;
}

void FeedPlaces::give_back(const std::shared_ptr<FeedPlace>& place) {
    std::lock_guard lock(mutex_);
    std::erase(held_, place);
}

std::uint64_t parse_feed_request(const QueryParams& params) {
    std::uint64_t from = 0;
    for (const auto& [name, value] : params) {
        if (name != "from") {
            throw BadRequest("unknown parameter (this path takes from)");
        }
        if (params.count(name) > 1) {
            throw BadRequest("from is given more than once");
        }
        const char* end = value.data() + value.size();
        const auto [p, ec] = std::from_chars(value.data(), end, from);
        // from_chars takes no sign or leading space for an unsigned number and reports overflow in
        // ec. The check on p refuses trailing text, such as 12x.
        if (value.empty() || ec != std::errc{} || p != end) {
            throw BadRequest("from: not a record number (0 or more)");
        }
    }
    return from;
}

void run_feed(const std::filesystem::path& path, std::uint64_t from, double interval,
              StreamWriter& writer, FeedPlace& place, const FeedTags* tags) {
    // Made outside the try so that the handler can still send an end line through it.
    FeedSink sink(path.filename().string(), from, writer, place, tags);
    LogFollower follower(path);
    try {
        follower.begin(0, sink);
        const auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(interval));
        while (!sink.ended()) {
            // Looked at before the pause, and again only after the next poll, so a stop can wait
            // for one interval.
            if (writer.stopping()) {
                sink.stopping();
                break;
            }
            std::this_thread::sleep_for(pause);
            // Checked before the poll, so a feed that gives way sends no further records.
            if (writer.client_left() || place.give_way) {
                break; // the collector went, or a newer feed took the place
            }
            follower.poll(sink);
            // Records sent by this poll have renewed last_sent_, so alive lines fill quiet times
            // only. They come no more often than the looks: an interval of 10 seconds gives one
            // every 10, not every 5.
            if (!sink.ended() && std::chrono::steady_clock::now() - sink.last_sent_ >= alive_every) {
                sink.alive(follower.log() ? follower.log()->record_count() : 0);
            }
        }
    } catch (const std::exception& e) {
        sink.unreadable(e.what());
    }
}

} // namespace snaplog::cli
