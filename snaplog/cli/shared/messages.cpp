// snaplog's messages about a log.
#include "shared/messages.h"

#include <fmt/core.h>

namespace snaplog::cli {

namespace {

const char* severity_word(Severity s) {
    return s == Severity::warning ? "warning" : "error";
}

} // namespace

std::string name_of(const std::filesystem::path& path) {
    return path.string();
}

void print_problem(const std::filesystem::path& path, const Problem& problem) {
    fmt::print(stderr, "snaplog: {}: {}: {}\n", name_of(path), severity_word(problem.severity),
               problem.message);
}

} // namespace snaplog::cli
