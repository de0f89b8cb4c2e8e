// Windows file access: positioned ReadFile and the file index of the handle,
// opened by wide paths (snaplog/file_names.h).
#include "input_file.h"

#include "snaplog/file_names.h"
#include "snaplog/reader.h"

#include <cerrno>
#include <system_error>
#include <windows.h>

namespace snaplog::detail {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& name, DWORD error) {
    throw Error(what + " " + name + ": " + std::system_category().message(static_cast<int>(error)));
}

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

HANDLE open_shared(const std::filesystem::path& path, DWORD access) {
    return ::CreateFileW(path.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::optional<FileIdentity> identity_of_handle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                            info.nFileIndexLow};
}

} // namespace

InputFile::InputFile(const std::filesystem::path& path) : name_(path_text(path)) {
    const HANDLE h = open_shared(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) {
        fail("cannot open", name_, ::GetLastError());
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

InputFile::~InputFile() {
    ::CloseHandle(handle_of(handle_));
}

std::uint64_t InputFile::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(handle_), &size)) {
        fail("cannot measure", name_, ::GetLastError());
    }
    return size.QuadPart < 0 ? 0 : static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t InputFile::read_at(std::uint64_t offset, std::span<unsigned char> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t left = out.size() - done;
        const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!::ReadFile(handle_of(handle_), out.data() + done, ask, &got, &where)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) {
                break;
            }
            fail("cannot read", name_, error);
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

FileIdentity InputFile::identity() const {
    const auto id = identity_of_handle(handle_of(handle_));
    if (!id) {
        fail("cannot examine", name_, ::GetLastError());
    }
    return *id;
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    const HANDLE h = open_shared(path, 0);
    if (h == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const auto id = identity_of_handle(h);
    ::CloseHandle(h);
    return id;
}

} // namespace snaplog::detail
