// snaprec: a data-logging TLM. SNAPREC appends one record of listed
// data-table values to a binary log file in every scan in which its rung is
// true; LOGCLOSE closes the log so it can be copied, and the next SNAPREC
// reopens it.
//
// This header holds the module's records, its error codes and its module-level
// state. Everything here stays inside the library: it exports only the entry
// `_main` and the instruction table.
//
// Names. The sections marked "interface names" below hold fixed names, not
// renamed to this code's style: the host fixes the exported `_main` and
// `FUNCTION_TABLE` and the records it shares (tlmusr.h), and the module's
// records, state, steps and handlers are the names its interface is
// described by. They come in that interface's styles: record types in upper
// case over lower-case tags (LOGHEAD over lhead), steps in mixed case
// (ReadLstFile), helpers and handlers in lower case (makefnam, snaprec),
// variables in mixed case for names, flags and sizes (FnLogFile, InitOK) and
// in lower case for handles, lists and buffers (fp_log, keylist). Every other
// name (the helpers in snaprec.cpp such as close_stream, the constants) is
// this code's own: snake_case functions, UPPER_CASE constants.
#pragma once

#include "tlmusr.h"

#include <cstddef>
#include <cstdint>
#include <limits>

// The two names the library exports. Windows names them in the .def file.
#if defined(_WIN32)
#define TLM_EXPORT
#else
#define TLM_EXPORT __attribute__((visibility("default")))
#endif

// ---- Error codes (interface: the numbers; the EC_ names are this code's) ----
enum : ERRCODE {
    EC_OK = 0,
    EC_NO_MEMORY = 1000,       // no memory for the key list, address list or write buffer
    EC_LST_OPEN = 1001,        // the address list file cannot be opened
    EC_LST_READ = 1002,        // the address list file gives not even one line
    EC_LOG_CREATE = 1003,      // a new log file cannot be created
    EC_LOG_OPEN = 1004,        // an existing log file cannot be opened for update
    EC_LOG_HEADER = 1005,      // an existing log file's header cannot be read whole
    EC_LOG_WRITE = 1006,       // a write to the log file falls short
    EC_LOG_SEEK = 1007,        // an accepted log file cannot be positioned for appending
    EC_COMMAND_LINE = 1008,    // a command-line argument is not LOGFILE=
    EC_NOT_INITIALIZED = 1010, // SNAPREC ran true while the module is not installed
    EC_NO_VALUE = 1011,        // the host gave no storage for a listed address
    EC_BAD_ADDRESS = 1020,     // the host's parser refused a word of the address list
    EC_DISK_FULL = 1030,       // the running free-space figure is at or below the reserve
};

// ---- Records (interface names) ----------------------------------------------
#pragma pack(push, 1)

// One parsed address of the list.
typedef struct vlmrkey {
    USHORT section; // a DT_T value
    WORD file;
    WORD elem;
    WORD word;
} VLMRKEY;

// One address as text: at most 12 characters, NUL-padded to 13 bytes.
typedef struct addrstr {
    char astr[13];
} ADDRSTR;

// The identity block at the start of the log header.
typedef struct fstatus {
    char type[8]; // "VLMRLOG ", no terminator
    USHORT version;
    USHORT status;
} FSTATUS;

// The log file header, 120 bytes.
typedef struct lhead {
    FSTATUS fstats;
    int32_t nitems; // number of addresses: values per record
    uint32_t ctime; // creation time, seconds since 1970-01-01 UTC
    int32_t type;   // log type
    int32_t spares[20];
    char datetime[16]; // heading of the time column
} LOGHEAD;

#pragma pack(pop)

static_assert(sizeof(VLMRKEY) == 8);
static_assert(offsetof(VLMRKEY, file) == 2 && offsetof(VLMRKEY, elem) == 4 &&
              offsetof(VLMRKEY, word) == 6);
static_assert(sizeof(ADDRSTR) == 13);
static_assert(sizeof(FSTATUS) == 12);
static_assert(offsetof(FSTATUS, version) == 8 && offsetof(FSTATUS, status) == 10);
static_assert(sizeof(LOGHEAD) == 120);
static_assert(offsetof(LOGHEAD, nitems) == 12);
static_assert(offsetof(LOGHEAD, ctime) == 16);
static_assert(offsetof(LOGHEAD, type) == 20);
static_assert(offsetof(LOGHEAD, spares) == 24);
static_assert(offsetof(LOGHEAD, datetime) == 104);

// ---- Constants --------------------------------------------------------------
inline constexpr char LOG_IDENTITY[8] = {'V', 'L', 'M', 'R', 'L', 'O', 'G', ' '};
inline constexpr USHORT LOG_VERSION = 2;
inline constexpr int32_t LOG_TYPE = 4;
// "DATE/TIME", three blanks and a NUL (the shape of an address text), then
// two blanks and a NUL.
inline constexpr char LOG_DATETIME[16] = {'D', 'A', 'T', 'E', '/', 'T', 'I', 'M',
                                          'E', ' ', ' ', ' ', 0,   ' ', ' ', 0};
// The sizes of the log's three parts (see LOGHEAD): the header, one address
// text, and a record of n addresses (the time word and one word per value).
inline constexpr int32_t LOG_HEADER_SIZE = sizeof(LOGHEAD);
inline constexpr int32_t ADDR_TEXT_SIZE = sizeof(ADDRSTR);
inline constexpr int32_t RECORD_WORD_SIZE = sizeof(int32_t);
constexpr int32_t record_words(int32_t n) {
    return n + 1;
}
constexpr int32_t record_size(int32_t n) {
    return RECORD_WORD_SIZE * record_words(n);
}
// Size of a log that holds only the header and n address texts.
constexpr int32_t log_prefix_size(int32_t n) {
    return LOG_HEADER_SIZE + ADDR_TEXT_SIZE * n;
}
static_assert(log_prefix_size(3) == 159 && record_size(3) == 16);
// LogFileSize is a signed 32-bit count: a log is never counted, nor grown,
// past 2 GiB - 1 bytes.
inline constexpr int32_t LOG_SIZE_LIMIT = std::numeric_limits<int32_t>::max();
inline constexpr int32_t DISK_RESERVE = 20480; // no record once free space is this or less
inline constexpr size_t FILENAME_SIZE = 260;   // FnLstFile and FnLogFile, with the terminator
inline constexpr size_t PATH_SIZE = 259;       // Path, with the terminator
inline constexpr int32_t LIST_GROWTH = 10;     // key and address lists grow by this many
inline constexpr int32_t LST_LINE_LIMIT = 80;  // one read of the list file

// ---- Module state (interface names) -----------------------------------------
extern const char DriverName[8];
extern char Path[PATH_SIZE];
extern char FnLstFile[FILENAME_SIZE];
extern char FnLogFile[FILENAME_SIZE];
extern BOOL InitOK;
extern HSTREAM fp_lst;
extern HSTREAM fp_log;
extern ADDRSTR* addrlist;
extern VLMRKEY* keylist;
extern int32_t* wbuf;
extern int32_t nkeys;
extern int32_t DiskFreeSpace;
extern int32_t LogFileSize;
extern LOGHEAD log_fhd;
extern LOGHEAD* const lhp;

// ---- Lifecycle and dispatch (interface names) -------------------------------
// The exported entry: takes the host's service entry from an install packet,
// then runs the request.
extern "C" TLM_EXPORT ERRCODE TLM_STDCALL _main(TLMREQ* reqp, const char* datap);
// Runs the request of the packet: 1 install, 2 deinstall, anything else
// nothing (result EC_OK). Returns the request's result.
ERRCODE dispatch(const TLMREQ* reqp, const char* datap);
// Second half of the install: list file, log file, write buffer, free space.
// Returns EC_OK, or the first step's error after releasing everything.
ERRCODE Init();
// Releases every list, buffer and stream the module holds; prints the
// Deinstalling line. May run any number of times.
void DeInstall();

// ---- Names and command line (interface names) -------------------------------
// filename := the directory part of Path (up to its last backslash) followed
// by basename. filename has room for FILENAME_SIZE bytes; a name that would
// not fit leaves it empty, so that opening it fails.
void makefnam(const char* basename, char* filename);
// Parses the module's command line (null allowed): LOGFILE=<name> arguments
// separated by blanks and tabs. Returns EC_OK, or EC_COMMAND_LINE after
// printing its line for any other argument or for a name that does not fit
// FnLogFile.
ERRCODE CommandLine(const char* cmdLine);
// k with a to z folded to upper case; every other byte unchanged.
char keyupper(char k);

// ---- Address list (interface names) -----------------------------------------
// Copies the next word of str from *spos (white space skipped) into token,
// folded to upper case, and moves *spos past it. Returns its length; 0 when
// no word starts there (end of text, or a stop byte).
int getwrdtoken(const char* str, char* token, int* spos);
// Reads fp_lst into keylist, addrlist and nkeys. Returns EC_OK, EC_NO_MEMORY,
// EC_LST_READ or EC_BAD_ADDRESS; what it allocated stays in the lists for
// DeInstall to free.
ERRCODE ReadLstFile();

// ---- Log file (interface names) ---------------------------------------------
// Opens FnLogFile for appending when its header and address texts match the
// list, or creates it anew. Prints its lines only when FirstCall. Returns
// EC_OK with fp_log open, or one of EC_LOG_CREATE to EC_LOG_SEEK with fp_log
// null.
ERRCODE OpenLogFile(BOOL FirstCall);
// Free bytes of a drive (0 = the current directory's), at most 2^31 - 1.
ULONG getdiskfreespace(int32_t drive);

// ---- Instructions (interface names) -----------------------------------------
// The SNAPREC and LOGCLOSE handlers. Both always return TRUE; they report
// through their cells only (SNAPREC: FileSiz: after a written record, then
// ErrCode: on every call).
BOOL snaprec(int32_t rungState, int32_t argc, TLIPARAM* params);
BOOL logclose(int32_t rungState, int32_t argc, TLIPARAM* params);
// The module's function_table, exported as _FUNCTION_TABLE.
extern "C" const FUNCDEF FUNCTION_TABLE[3];
