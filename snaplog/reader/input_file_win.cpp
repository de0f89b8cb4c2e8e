// Windows file access: positioned reads and the file index of the handle,
// opened by wide paths (snaplog/file_names.h).
#include "input_file.h"

#include "snaplog/file_names.h"
#include "snaplog/reader.h"

#include <cerrno>
#include <system_error>
#include <windows.h>
#include <winternl.h>

namespace snaplog::detail {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& name, DWORD error) {
    throw Error(what + " " + name + ": " + std::system_category().message(static_cast<int>(error)));
}

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// ntdll's NtReadFile, which reads at an offset with neither an event nor a
// completion to post. ReadFile with an OVERLAPPED offset hands the system a
// completion key as well, and Wine then asks its server, one process serving
// every thread in turn, about a completion port on every read: 8,000 round
// trips for a 1 GiB export. Null where ntdll lacks it (ReadFile serves then).
using NtReadFileCall = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK,
                                        PVOID, ULONG, PLARGE_INTEGER, PULONG);

NtReadFileCall nt_read_file() {
    static const NtReadFileCall call = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll == nullptr ? nullptr
                                : reinterpret_cast<NtReadFileCall>(reinterpret_cast<void*>(
                                      ::GetProcAddress(ntdll, "NtReadFile")));
    }();
    return call;
}

constexpr NTSTATUS status_end_of_file = static_cast<NTSTATUS>(0xC0000011L);

// Reads up to `ask` bytes at `at` into `into`. Returns the bytes read, 0 at
// the end of the file; throws Error when the read fails.
DWORD read_once(HANDLE h, std::uint64_t at, unsigned char* into, DWORD ask,
                const std::string& name) {
    if (const NtReadFileCall nt_read = nt_read_file()) {
        LARGE_INTEGER offset{};
        offset.QuadPart = static_cast<LONGLONG>(at);
        IO_STATUS_BLOCK io{};
        const NTSTATUS status = nt_read(h, nullptr, nullptr, nullptr, &io, into, ask, &offset, nullptr);
        if (status == status_end_of_file) {
            return 0;
        }
        if (status == 0) { // STATUS_SUCCESS
            return static_cast<DWORD>(io.Information);
        }
        // Anything else (a failure, or a read the system left pending):
        // ReadFile reads again, and tells a failure in the system's words.
    }
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!::ReadFile(h, into, ask, &got, &where)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        fail("cannot read", name, error);
    }
    return got;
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
        const std::size_t left = out.size() - done;
        const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        const DWORD got = read_once(handle_of(handle_), offset + done, out.data() + done, ask, name_);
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
