// Logging onto a real, small file system until it is full: a tmpfs of
// 256 KiB mounted for the test (root only; skipped otherwise, and where the
// container refuses the mount). The module's free-space figure is that of
// its current directory, which is the tmpfs.
#include "log_layout.h"
#include "log_model.h"
#include "session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace reliability {
namespace {

constexpr uint32_t kReserve = 20480;
constexpr uint32_t kRecordSize = support::record_size(12); // twelve columns and the time

class Tmpfs {
public:
    explicit Tmpfs(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
            error_ = std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~Tmpfs() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string error_;
};

uint64_t free_bytes(const fs::path& at) {
    struct statvfs vfs {};
    if (::statvfs(at.c_str(), &vfs) != 0) {
        ADD_FAILURE() << "statvfs " << at;
        return 0;
    }
    return uint64_t{vfs.f_bavail} * vfs.f_frsize;
}

// Scans until the module refuses with 1030 (or `limit` scans), noting the
// serial of every record it reports written.
struct LogRun {
    std::vector<ExpectedRecord> written;
    std::vector<int16_t> codes; // every nonzero ErrCode:, in order
};

void log_until_refused(Session& s, uint16_t& serial, LogRun& run, int limit) {
    for (int i = 0; i < limit; ++i, ++serial) {
        const int16_t ec = s.snaprec(serial);
        if (ec == 0 || ec == 1011) {
            run.written.push_back({serial, -1});
        } else {
            run.codes.push_back(ec);
            if (ec == 1030) {
                return;
            }
        }
    }
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a tmpfs needs root";
        }
        mount_ = std::make_unique<Tmpfs>(work_.path() / "disk");
        if (!mount_->mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << mount_->error();
        }
        disk_ = work_.path() / "disk";
    }
    void TearDown() override { mount_.reset(); }

    // Every record reported written is in the file, in order, whole; what a
    // failed write left after them is at most a partial record.
    void expect_log_holds(const fs::path& log, const std::vector<ExpectedRecord>& written,
                          bool partial_allowed) {
        FileModel model = FileModel::new_log(list_columns());
        model.records = written;
        const uint64_t whole = support::records_start(12) + written.size() * kRecordSize;
        const uint64_t size = fs::file_size(log);
        ASSERT_GE(size, whole);
        model.tail = static_cast<uint32_t>(size - whole);
        if (!partial_allowed) {
            EXPECT_EQ(model.tail, 0u);
        }
        expect_file_matches(log, model);
    }

    WorkDir work_;
    std::unique_ptr<Tmpfs> mount_;
    fs::path disk_;
};

TEST_F(FullDisk, TheFreeSpaceFigureStopsTheLogAt20480Bytes) {
    uint16_t serial = 1;
    LogRun run;
    uint64_t measured = 0;
    {
        Session s(disk_);
        ASSERT_EQ(s.install(), 0u);
        // What the module measured at install: the new log was written out
        // before the module measured, so nothing has changed since.
        measured = free_bytes(disk_);
        ASSERT_GT(measured, kReserve);
        log_until_refused(s, serial, run, 10000);
        // Refused from now on, until the figure is measured again.
        EXPECT_EQ(s.snaprec(serial++), 1030);
        EXPECT_EQ(s.deinstall(), 0u);
    }
    ASSERT_FALSE(run.codes.empty()) << "the log never stopped";
    EXPECT_EQ(run.codes.back(), 1030);
    const bool device_filled = run.codes.front() == 1006;
    if (!device_filled) {
        // Records go on while the figure, counted down by each record from
        // the measured free space, stays above 20480.
        const uint64_t expected = (measured - kReserve - 1) / kRecordSize + 1;
        EXPECT_EQ(run.written.size(), expected) << "measured " << measured << " bytes free";
        EXPECT_EQ(run.codes.size(), 1u);
    }
    std::cout << "full disk, tmpfs of 256 KiB: " << run.written.size() << " records, then "
              << run.codes.front() << "; " << measured << " bytes free at install\n";
    expect_log_holds(disk_ / "SNAPREC.BIN", run.written, device_filled);
}

// The host's file layer buffers writes: a record counts as written only once
// the module has had it written out, so a device that fills under the
// module's running figure gives 1006, never a record reported written and
// then lost.
TEST_F(FullDisk, ADeviceThatFillsFirstGives1006AndLosesNoReportedRecord) {
    uint16_t serial = 1;
    LogRun run;
    {
        Session s(disk_);
        ASSERT_EQ(s.install(), 0u);
        // Another program takes the space the module believes free.
        {
            std::ofstream filler(disk_ / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
        }
        log_until_refused(s, serial, run, 3000);
        ASSERT_FALSE(run.codes.empty()) << "the full device never refused a record";
        EXPECT_EQ(run.codes.front(), 1006);
        for (int16_t code : run.codes) {
            EXPECT_EQ(code, 1006);
        }

        // Room again: after LOGCLOSE the reopen measures anew, and the next
        // record goes on the grid of whole records.
        fs::remove(disk_ / "filler");
        EXPECT_EQ(s.logclose(), 0);
        EXPECT_EQ(s.snaprec(serial), 0);
        run.written.push_back({serial++, -1});
        EXPECT_EQ(s.deinstall(), 0u);
        EXPECT_EQ(s.host().blocks_outstanding(), 0u);
        EXPECT_EQ(s.host().streams_open(), 0u);
    }
    std::cout << "full disk, filled by another file: " << run.written.size()
              << " records reported written, " << run.codes.size() << " refused with 1006\n";
    expect_log_holds(disk_ / "SNAPREC.BIN", run.written, false);
}

} // namespace
} // namespace reliability
