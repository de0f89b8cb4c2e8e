// A log file as a collect Source.
#include "collect/file_source.h"


namespace snaplog::cli {

// Turns a follower over one path into events and record bytes a collector can use. Each look()
// polls the follower, which reports back through the on_ methods; look() then compares what they
// left with its own state and names one event. When a log first shows a whole record, its identity
// and columns are captured and new_log is returned. read() serves records only after that, and
// only up to the count the last look() saw, so look() must come first.
FileSource::FileSource(std::filesystem::path path, std::optional<TagFile> tags)
    : path_(std::move(path)), tags_(std::move(tags)), follower_(path_) {}

// Runs inside a poll, so the old log's count must move to ended_at_ before seen_end_ starts over
// for the new one.
void FileSource::on_start(const Log&, std::uint64_t) {
    started_ = true;
    ended_at_ = seen_end_; // what the log before it was seen to hold
    seen_end_ = 0;
}

void FileSource::on_records(const Log&, std::uint64_t, std::uint64_t end) {
    seen_end_ = end;
}

void FileSource::on_note(const std::string& text) {
    note_ = text;
}

// look() does not clear this text, so the last reason stands until the follower gives another.
void FileSource::on_waiting(const std::string& why) {
    waiting_why_ = why;
}

std::string FileSource::why_waiting() const {
    return follower_waits_ ? waiting_why_ : note_;
}

// Opens the path afresh and judges by the first problem alone: four kinds are final, while the
// rest may pass as the file is written.
std::optional<std::string> FileSource::never_a_log() const {
    try {
        const Log log = Log::open(path_);
        if (log.readable() || log.problems().empty()) {
            return std::nullopt;
        }
        const Problem& p = log.problems().front();
        switch (p.kind) {
        case ProblemKind::not_a_log:
        case ProblemKind::wrong_version:
        case ProblemKind::wrong_type:
        case ProblemKind::bad_column_count:
            return p.message;
        default:
            return std::nullopt; // a header or address texts still being written
        }
    } catch (const Error&) {
        return std::nullopt; // missing or unreadable now
    }
}

// Needs a log with at least one record, since the first is dereferenced unchecked; look() turns
// empty logs away beforehand.
void FileSource::take_log(const Log& log) {
    std::copy(log.header().bytes.begin(), log.header().bytes.end(), identity_.header.begin());
    identity_.address_block.assign(log.address_block().begin(), log.address_block().end());
    RecordCursor first = log.records(0, 1);
    const auto record = first.next();
    identity_.first_record.assign(record->bytes().begin(), record->bytes().end());
    // Declared out here because `tags` may point into it until column_views has run.
    std::optional<TagFile> beside;
    const TagFile* tags = tags_ ? &*tags_ : nullptr;
    if (tags == nullptr) {
        const std::filesystem::path tag_path = default_tag_path(path_);
        std::error_code ec;
        if (std::filesystem::is_regular_file(tag_path, ec)) {
            try {
                beside = read_tag_file(tag_path);
                tags = &*beside;
            } catch (const TagError& e) {
                note_ = std::string(e.what()) + "; its columns go in under their addresses";
            }
        }
    }
    columns_ = column_views(log, tags, {}).columns;
}

SourceEvent FileSource::look() {
    started_ = false;
    follower_waits_ = false;
    note_.clear();
    try {
        // Taken before the poll, which may drop or replace the log.
        const bool had = follower_.log() != nullptr;
        if (!begun_) {
            begun_ = true;
            follower_.begin(UINT64_MAX, *this);
        } else {
            follower_.poll(*this);
        }
        const Log* log = follower_.log();
        if (had && (log == nullptr || started_)) {
            // The log followed until now has ended: its end is known unless
            // it was made anew in place (a file moved away is read to its end).
            previous_end_.reset();
            if (!follower_.ended_in_place()) {
                // If a new log started, on_start has already moved the old count to ended_at_;
                // otherwise seen_end_ still holds it.
                previous_end_ = started_ ? ended_at_ : seen_end_;
            }
        }
        if (log == nullptr) {
            announced_ = false;
            count_ = 0;
            if (auto why = never_a_log()) {
                note_ = *why;
                return SourceEvent::not_a_log;
            }
            note_ = waiting_why_.empty() ? "" : waiting_note(waiting_why_);
            follower_waits_ = true;
            return SourceEvent::waiting;
        }
        if (started_) {
            announced_ = false;
            count_ = 0;
        }
        if (log->record_count() == 0) {
            note_ = "no whole record yet; waiting for one";
            return SourceEvent::waiting;
        }
        if (!announced_) {
            // Comes before announced_ is set, so if it throws, the next look tries again.
            take_log(*log);
            announced_ = true;
            count_ = log->record_count();
            return SourceEvent::new_log;
        }
        // With count_ at 3, a look that finds 5 records gives grown, and the next, still finding
        // 5, gives same.
        if (log->record_count() > count_) {
            count_ = log->record_count();
            return SourceEvent::grown;
        }
        return SourceEvent::same;
    } catch (const Error& e) {
        note_ = e.what();
        return SourceEvent::waiting;
    }
}

std::size_t FileSource::read(std::uint64_t from, std::size_t max,
                             std::vector<unsigned char>& out) {
    const Log* log = follower_.log();
    if (log == nullptr || !announced_) {
        throw SourceError(name() + ": the log is gone");
    }
    // With count_ 10, from 8 and max 5, end is 10 and two records are returned.
    const std::uint64_t end = std::min<std::uint64_t>(count_, from + max);
    std::size_t got = 0;
    try {
        RecordCursor cursor = log->records(from, end);
        while (const auto r = cursor.next()) {
            // Appends without clearing, so after a SourceError `out` may already hold some
            // records.
            out.insert(out.end(), r->bytes().begin(), r->bytes().end());
            ++got;
        }
    } catch (const Error& e) {
        throw SourceError(name() + ": " + e.what());
    }
    return got;
}

} // namespace snaplog::cli
