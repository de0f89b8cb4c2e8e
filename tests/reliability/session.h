// The reliability tests' module session (tests/support): one fresh load of
// the module, served by a fresh host stand-in, working in a fresh directory
// (the default log SNAPREC.BIN lands there). The module is given the path
// "plc\snaprec.tlm", so its list file is plc/SNAPREC.LST.
//
// The list used throughout the reliability tests has twelve addresses on
// three lines: the eleventh makes both lists grow, and every record carries
// a serial number in its first column (N7:0) so that a test can tell which
// logging events reached the file.
#pragma once

#include "files.h"
#include "module_session.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace reliability {

namespace fs = std::filesystem;

// The lines of the list file, and its words (upper case) in column order.
const std::vector<std::string>& list_lines();
const std::vector<std::string>& list_columns();
// Words on the lines before line `line` (1-based): the columns a reading
// keeps when its read of that line gives no line.
std::vector<std::string> columns_before_line(size_t line);

// The value logged in column `column` of every record: the serial for
// column 0, fixed nonzero values (word or float bits) for the others.
uint32_t logged_value(size_t column, uint32_t serial);

// Writes the list file where a module with the path "plc\snaprec.tlm" in
// `dir` looks for it.
void write_list_file(const fs::path& dir);

// The module file of this build (SNAPREC_MODULE overrides it).
std::string module_file();

// A fresh directory for one case, removed again.
class WorkDir : public support::TempDir {
public:
    WorkDir() : support::TempDir("snaprec-reliability") {}
};

class Session {
public:
    // Writes the list file in `dir`, makes `dir` the current directory (the
    // previous one comes back at destruction) and loads the module afresh,
    // with a data table in which no logged column reads 0. Throws
    // std::runtime_error when the module cannot be loaded.
    explicit Session(const fs::path& dir);

    tlmhost::Host& host() { return session_.host(); }
    fs::path log_path() const { return dir_ / support::kLogFile; }

    ERRCODE install() { return session_.install(); }
    ERRCODE deinstall() { return session_.deinstall(); }
    // One true scan of SNAPREC with N7:0 = serial. Returns ErrCode:.
    int16_t snaprec(uint16_t serial);
    // FileSiz: as the latest scan left it.
    int16_t filesiz() const { return session_.filesiz(); }
    // One true scan of LOGCLOSE. Returns ErrCode:.
    int16_t logclose() { return session_.logclose(); }

private:
    fs::path dir_;
    support::CurrentDir entered_;
    support::ModuleSession session_;
};

} // namespace reliability
