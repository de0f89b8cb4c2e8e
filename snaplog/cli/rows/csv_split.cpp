// snaplog csv --split: the records of each period into a file of their own.
#include "rows/csv_split.h"
#include "shared/messages.h"
#include "shared/output_target.h"

#include "shared/exit_codes.h"
#include "shared/out_buffer.h"
#include "shared/time_writer.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/core.h>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace snaplog::cli {

namespace {

namespace fs = std::filesystem;

std::string offset_text(std::int32_t offset) {
    const auto a = static_cast<unsigned>(offset < 0 ? -offset : offset);
    return fmt::format("{}{:02}{:02}", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
}

// The other local offset under which the local hour that begins at
// wall-clock second `hour` (local seconds since 1970) also occurs, when it
// occurs twice (the hour a clock set back repeats); nullopt otherwise.
std::optional<std::int32_t> hour_repeats(std::int64_t hour, std::int32_t offset, std::int64_t utc) {
    for (const std::int64_t near : {utc - 7200, utc + 7200}) {
        const std::int32_t other = local_offset(near);
        if (other == offset) {
            continue;
        }
        const std::int64_t first = hour - other; // the hour's UTC start under `other`
        if (local_offset(first) == other || local_offset(first + 3599) == other) {
            return other;
        }
    }
    return std::nullopt;
}

// Whether two files hold the same bytes.
bool same_contents(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const auto size_a = fs::file_size(a, ec);
    if (ec) {
        return false;
    }
    const auto size_b = fs::file_size(b, ec);
    if (ec || size_a != size_b) {
        return false;
    }
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::vector<char> ba(64 * 1024), bb(64 * 1024);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) {
            return false;
        }
    }
    return !fa.bad() && !fb.bad() && fa.eof() && fb.eof();
}

// One period's file while it is written: first to a part file beside it.
struct PeriodFile {
    fs::path path;
    fs::path part;
};

class SplitWriter {
public:
    SplitWriter(const RowOptions& options, std::string stem, fs::path dir, std::string heading)
        : options_(options), stem_(std::move(stem)), dir_(std::move(dir)),
          heading_(std::move(heading)) {}

    // Never throws: after a failure the file being written is closed without
    // a word, and every part file is removed.
    ~SplitWriter() {
        abandon_current();
        for (const auto& [period, file] : files_) {
            std::error_code ec;
            fs::remove(file.part, ec); // left only when the export failed
        }
    }

    // The buffer of the file of `period`, opened (or reopened) as needed.
    OutBuffer& to(const std::string& period) {
        if (current_ && period == current_period_) {
            return *current_;
        }
        close_current();
        auto it = files_.find(period);
        const bool fresh = it == files_.end();
        if (fresh) {
            const fs::path path = dir_ / path_from_text(stem_ + "-" + period + ".csv");
            refuse_overwriting_a_log(path, options_.force);
            it = files_.emplace(period, PeriodFile{path, fs::path(path).concat(".part")}).first;
            order_.push_back(period);
        }
        stream_ = open_file(it->second.part, fresh ? "wb" : "ab");
        if (stream_ == nullptr) {
            throw CommandError(exit_failed,
                               fmt::format("cannot create {}: {}", path_text(it->second.part),
                                           std::strerror(errno)));
        }
        current_.emplace(stream_, path_text(it->second.path)); // messages name the file
        current_period_ = period;
        if (fresh) {
            if (options_.csv.bom) {
                current_->append(utf8_bom);
            }
            current_->append(heading_);
        }
        return *current_;
    }

    // Puts every file in place; returns how many changed.
    std::size_t finish() {
        close_current();
        std::size_t changed = 0;
        for (const std::string& period : order_) {
            const PeriodFile& f = files_.at(period);
            std::error_code ec;
            if (same_contents(f.part, f.path)) {
                fs::remove(f.part, ec);
                continue;
            }
            fs::rename(f.part, f.path, ec);
            if (ec) { // a platform that does not rename over a file
                fs::remove(f.path, ec);
                fs::rename(f.part, f.path, ec);
            }
            if (ec) {
                throw CommandError(
                    exit_failed, fmt::format("cannot write {}: {}", path_text(f.path), ec.message()));
            }
            ++changed;
        }
        return changed;
    }

    std::size_t files() const noexcept { return order_.size(); }

private:
    // Writes out and closes the file being written, if any. Throws
    // CommandError (exit_failed) when that fails; the file is closed either way.
    void close_current() {
        if (!current_) {
            return;
        }
        try {
            current_->flush();
        } catch (...) {
            abandon_current();
            throw;
        }
        current_.reset();
        if (std::fclose(std::exchange(stream_, nullptr)) != 0) {
            throw CommandError(exit_failed, fmt::format("cannot write {}: {}",
                                                        path_text(files_.at(current_period_).path),
                                                        std::strerror(errno)));
        }
    }

    // Closes the file being written, if any, without writing out what is
    // buffered.
    void abandon_current() noexcept {
        current_.reset();
        if (stream_ != nullptr) {
            std::fclose(std::exchange(stream_, nullptr));
        }
    }

    const RowOptions& options_;
    std::string stem_;
    fs::path dir_;
    std::string heading_;
    std::map<std::string, PeriodFile> files_;
    std::vector<std::string> order_; // periods in the order they first came
    std::optional<OutBuffer> current_;
    std::FILE* stream_ = nullptr;
    std::string current_period_;
};

} // namespace

std::string period_of(std::uint32_t seconds, SplitPeriod period, bool local) {
    const std::int32_t offset = local ? local_offset(seconds) : 0;
    const std::int64_t wall = std::int64_t{seconds} + offset;
    std::array<char, max_civil_time_text> text{};
    char* end = write_civil_time(text.data(), wall);
    const std::string civil(text.data(), end); // YYYY-MM-DDThh:mm:ss
    const std::size_t t = civil.find('T');
    switch (period) {
    case SplitPeriod::month:
        return civil.substr(0, t - 3);
    case SplitPeriod::hour: {
        std::string hour = civil.substr(0, t) + "-" + civil.substr(t + 1, 2);
        // The hour a clock set back repeats: "a" for its first pass (the
        // larger offset), "b" for the second, so that the names sort in time
        // order, each with its offset.
        if (const auto other =
                local ? hour_repeats(wall - wall % 3600, offset, seconds) : std::nullopt) {
            hour += (offset > *other ? "a" : "b") + offset_text(offset);
        }
        return hour;
    }
    case SplitPeriod::day:
    case SplitPeriod::none:
        break;
    }
    return civil.substr(0, t);
}

int export_split(const Log& log, const Selection& selection, RowFormat format,
                 const RowOptions& options) {
    const fs::path dir =
        options.output.empty() || options.output == "-" ? fs::path(".") : path_from_text(options.output);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        if (fs::exists(dir, ec)) {
            throw CommandError(
                exit_usage, fmt::format("-o {}: with --split, -o names a directory", path_text(dir)));
        }
        fs::create_directories(dir, ec);
        if (ec) {
            throw CommandError(exit_failed, fmt::format("cannot create the directory {}: {}",
                                                        path_text(dir), ec.message()));
        }
    }
    SplitWriter writer(options, path_text(log.path().stem()), dir, format.heading());
    const bool local = options.time == TimeStyle::local;
    std::int64_t cached_block = -1;
    std::string period;
    RecordCursor cursor = log.records();
    while (const auto r = cursor.next()) {
        if (!selection.contains(r->time())) {
            continue;
        }
        // A period changes only at a quarter hour of UTC, as offsets do.
        const std::int64_t block = r->time() / 900;
        if (block != cached_block) {
            cached_block = block;
            period = period_of(r->time(), options.split, local);
        }
        OutBuffer& out = writer.to(period);
        out.commit(format.write(out.reserve(format.max_row()), *r));
    }
    const std::size_t changed = writer.finish();
    fmt::print(stderr, "snaplog: {}: {} file{} in {}, {} written, {} unchanged\n",
               name_of(options.log), writer.files(), writer.files() == 1 ? "" : "s", path_text(dir),
               changed, writer.files() - changed);
    return exit_ok;
}

} // namespace snaplog::cli
