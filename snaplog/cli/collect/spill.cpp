// The collector's spill file: entries written whole and flushed.
#include "collect/spill.h"

#include "snaplog/file_names.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>

namespace snaplog::cli {

namespace {

// Keeps entries in one file, spill.bin, and reads them back. The add methods encode an entry and
// give it to write_entry, which opens the file on first use through open_for_append; that calls
// load to learn where the sound entries end. While out_ is open, size_ follows the file's length
// for the bound. numbers_ is the next free log number, raised by load and set back by clear. A
// failed write closes the file, so the next entry begins with a new check of what is there.
const std::string_view magic = spill_magic;

} // namespace

Spill::Spill(std::filesystem::path folder, std::uint64_t max_bytes)
    : folder_(std::move(folder)), file_(folder_ / "spill.bin"), max_(max_bytes) {}

Spill::~Spill() {
    if (out_ != nullptr) {
        std::fclose(out_);
    }
}

bool Spill::has_entries() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    // A file with nothing beyond its magic counts as empty. The size alone decides, so a torn
    // entry counts as an entry here.
    return !ec && size > magic.size();
}

// The offsets in the returned records point into image, so the caller must keep it as long as it
// uses them.
SpillContents Spill::load(std::vector<unsigned char>& image) {
    image.clear();
    std::FILE* in = open_file(file_, "rb");
    if (in == nullptr) {
        // A missing file is an empty spill, not an error.
        if (errno == ENOENT) {
            return {};
        }
        throw std::runtime_error(fmt::format("{}: cannot be read: {}", path_text(file_),
                                             std::strerror(errno)));
    }
    unsigned char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        image.insert(image.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        throw std::runtime_error(path_text(file_) + ": cannot be read");
    }
    SpillContents contents = read_spill(image);
    // Throwing here also keeps open_for_append from writing over a file of another kind.
    if (contents.bad_start) {
        throw std::runtime_error(path_text(file_) + ": not a spill of snaplog collect");
    }
    for (const SpillLog& log : contents.logs) {
        // Continues after the highest number in the file: logs 0 and 3 make the next one 4, so a
        // restarted collector does not reuse a number.
        numbers_ = std::max(numbers_, log.number + 1);
    }
    return contents;
}

// Does not look at the file itself: load an existing spill first, or the number may already be
// taken in it.
std::uint32_t Spill::next_number() {
    return numbers_++;
}

void Spill::open_for_append() {
    if (out_ != nullptr) {
        return;
    }
    // The error is not looked at; if the folder is missing, opening the file below fails and
    // reports it.
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // What is there, read up to its last whole entry; a torn tail is cut.
    std::vector<unsigned char> image;
    const SpillContents contents = load(image);
    if (image.empty() || contents.sound < magic.size()) {
        out_ = open_file(file_, "wb");
        if (out_ == nullptr || std::fwrite(magic.data(), 1, magic.size(), out_) != magic.size() ||
            std::fflush(out_) != 0) {
            throw std::runtime_error(fmt::format("{}: cannot be written: {}", path_text(file_),
                                                 std::strerror(errno)));
        }
        size_ = magic.size();
        return;
    }
    // Must come before appending: reading stops at the first unsound entry, so whatever followed a
    // torn tail would be lost to load.
    if (contents.sound < image.size()) {
        std::filesystem::resize_file(file_, contents.sound, ec);
        if (ec) {
            throw std::runtime_error(path_text(file_) + ": cannot be cut to its whole entries: " +
                                     ec.message());
        }
    }
    out_ = open_file(file_, "ab");
    if (out_ == nullptr) {
        throw std::runtime_error(fmt::format("{}: cannot be written: {}", path_text(file_),
                                             std::strerror(errno)));
    }
    size_ = contents.sound;
}

bool Spill::write_entry(const std::vector<unsigned char>& bytes, bool bounded) {
    // Comes before the bound test, because size_ is set when the file is opened.
    open_for_append();
    // The bound is for records; a log's or a gap's few bytes go in past it,
    // so that what is lost is always told.
    if (bounded && size_ + bytes.size() > max_) {
        return false;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size() ||
        std::fflush(out_) != 0) {
        // Taken before fclose, which may change errno.
        const std::string why = std::strerror(errno);
        // What went out in part is cut off by the next open.
        std::fclose(out_);
        // Makes the next write open the file anew, and keeps the destructor from closing it twice.
        out_ = nullptr;
        throw std::runtime_error(fmt::format("{}: cannot be written: {}", path_text(file_), why));
    }
    size_ += bytes.size();
    return true;
}

bool Spill::add_log(const SpillLog& log) {
    return write_entry(spill_log_entry(log), false);
}

bool Spill::add_records(std::uint32_t log, std::uint64_t first,
                        std::span<const unsigned char> bytes, std::size_t count) {
    return write_entry(spill_records_entry(log, first, bytes, count), true);
}

bool Spill::add_gap(const SpillGap& gap) {
    return write_entry(spill_gap_entry(gap), false);
}

void Spill::clear() {
    if (out_ != nullptr) {
        std::fclose(out_);
        out_ = nullptr;
    }
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    std::filesystem::remove(folder_, ec); // when nothing else is in it
    size_ = 0;
    // Numbers start again at 0, so those handed out before must not be used for later entries.
    numbers_ = 0;
}

std::filesystem::path default_spill_folder(const std::string& database, bool is_file) {
    if (is_file) {
        std::filesystem::path p = path_from_text(database);
        // += extends the last name itself, where / would add a path component.
        p += "-spill";
        return p;
    }
    std::string name;
    for (const char c : database) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    if (name.size() > 100) {
        // The hash of the full text keeps apart long names that share their first 100 characters;
        // the result has 100 + 1 + 16 = 117.
        name = name.substr(0, 100) +
               fmt::format("_{:016x}", std::hash<std::string>{}(database));
    }
    std::filesystem::path base;
#ifdef _WIN32
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != L'\0') {
        base = std::filesystem::path(local);
    }
#else
    // A variable that is set but empty counts as unset, so the choice falls to HOME and at last to
    // the temporary folder.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
        base = path_from_text(data);
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = path_from_text(home) / ".local" / "share";
    }
#endif
    if (base.empty()) {
        base = std::filesystem::temp_directory_path();
    }
    return base / "snaplog" / "spill" / name;
}

} // namespace snaplog::cli
