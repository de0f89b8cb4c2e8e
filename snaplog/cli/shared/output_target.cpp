// The output of a command, and the guard that keeps it off the log.
#include "shared/output_target.h"

#include "shared/console.h"
#include "shared/exit_codes.h"
#include "snaplog/file_names.h"
#include "snaplog/reader.h"

#include <cerrno>
#include <cstring>
#include <fmt/core.h>

namespace snaplog::cli {

// With the error_code overload, an output that does not exist yet compares as not equivalent
// instead of throwing, so a new file passes.
void refuse_writing_to_log(const std::filesystem::path& output, const std::filesystem::path& log) {
    std::error_code ec;
    if (std::filesystem::equivalent(output, log, ec)) {
        throw CommandError(exit_usage,
                           fmt::format("{} is the log itself: snaplog never writes to its input",
                                       path_text(output)));
    }
}

bool holds_a_log(const std::filesystem::path& path) {
    std::error_code ec;
    // Pipes and devices are never opened here: reading one could block or take bytes from it.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    std::FILE* fp = open_file(path, "rb");
    if (fp == nullptr) {
        return false;
    }
    char head[identity_text.size()] = {};
    // A file shorter than the identity text counts as no log.
    const bool whole = std::fread(head, 1, sizeof head, fp) == sizeof head;
    std::fclose(fp);
    return whole && std::string_view(head, sizeof head) == identity_text;
}

void refuse_overwriting_a_log(const std::filesystem::path& output, bool force, bool forceable) {
    // With force the file is not even opened.
    if (force || !holds_a_log(output)) {
        return;
    }
    throw CommandError(exit_usage,
                       fmt::format("{} is a log: snaplog does not write over a log; name "
                                   "another file{}",
                                   path_text(output),
                                   forceable ? ", or give --force to overwrite it" : ""));
}

OutputTarget::OutputTarget(const std::string& spec, const std::filesystem::path& log, bool force)
    : stream_(stdout), name_("standard output"), owned_(false) {
    if (spec.empty() || spec == "-") {
        stream_ = export_stdout();
        return;
    }
    const std::filesystem::path path = path_from_text(spec);
    // Both checks must come before the open, since "wb" empties an existing file. The first takes
    // no force: even --force cannot make the log its own output.
    refuse_writing_to_log(path, log);
    refuse_overwriting_a_log(path, force);
    stream_ = open_file(path, "wb");
    if (stream_ == nullptr) {
        throw CommandError(exit_failed,
                           fmt::format("cannot create {}: {}", spec, std::strerror(errno)));
    }
    name_ = spec;
    owned_ = true;
}

// Closes what close() did not, for instance when an exception ends the export. A failure goes
// unreported here, so call close() after the last write.
OutputTarget::~OutputTarget() {
    if (owned_ && stream_ != nullptr) {
        std::fclose(stream_);
    }
}

void OutputTarget::close() {
    if (!owned_ || stream_ == nullptr) {
        return;
    }
    std::FILE* s = stream_;
    // Cleared before fclose, which gives up the stream even when it fails: the destructor then
    // does not close it twice when the throw below unwinds.
    stream_ = nullptr;
    // Bytes still buffered are written only now, so a full disk may first show here.
    if (std::fclose(s) != 0) {
        throw write_error(nullptr, name_);
    }
}

} // namespace snaplog::cli
