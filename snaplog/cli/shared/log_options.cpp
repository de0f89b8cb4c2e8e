// The columns and times that the options of a shown log choose, and its tag
// file.
#include "shared/log_options.h"

#include "shared/exit_codes.h"
#include "shared/messages.h"
#include "shared/text.h"

#include "tlmhost/address_notation.h"

#include <fmt/core.h>

namespace snaplog::cli {

namespace {

// Turns the text of --from or --to into a time. `option` serves only to open the error message,
// and both ways of failing, a LocalTimeError or an empty result, end as exit_usage, so a caller
// that gets a value back can use it unchecked.
std::int64_t time_option(const std::string& text, const char* option, bool local) {
    const auto t = [&] {
        try {
            return parse_time(text, local);
        } catch (const LocalTimeError& e) {
            throw CommandError(exit_usage, fmt::format("{} {}", option, e.what()));
        }
    }();
    if (!t) {
        throw CommandError(exit_usage,
                           fmt::format("{} {}: not a time (use seconds since 1970 or ISO 8601 "
                                       "such as 2024-05-01T12:00:00Z)",
                                       option, text));
    }
    return *t;
}

} // namespace

Selection select(const Log& log, const LogOptions& options, const ColumnViews& views) {
    Selection s;
    const auto columns = log.columns();
    // With no names given, the log's own order is the output order and the loop over names does
    // not run.
    if (options.columns.empty()) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            s.columns.push_back(i);
        }
    }
    // Names are taken in the order given and nothing removes duplicates: "F8:0", "N7:0", "F8:0"
    // puts the column F8:0 in the selection twice.
    for (const std::string& given : options.columns) {
        // "N7:0, F8:0": blanks around a name are not part of it (an address
        // text holds none).
        const std::size_t begin = given.find_first_not_of(" \t");
        if (begin == std::string::npos) {
            continue;
        }
        // For " F8:0 " the first nonblank is at 1 and the last at 4, so 4 + 1 - 1 = 4 characters
        // are kept.
        const std::string wanted = given.substr(begin, given.find_last_not_of(" \t") + 1 - begin);
        const std::string key = tlmhost::fold_upper(wanted);
        // If the size is still this after the scan, the name matched nothing.
        const std::size_t before = s.columns.size();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // The views run parallel to the log's columns, so one index serves both. Address and
            // tag name are tested together, so a column that matches by both is added once for
            // this name.
            const bool named =
                views.columns[i].tagged && tlmhost::fold_upper(views.columns[i].name) == key;
            if (tlmhost::fold_upper(columns[i].address()) == key || named) {
                s.columns.push_back(i);
            }
        }
        if (s.columns.size() == before) {
            std::string known;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                known += (known.empty() ? "" : ", ") + display_text(columns[i].address());
                // The tag name is added in brackets only where it tells more than the address
                // does.
                if (views.columns[i].tagged &&
                    views.columns[i].name != heading_text(columns[i].address())) {
                    known += " (" + views.columns[i].name + ")";
                }
            }
            throw CommandError(exit_usage,
                               fmt::format("--columns: {} is not a column of {} (its columns: {})",
                                           wanted, name_of(options.log),
                                           known.empty() ? "none" : known));
        }
    }
    select_times(options, s);
    return s;
}

void select_times(const LogOptions& options, Selection& s) {
    const bool local = options.time == TimeStyle::local;
    if (!options.from.empty()) {
        s.from = time_option(options.from, "--from", local);
    }
    if (!options.to.empty()) {
        s.to = time_option(options.to, "--to", local);
    }
    // An unset bound keeps its extreme value, so this can fail only when both are given. Equal
    // bounds pass, since contains() includes both ends.
    if (s.from > s.to) {
        throw CommandError(exit_usage, "--from is later than --to");
    }
}

std::optional<TagFile> log_tags(const LogOptions& options) {
    if (options.raw) {
        return std::nullopt;
    }
    std::filesystem::path path = path_from_text(options.tags);
    // Only the default file may be absent. A path from --tags skips this check, so a missing one
    // fails in read_tag_file() instead of being ignored.
    if (options.tags.empty()) {
        path = default_tag_path(options.log);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            return std::nullopt;
        }
    }
    try {
        return read_tag_file(path);
    } catch (const TagError& e) {
        throw CommandError(exit_failed, fmt::format("{}; nothing was written", e.what()));
    }
}

} // namespace snaplog::cli
