// snaplog's messages about a log.
#include "shared/messages.h"

#include <fmt/core.h>

namespace snaplog::cli {

// Words a log's problems for stderr: print_problem() puts the path's text, the severity word and
// the message on one line, and a fatal severity is looked up as an error.
std::string_view problem_word(Severity severity) noexcept {
    return severity_word(severity == Severity::fatal ? Severity::error : severity);
}

std::string name_of(const std::filesystem::path& path) {
    return path_text(path);
}

void print_problem(const std::filesystem::path& path, const Problem& problem) {
    fmt::print(stderr, "snaplog: {}: {}: {}\n", name_of(path), problem_word(problem.severity),
               problem.message);
}

} // namespace snaplog::cli
