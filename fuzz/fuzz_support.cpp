#include "fuzz_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace fuzz {

namespace fs = std::filesystem;

namespace {

std::string g_work_dir;

void remove_work_dir() {
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(g_work_dir, ignored);
}

} // namespace

void enter_work_dir() {
    if (!g_work_dir.empty()) {
        return;
    }
    std::string templ = (fs::temp_directory_path() / "snaprec-fuzz-XXXXXX").string();
    FUZZ_REQUIRE(::mkdtemp(templ.data()) != nullptr, "cannot make a working directory");
    g_work_dir = templ;
    fs::current_path(g_work_dir);
    std::atexit(remove_work_dir);
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace fuzz
