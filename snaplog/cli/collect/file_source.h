// A log file as a collect Source: the log at one path, followed with
// LogFollower through LOGCLOSE, reopening, replacement and moves.
#pragma once

#include "collect/source.h"
#include "shared/log_follower.h"
#include "snaplog/file_names.h"
#include "snaplog/tags.h"

#include <filesystem>
#include <optional>

namespace snaplog::cli {

class FileSource final : public Source, private FollowSink {
public:
    // The log at `path`; its columns take the tags of `tags` when given, else
    // those of the tag file beside each log found there (default_tag_path).
    FileSource(std::filesystem::path path, std::optional<TagFile> tags);

    std::string name() const override { return path_text(path_); }
    SourceEvent look() override;
    std::string note() const override { return note_; }
    std::string why_waiting() const override;
    const LogIdentity& identity() const override { return identity_; }
    std::vector<ColumnView> columns() const override { return columns_; }
    std::uint64_t record_count() const override { return count_; }
    std::optional<std::uint64_t> previous_end() const override { return previous_end_; }
    std::size_t read(std::uint64_t from, std::size_t max,
                     std::vector<unsigned char>& out) override;

private:
    void on_start(const Log& log, std::uint64_t first) override;
    void on_records(const Log& log, std::uint64_t first, std::uint64_t end) override;
    void on_note(const std::string& text) override;
    void on_waiting(const std::string& why) override;
    // Identity and columns of the log the follower has, which holds a record.
    void take_log(const Log& log);
    // Why the file at the path is no log at all, or nullopt when it may
    // become one (missing, or still being written).
    std::optional<std::string> never_a_log() const;

    std::filesystem::path path_;
    std::optional<TagFile> tags_;
    LogFollower follower_;
    bool begun_ = false;
    bool started_ = false;   // the follower took up a log in this look
    bool announced_ = false; // new_log was given for the follower's log
    std::string note_;
    std::string waiting_why_; // why nothing is followed, kept until it changes
    bool follower_waits_ = false; // the last look found no readable log to follow
    LogIdentity identity_;
    std::vector<ColumnView> columns_;
    std::uint64_t count_ = 0;
    std::uint64_t seen_end_ = 0;  // the records the follower saw in its log
    std::uint64_t ended_at_ = 0;  // seen_end_ of the log before, when another began
    std::optional<std::uint64_t> previous_end_; // see Source::previous_end
};

} // namespace snaplog::cli
