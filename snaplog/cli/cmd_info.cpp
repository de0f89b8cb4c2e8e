// snaplog info: what the header, the address texts and the records tell; of
// a file whose records cannot be read, why first.
#include "commands.h"
#include "shared/exit_codes.h"
#include "shared/log_view.h"
#include "shared/messages.h"
#include "shared/text.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <fmt/core.h>
#include <memory>

namespace snaplog::cli {

namespace {

// Prints a report on one log: header fields, tags, columns, record range and problems. run_info
// goes from the parts that need least of the file to those that need readable records, and leaves
// out what the file can't supply. The small functions above it make the text for one column or one
// time. Bad tags are reported without ending the run; they show up in the exit code.
struct InfoOptions {
    LogOptions view;    // the log and --tags
    bool quick = false; // skip the pass over every record
};

// How a column reads: "float", "word", "signed" or "bit 3".
std::string kind_text(const ColumnView& v) {
    // Only signed words use the exact kind word; the other kinds go by their family name.
    std::string text(v.kind == ValueKind::word_signed ? kind_word(v.kind) : kind_family(v.kind));
    if (v.kind == ValueKind::bit) {
        text += " " + std::to_string(v.bit);
    }
    return text;
}

// What a tag makes of the column: "Oven [°C]  x 0.1 - 5, 1 decimal".
std::string tag_text(const ColumnView& v) {
    std::string text = v.heading();
    if (!v.unscaled()) {
        text += fmt::format("  x {}", v.scale);
        if (v.offset != 0) {
            // The sign is printed apart from the absolute value, so an offset of -5 reads "- 5"
            // and not "+ -5".
            text += fmt::format(" {} {}", v.offset < 0 ? '-' : '+', std::abs(v.offset));
        }
    }
    if (v.decimals >= 0) {
        // Negative decimals mean that none were given. The comma follows a scale; without one, two
        // spaces part this from the heading.
        text += fmt::format("{}{} decimal{}", v.unscaled() ? "  " : ", ", v.decimals,
                            v.decimals == 1 ? "" : "s");
    }
    return text;
}

std::string quoted_identity(const Header& h) {
    // The view spans the whole fixed-size field, so nothing here depends on a terminating zero.
    return "\"" + display_text(std::string_view(h.identity.data(), h.identity.size())) + "\"";
}

void print_time(const char* label, std::uint32_t t) {
    TimeWriter utc(TimeStyle::utc);
    TimeWriter local(TimeStyle::local);
    fmt::print("{:<13}{}  {} local  ({})\n", label, utc.text(t), local.text(t), t);
}

int run_info(const InfoOptions& options) {
    const Log log = Log::open(options.view.log);
    // The quick way takes the problems already known from opening the log, and so doesn't reach
    // those that need the pass over the records.
    const std::vector<Problem> problems = options.quick ? log.problems() : log.check();
    const Header& h = log.header();
    // A file whose records cannot be read says so first; a file that is not
    // a log shows no header fields, which would be its bytes read as such.
    if (!log.readable()) {
        for (const Problem& p : problems) {
            print_problem(options.view.log, p);
        }
        // The report goes to stdout, which is buffered apart from stderr; flushing here puts the
        // reasons ahead of it.
        std::fflush(stderr);
    }
    const bool is_log = std::none_of(problems.begin(), problems.end(), [](const Problem& p) {
        return p.kind == ProblemKind::not_a_log;
    });

    fmt::print("{:<13}{}\n", "file", name_of(options.view.log));
    fmt::print("{:<13}{} bytes\n", "size", log.file_size());
    // A file shorter than a header has no complete fields to show.
    if (is_log && log.file_size() >= header_size) {
        fmt::print("{:<13}{}\n", "identity", quoted_identity(h));
        fmt::print("{:<13}{}\n", "version", h.version);
        fmt::print("{:<13}{}\n", "type", h.type);
        fmt::print("{:<13}{}\n", "status", h.status);
        print_time("created", h.ctime);
        fmt::print("{:<13}{}\n", "columns", h.nitems);
    }
    bool tags_sound = true;
    if (log.readable()) {
        // The tags the exports apply, and how each column reads with them.
        std::optional<TagFile> tags;
        // A bad tag file is noted and the report goes on without tags. Letting the exception out
        // would lose the columns and records as well.
        try {
            tags = log_tags(options.view);
        } catch (const CommandError& e) {
            tags_sound = false;
            fmt::print(stderr, "snaplog: {}\n", e.what());
        }
        // Needed for the messages below: the file named by the option, or else the default beside
        // the log.
        const std::filesystem::path tag_path = options.view.tags.empty()
                                                   ? default_tag_path(options.view.log)
                                                   : path_from_text(options.view.tags);
        if (tags) {
            fmt::print("{:<13}{} ({} tag{})\n", "tags", tags->name, tags->tags.size(),
                       tags->tags.size() == 1 ? "" : "s");
        } else if (!tags_sound) {
            fmt::print("{:<13}{}: not sound, not applied\n", "tags", path_text(tag_path));
        } else {
            fmt::print("{:<13}none ({} not found; --tags FILE names one)\n", "tags",
                       path_text(tag_path.filename()));
        }
        // The view is given a null pointer when there are no tags to apply.
        const LogView view(log, options.view, tags ? &*tags : nullptr);
        view.report_warnings();
        fmt::print("{:<13}{}\n", "words", signed_rule);
        fmt::print("{:<13}{}\n", "time heading", display_text(log.time_heading()));
        for (const ColumnView& v : view.columns()) {
            const std::string tag = v.tagged ? tag_text(v) : "";
            const std::string line = fmt::format("  {:>5}  {:<13}  {:<7}  {}", v.index + 1,
                                                 display_text(v.address), kind_text(v), tag);
            // An untagged column would end in the padding of its kind, so trailing spaces are cut.
            // The column number is always there, so the search finds something.
            fmt::print("{}\n", line.substr(0, line.find_last_not_of(' ') + 1));
        }
        fmt::print("{:<13}{} bytes, from byte {}\n", "record size", log.record_size(),
                   log.data_offset());
        fmt::print("{:<13}{}\n", "records", log.record_count());
        // An empty log has no first record, and its count less one would not be a valid index.
        if (log.record_count() > 0) {
            print_time("first record", log.record(0).time);
            print_time("last record", log.record(log.record_count() - 1).time);
        }
        fmt::print("{:<13}{} byte{}\n", "partial", log.partial_bytes(),
                   log.partial_bytes() == 1 ? "" : "s");
    }
    if (problems.empty()) {
        fmt::print("{:<13}none\n", "problems");
    } else {
        fmt::print("problems\n");
        for (const Problem& p : problems) {
            fmt::print("  {}: {}\n", problem_word(p.severity), p.message);
        }
    }
    // Unreadable records outrank bad tags. Other problems are only listed: a readable log with
    // problems still ends with exit_ok, unlike in the check command.
    return !log.readable() ? exit_unreadable : tags_sound ? exit_ok : exit_failed;
}

} // namespace

void add_info_command(CLI::App& app, Command& command) {
    // The callback holds a share of the options, which parsing fills after this function has
    // returned.
    auto options = std::make_shared<InfoOptions>();
    CLI::App& cmd =
        add_log_command(app, command, "info",
                        "Identity, version, type, creation time, columns (kind, bit, and the tags "
                        "applied), record count and problems",
                        options->view.log, [options] { return run_info(*options); });
    cmd.add_flag("--quick", options->quick,
                 "Skip the pass over every record (time order, word values)");
    cmd.add_option("--tags", options->view.tags,
                   "Show the columns with this tag file (default: LOG's name with .tags.csv "
                   "beside it, when there is one)")
        ->type_name("FILE");
}

} // namespace snaplog::cli
