// snaprec_scenario: one fixed scenario of the module, run through the host
// stand-in, so that the Linux and the Windows build can be held side by side.
//
//   snaprec_scenario run <module file> <directory>
//     Makes <directory> afresh and runs the scenario there: the module's
//     list file in plc\ (the module is given the path plc\snaprec.tlm), the
//     logs SNAPREC.BIN and OTHER.BIN in the directory itself, and the
//     transcript console.txt: each step's title, its result, the module's
//     console bytes, and the output cells of each scan. (A directory DIR.BIN
//     stands under a log's name in one step.)
//
//   snaprec_scenario compare <directory A> <directory B>
//     Compares two runs: every file of either directory (not its
//     subdirectories) must be in both, the logs (*.BIN) byte for byte except
//     the words that hold a time (the header's ctime and word 0 of every
//     record), which must be plausible in both, all other files byte for
//     byte.
//
// Exit status: 0 when the run completed / the runs agree, 1 when they
// differ, 2 for a usage or file error.
#include "compare_logs.h"
#include "files.h"

#include "tlmhost/host.h"
#include "tlmhost/module.h"
#include "tlmhost/rung.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

using support::write_file;

constexpr const char* kModulePath = "plc\\snaprec.tlm";
constexpr const char* kGoodList = "N7:0 N7:1 F8:0 F8:1\n"
                                  "t4:0.acc C5:0.PRE B3:0/5 N7:2\n";

class Scenario {
public:
    explicit Scenario(const std::string& module_file) {
        std::string error;
        module_ = tlmhost::Module::load(module_file, error);
        if (module_ == nullptr) {
            throw std::runtime_error(error);
        }
    }

    void run() {
        step("install without a list file");
        request(module_->install(kModulePath, ""));

        step("install with a refused address");
        write_file("plc/SNAPREC.LST", "N7:0 X9:1 F8:0 N7:9999 ABCDEFGHIJKLM\n");
        request(module_->install(kModulePath, ""));

        step("SNAPREC before any good install");
        scans(1);

        step("install: a new log");
        write_file("plc/SNAPREC.LST", kGoodList);
        request(module_->install(kModulePath, ""));
        scans(30); // past 1 KiB, so FileSiz: moves

        step("a false rung");
        scan_snaprec(false);

        step("LOGCLOSE, then SNAPREC reopens the log");
        scan_logclose();
        scans(2);

        step("an address whose data-table file is gone");
        host_.table().remove_file(5);
        scans(1);
        host_.table().add_file(SFT_COUNTER, 5, 32);
        scans(1);

        step("deinstall");
        request(module_->deinstall());
        held();
        scans(1);

        step("install again: the log is appended to");
        request(module_->install(kModulePath, ""));
        scans(2);
        request(module_->deinstall());

        step("a command line with a second, bad argument");
        request(module_->install(kModulePath, "LOGFILE=OTHER.BIN EXTRA"));

        step("a file that is no log under LOGFILE=: replaced");
        write_file("OTHER.BIN", std::string(200, 'x'));
        request(module_->install(kModulePath, "logfile=OTHER.BIN"));
        scans(3);
        request(module_->deinstall());

        step("a log too short for its header");
        write_file("SHORT.BIN", std::string(50, 'y'));
        request(module_->install(kModulePath, "LOGFILE=SHORT.BIN"));
        held();

        step("a directory under the log's name");
        fs::create_directory("DIR.BIN");
        request(module_->install(kModulePath, "LOGFILE=DIR.BIN"));
        held();

        step("deinstall twice");
        request(module_->deinstall());
        request(module_->deinstall());
        held();
    }

    const std::string& transcript() const { return out_; }

private:
    void step(const std::string& title) { out_ += "== " + title + "\n"; }

    // The request's result and the console bytes it printed.
    void request(ERRCODE result) {
        out_ += "result " + std::to_string(result) + "\n";
        console();
    }

    void console() {
        out_ += "console [" + host_.console() + "]\n";
        host_.clear_console();
    }

    void held() {
        out_ += "held: blocks " + std::to_string(host_.blocks_outstanding()) + ", streams " +
                std::to_string(host_.streams_open()) + "\n";
    }

    // The listed addresses change from scan to scan.
    void set_values() {
        const int k = ++scan_;
        tlmhost::DataTable& t = host_.table();
        t.set_word("N7:0", 100 * k);
        t.set_word("N7:1", -k);
        t.set_word("N7:2", k * k * 97);
        t.set_float("F8:0", 1.5f * static_cast<float>(k));
        t.set_float("F8:1", -0.1f * static_cast<float>(k));
        t.set_word("T4:0.ACC", 1000 - k);
        if (t.has_file(5)) {
            t.set_word("C5:0.PRE", 3 * k);
        }
        t.set_word("B3:0", k % 2 == 0 ? 0x0020 : 0x8001);
    }

    void scans(int n) {
        for (int i = 0; i < n; ++i) {
            set_values();
            scan_snaprec(true);
        }
    }

    void scan_snaprec(bool state) {
        tlmhost::Rung rung(*module_->instruction("SNAPREC"), host_.table(), {"N7:100", "N7:101"});
        const BOOL result = rung.scan(state);
        out_ += "SNAPREC " + std::string(state ? "true" : "false") + ": returns " +
                std::to_string(result) + ", ErrCode " +
                std::to_string(host_.table().get_signed("N7:100")) + ", FileSiz " +
                std::to_string(host_.table().get_signed("N7:101")) + "\n";
        console();
    }

    void scan_logclose() {
        tlmhost::Rung rung(*module_->instruction("LOGCLOSE"), host_.table(), {"N7:102"});
        const BOOL result = rung.scan(true);
        out_ += "LOGCLOSE true: returns " + std::to_string(result) + ", ErrCode " +
                std::to_string(host_.table().get_signed("N7:102")) + "\n";
        console();
    }

    tlmhost::Host host_;
    std::unique_ptr<tlmhost::Module> module_;
    std::string out_;
    int scan_ = 0;
};

int run(const fs::path& module_file, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "plc");
    const fs::path old_dir = fs::current_path();
    fs::current_path(dir);
    std::string transcript;
    {
        Scenario scenario(module_file.string());
        scenario.run();
        transcript = scenario.transcript();
    }
    fs::current_path(old_dir);
    write_file(dir / "console.txt", transcript);
    return 0;
}

// The names of the regular files of a directory.
std::set<std::string> file_names(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

int compare(const fs::path& a, const fs::path& b) {
    std::set<std::string> names = file_names(a);
    names.merge(file_names(b));
    if (names.empty()) {
        std::cerr << "no files in " << a.string() << " or " << b.string() << '\n';
        return 1;
    }
    bool same = true;
    for (const std::string& name : names) {
        const bool log = name.size() > 4 && name.compare(name.size() - 4, 4, ".BIN") == 0;
        std::string why;
        if (!(log ? snaprec_scenario::same_log(a / name, b / name, why)
                  : snaprec_scenario::same_bytes(a / name, b / name, why))) {
            std::cerr << name << ": " << why << '\n';
            same = false;
        }
    }
    return same ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string usage = "usage: snaprec_scenario run <module> <directory>\n"
                              "       snaprec_scenario compare <directory A> <directory B>\n";
    if (argc != 4) {
        std::cerr << usage;
        return 2;
    }
    const std::string command = argv[1];
    try {
        // Both paths are made absolute before the run changes directory.
        const fs::path first = fs::absolute(argv[2]);
        const fs::path second = fs::absolute(argv[3]);
        if (command == "run") {
            return run(first, second);
        }
        if (command == "compare") {
            return compare(first, second);
        }
    } catch (const std::exception& e) {
        std::cerr << "snaprec_scenario: " << e.what() << '\n';
        return 2;
    }
    std::cerr << usage;
    return 2;
}
