// The module: install and deinstall, command line and file names, the address
// list, the log file and the two instructions, in that order. Each section
// keeps its private helpers beside their one user; the few that several
// sections share come first.
#include "snaprec.h"

#include "platform.h"

#include <cstring>
#include <limits>

// ---- Module state -----------------------------------------------------------
const char DriverName[8] = "SNAPREC";
char Path[PATH_SIZE];
char FnLstFile[FILENAME_SIZE];
char FnLogFile[FILENAME_SIZE] = "SNAPREC.BIN";
BOOL InitOK = FALSE;
HSTREAM fp_lst = nullptr;
HSTREAM fp_log = nullptr;
ADDRSTR* addrlist = nullptr;
VLMRKEY* keylist = nullptr;
int32_t* wbuf = nullptr;
int32_t nkeys = 0;
int32_t DiskFreeSpace = 0;
int32_t LogFileSize = 0;
// The header buffer's value at load: "DATE/TIME", six blanks and a NUL in
// datetime, all else zero. No file gets these bytes: every new header is
// built with LOG_DATETIME (CreateLogFile), and a reopen reads the file's own
// header over them; this is only the buffer's defined state before any log
// is opened.
LOGHEAD log_fhd = {
    {}, 0,  0,
    0,  {}, {'D', 'A', 'T', 'E', '/', 'T', 'I', 'M', 'E', ' ', ' ', ' ', ' ', ' ', ' ', 0}};
LOGHEAD* const lhp = &log_fhd;

// ---- Shared helpers ---------------------------------------------------------
namespace {

// Closes a stream that is open and makes its handle null; a null handle is
// left alone.
void close_stream(HSTREAM& fp) {
    if (fp != nullptr) {
        HlpFclose(fp);
        fp = nullptr;
    }
}

} // namespace

// ---- Lifecycle and dispatch -------------------------------------------------
namespace {

void free_block(void*& block) {
    if (block != nullptr) {
        HlpMemFree(block);
        block = nullptr;
    }
}

template <typename T> void free_list(T*& list) {
    void* block = list;
    free_block(block);
    list = nullptr;
}

// Gives back every list, buffer and stream an install obtained.
void ReleaseAll() {
    free_list(addrlist);
    free_list(keylist);
    free_list(wbuf);
    close_stream(fp_log);
    InitOK = FALSE;
}

// The install request. Returns EC_OK, EC_COMMAND_LINE from the command line
// (nothing else done), or the error of Init (after its FAILED line).
ERRCODE Install(const TLMREQ* reqp, const char* datap) {
    HlpPrintf("\n%s: Initializing...", DriverName);
    if (reqp->req_path != nullptr) {
        std::strncpy(Path, reqp->req_path, PATH_SIZE - 1);
        Path[PATH_SIZE - 1] = '\0';
    }
    makefnam("SNAPREC.LST", FnLstFile);
    ERRCODE ec = CommandLine(datap);
    if (ec != EC_OK) {
        return ec;
    }
    // An install over a live one starts afresh instead of leaking its lists,
    // buffer and log stream.
    ReleaseAll();
    ec = Init();
    if (ec != EC_OK) {
        HlpPrintf("\n%s: Initialization FAILED. EC=%d", DriverName, static_cast<int>(ec));
    } else {
        HlpPrintf("\n%s: Initialization completed OK.", DriverName);
    }
    return ec;
}

} // namespace

ERRCODE dispatch(const TLMREQ* reqp, const char* datap) {
    if (reqp == nullptr) {
        return EC_OK;
    }
    // The whole 32-bit word is the command: 0x00010001 is no install.
    switch (reqp->req_cmd) {
    case TLM_REQ_INSTALL:
        return Install(reqp, datap);
    case TLM_REQ_DEINSTALL:
        DeInstall();
        HlpPrintf("\n%s: Deinstallation completed OK.", DriverName);
        return EC_OK;
    default:
        return EC_OK;
    }
}

ERRCODE Init() {
    ERRCODE ec = EC_OK;
    fp_lst = HlpFopen(FnLstFile, "r");
    if (fp_lst == nullptr) {
        ec = EC_LST_OPEN;
    } else if ((ec = ReadLstFile()) == EC_OK && (ec = OpenLogFile(TRUE)) == EC_OK) {
        const auto bytes = static_cast<uint32_t>(record_size(lhp->nitems));
        wbuf = static_cast<int32_t*>(HlpMemAlloc(bytes));
        if (wbuf == nullptr) {
            HlpPrintf("\n\tERROR: Unable to allocate memory for write buffer");
            ec = EC_NO_MEMORY;
        } else {
            DiskFreeSpace = static_cast<int32_t>(getdiskfreespace(0));
            InitOK = TRUE;
        }
    }
    close_stream(fp_lst);
    if (ec != EC_OK) {
        DeInstall();
    }
    return ec;
}

void DeInstall() {
    HlpPrintf("\n%s: Deinstalling", DriverName);
    ReleaseAll();
}

// ---- Names and command line -------------------------------------------------
void makefnam(const char* basename, char* filename) {
    filename[0] = '\0';
    const char* last = std::strrchr(Path, '\\');
    const size_t dirlen = last != nullptr ? static_cast<size_t>(last - Path) + 1 : 0;
    const size_t baselen = std::strlen(basename);
    if (dirlen + baselen >= FILENAME_SIZE) {
        return; // does not fit: left empty, so the list file cannot be opened
    }
    std::memcpy(filename, Path, dirlen);
    std::memcpy(filename + dirlen, basename, baselen + 1);
}

namespace {

// The command line's separators.
bool is_blank_or_tab(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

ERRCODE CommandLine(const char* cmdLine) {
    if (cmdLine == nullptr) {
        return EC_OK;
    }
    static constexpr char keyword[] = "LOGFILE=";
    constexpr size_t keylen = sizeof keyword - 1;
    const char* p = cmdLine;
    for (;;) {
        while (is_blank_or_tab(*p)) {
            ++p;
        }
        if (*p == '\0') {
            return EC_OK;
        }
        size_t matched = 0;
        while (matched < keylen && p[matched] != '\0' && keyupper(p[matched]) == keyword[matched]) {
            ++matched;
        }
        const char* value = p + matched;
        const char* end = value;
        while (*end != '\0' && !is_blank_or_tab(*end)) {
            ++end;
        }
        const auto length = static_cast<size_t>(end - value);
        // Not LOGFILE=, or a name that does not fit: refused.
        if (matched < keylen || length >= FILENAME_SIZE) {
            HlpPrintf("\n\tInvalid Command Line argument");
            return EC_COMMAND_LINE;
        }
        std::memcpy(FnLogFile, value, length);
        FnLogFile[length] = '\0';
        p = end;
    }
}

char keyupper(char k) {
    const auto c = static_cast<unsigned char>(k);
    return c >= 'a' && c <= 'z' ? static_cast<char>(c & ~0x20u) : k;
}

// ---- Address list -----------------------------------------------------------
namespace {

// The byte classes of a list file's line: white space, word characters, and
// stop bytes (everything else).
bool is_white(unsigned char c) {
    return (c >= 9 && c <= 13) || c == ' ';
}
bool is_word_char(unsigned char c) {
    return c >= 33 && c <= 126;
}

} // namespace

int getwrdtoken(const char* str, char* token, int* spos) {
    int i = *spos;
    while (is_white(static_cast<unsigned char>(str[i]))) {
        ++i;
    }
    int length = 0;
    while (is_word_char(static_cast<unsigned char>(str[i]))) {
        token[length++] = keyupper(str[i++]);
    }
    token[length] = '\0';
    *spos = i;
    return length;
}

namespace {

// Grows both lists by LIST_GROWTH records. Returns EC_OK or EC_NO_MEMORY (with
// its line);
// a list whose growth fails keeps its old block.
ERRCODE grow_lists(int32_t& asize) {
    const int32_t newsize = asize + LIST_GROWTH;
    const auto count = static_cast<uint32_t>(newsize);
    void* keys = HlpMemReAlloc(keylist, count * sizeof(VLMRKEY));
    if (keys == nullptr) {
        HlpPrintf("\n\tERROR: Unable to re-allocate memory for KEY List");
        return EC_NO_MEMORY;
    }
    keylist = static_cast<VLMRKEY*>(keys);
    void* addrs = HlpMemReAlloc(addrlist, count * sizeof(ADDRSTR));
    if (addrs == nullptr) {
        HlpPrintf("\n\tERROR: Unable to re-allocate memory for ADDR List");
        return EC_NO_MEMORY;
    }
    addrlist = static_cast<ADDRSTR*>(addrs);
    asize = newsize;
    return EC_OK;
}

} // namespace

ERRCODE ReadLstFile() {
    ERRCODE ec = EC_OK;
    nkeys = 0;
    int32_t asize = LIST_GROWTH;
    keylist = static_cast<VLMRKEY*>(HlpMemAlloc(static_cast<uint32_t>(asize) * sizeof(VLMRKEY)));
    if (keylist == nullptr) {
        HlpPrintf("\n\tERROR: Unable to allocate memory for KEY List");
        return EC_NO_MEMORY;
    }
    addrlist = static_cast<ADDRSTR*>(HlpMemAlloc(static_cast<uint32_t>(asize) * sizeof(ADDRSTR)));
    if (addrlist == nullptr) {
        HlpPrintf("\n\tERROR: Unable to allocate memory for ADDR List");
        return EC_NO_MEMORY;
    }

    char str[LST_LINE_LIMIT + 1];
    char wtok[LST_LINE_LIMIT + 1];
    for (int lines = 0;; ++lines) {
        if (HlpFgets(str, LST_LINE_LIMIT, fp_lst) == nullptr) {
            if (lines == 0) {
                HlpPrintf("\n\tERROR: Unable to read SNAPREC.LST file");
                ec = EC_LST_READ;
            }
            return ec;
        }
        int spos = 0;
        int length = 0;
        while ((length = getwrdtoken(str, wtok, &spos)) != 0) {
            BINADDR key;
            char* s = wtok;
            // A text over 12 characters does not fit the log's 13-byte
            // address field with its terminator: refused like a bad address.
            if (length >= ADDR_TEXT_SIZE || HlpAddressParse(&s, &key) != -1) {
                ec = EC_BAD_ADDRESS;
                HlpPrintf("\n\tERROR: Invalid Velmor Address - %s", wtok);
            }
            if (ec != EC_OK) {
                continue;
            }
            if (nkeys == asize) {
                const ERRCODE grown = grow_lists(asize);
                if (grown != EC_OK) {
                    return grown;
                }
            }
            keylist[nkeys] = {static_cast<USHORT>(key.section), static_cast<WORD>(key.file),
                              static_cast<WORD>(key.element), static_cast<WORD>(key.word)};
            // The text is copied by the length checked above, whatever the
            // host's parser did to the word.
            addrlist[nkeys] = ADDRSTR{};
            std::memcpy(addrlist[nkeys].astr, wtok, static_cast<size_t>(length));
            ++nkeys;
        }
    }
}

// ---- Log file ---------------------------------------------------------------
namespace {

constexpr int32_t SEEK_ORIGIN_START = 0;
constexpr int32_t SEEK_ORIGIN_CURRENT = 1;
constexpr int32_t SEEK_ORIGIN_END = 2;

// Set when a record write fell short: the file may then hold part of that
// record past LogFileSize, so the next record is written at LogFileSize to
// keep every record on the grid of whole records. Cleared by every open.
BOOL RecordTorn = FALSE;

// What was written counts only once it is in the file, not in the host's
// stream buffer, where a full device would lose it unseen: a seek of 0 from
// where the stream stands makes the host write its buffer out and tells
// whether that worked. The stream stays where the write left it, the file's
// real end, even when another program made the file longer than the size
// found before the open: the next record follows this one and never
// overwrites it. Used for a new log's header and texts and for each record.
bool written_out() {
    return HlpFseek(fp_log, 0, SEEK_ORIGIN_CURRENT) == 0;
}

enum class Verdict { Accept, Replace, Unreadable };

// Examines the header just read into the header buffer and the address texts
// that follow it against the list. `size` is the file's size.
Verdict examine_log(uint32_t size) {
    if (std::strncmp(lhp->fstats.type, LOG_IDENTITY, sizeof LOG_IDENTITY) != 0 ||
        lhp->fstats.version != LOG_VERSION || lhp->nitems != nkeys || lhp->type != LOG_TYPE) {
        return Verdict::Replace;
    }
    // A file that ends inside its address block was cut short while it was
    // being created: it holds no records and is made anew.
    if (size < static_cast<uint32_t>(log_prefix_size(nkeys))) {
        return Verdict::Replace;
    }
    for (int32_t i = 0; i < nkeys; ++i) {
        char addrstr[ADDR_TEXT_SIZE];
        if (HlpFread(addrstr, 1, ADDR_TEXT_SIZE, fp_log) != ADDR_TEXT_SIZE) {
            return Verdict::Unreadable; // the bytes are there: a read error
        }
        if (std::strncmp(addrlist[i].astr, addrstr, ADDR_TEXT_SIZE) != 0) {
            return Verdict::Replace;
        }
    }
    return Verdict::Accept;
}

// Positions an accepted log where the next record goes and sets LogFileSize;
// prints the size line when FirstCall. A record written only in part at the
// end is overwritten by the next one, so that every record stays on the grid
// of whole records. Returns EC_OK or EC_LOG_SEEK.
ERRCODE position_log(uint32_t size, BOOL FirstCall) {
    const int32_t prefix = log_prefix_size(nkeys);
    const int32_t reclen = record_size(nkeys);
    const auto whole =
        static_cast<int32_t>(static_cast<uint32_t>(prefix) +
                             (size - static_cast<uint32_t>(prefix)) /
                                 static_cast<uint32_t>(reclen) * static_cast<uint32_t>(reclen));
    const int32_t moved = static_cast<uint32_t>(whole) == size
                              ? HlpFseek(fp_log, 0, SEEK_ORIGIN_END)
                              : HlpFseek(fp_log, whole, SEEK_ORIGIN_START);
    LogFileSize = whole;
    if (FirstCall) {
        HlpPrintf("\n%s: Log File Size is %ld bytes", DriverName, static_cast<long>(LogFileSize));
    }
    return moved != 0 ? EC_LOG_SEEK : EC_OK;
}

// Makes FnLogFile a new log for the list: header and address texts, written
// out. Prints the creation line first when FirstCall. Returns EC_OK,
// EC_LOG_CREATE or EC_LOG_WRITE.
ERRCODE CreateLogFile(BOOL FirstCall) {
    if (FirstCall) {
        HlpPrintf("\n%s: Creating New Log File...", DriverName);
    }
    fp_log = HlpFopen(FnLogFile, "w+b");
    if (fp_log == nullptr) {
        return EC_LOG_CREATE;
    }
    *lhp = LOGHEAD{};
    std::memcpy(lhp->fstats.type, LOG_IDENTITY, sizeof LOG_IDENTITY);
    lhp->fstats.version = LOG_VERSION;
    lhp->nitems = nkeys;
    lhp->ctime = timeofday();
    lhp->type = LOG_TYPE;
    std::memcpy(lhp->datetime, LOG_DATETIME, sizeof LOG_DATETIME);

    bool written = HlpFwrite(lhp, LOG_HEADER_SIZE, 1, fp_log) == 1;
    for (int32_t i = 0; written && i < nkeys; ++i) {
        written = HlpFwrite(&addrlist[i], ADDR_TEXT_SIZE, 1, fp_log) == 1;
    }
    if (!written || !written_out()) {
        return EC_LOG_WRITE;
    }
    LogFileSize = log_prefix_size(nkeys);
    return EC_OK;
}

// Opens FnLogFile for appending when its header and address texts match the
// list, or creates it anew (a missing, empty or rejected file). Returns EC_OK
// with fp_log open, or an error with fp_log as the failing step left it,
// for OpenLogFile to close.
ERRCODE OpenOrCreateLog(BOOL FirstCall) {
    _finddata_t fs;
    fs.size = 0;
    const intptr_t found = _findfirst(FnLogFile, &fs);
    if (found != -1) {
        _findclose(found);
    }
    RecordTorn = FALSE;

    if (fs.size != 0) {
        // A log of 2 GiB or more cannot be counted in LogFileSize: it is kept
        // as it is and reported like a file that cannot be opened for update.
        if (fs.size > static_cast<uint32_t>(LOG_SIZE_LIMIT)) {
            return EC_LOG_OPEN;
        }
        fp_log = HlpFopen(FnLogFile, "r+b");
        if (fp_log == nullptr) {
            return EC_LOG_OPEN;
        }
        if (HlpFread(lhp, LOG_HEADER_SIZE, 1, fp_log) != 1) {
            return EC_LOG_HEADER;
        }
        switch (examine_log(fs.size)) {
        case Verdict::Accept:
            return position_log(fs.size, FirstCall);
        case Verdict::Unreadable:
            return EC_LOG_HEADER;
        case Verdict::Replace:
            close_stream(fp_log); // made anew below
            break;
        }
    }
    return CreateLogFile(FirstCall);
}

} // namespace

ERRCODE OpenLogFile(BOOL FirstCall) {
    const ERRCODE ec = OpenOrCreateLog(FirstCall);
    if (ec != EC_OK) {
        close_stream(fp_log); // an error leaves no log open
    }
    return ec;
}

ULONG getdiskfreespace(int32_t drive) {
    _diskfree_t ds{};
    _getdiskfree(static_cast<unsigned>(drive), &ds);
    // Formed wide and clamped, so that a drive with 4 GiB or more free never
    // reads as nearly full.
    constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    const uint64_t sectors = static_cast<uint64_t>(ds.avail_clusters) * ds.sectors_per_cluster;
    if (ds.bytes_per_sector != 0 && sectors > limit / ds.bytes_per_sector) {
        return static_cast<ULONG>(limit);
    }
    return static_cast<ULONG>(sectors * ds.bytes_per_sector);
}

// ---- Instructions -----------------------------------------------------------
namespace {

constexpr int32_t FLOAT_SECTION = SFT_FLOAT;

// Stores the low 16 bits of `value` through a parameter cell.
void store_word(TLIPARAM& cell, uint32_t value) {
    *cell.ptr.wptr = static_cast<SSHORT>(static_cast<uint16_t>(value));
}

// Whether a status of LogRecord means that it appended a record.
bool record_written(ERRCODE status) {
    return status == EC_OK || status == EC_NO_VALUE;
}

// The work of a true SNAPREC: reopens a closed log, builds one record in
// wbuf and appends it. Returns EC_OK or EC_NO_VALUE when the record was
// appended (LogFileSize and DiskFreeSpace count it), else EC_NOT_INITIALIZED,
// EC_DISK_FULL, EC_LOG_WRITE or the reopen's error.
ERRCODE LogRecord() {
    if (InitOK == FALSE) {
        return EC_NOT_INITIALIZED;
    }
    if (fp_log == nullptr) {
        const ERRCODE ec = OpenLogFile(FALSE);
        if (ec != EC_OK) {
            return ec;
        }
        DiskFreeSpace = static_cast<int32_t>(getdiskfreespace(0));
    }
    if (DiskFreeSpace <= DISK_RESERVE) {
        return EC_DISK_FULL;
    }
    const int32_t n = lhp->nitems;
    const int32_t reclen = record_size(n);
    if (LogFileSize > LOG_SIZE_LIMIT - reclen) {
        return EC_LOG_WRITE;
    }
    if (RecordTorn != FALSE) {
        if (HlpFseek(fp_log, LogFileSize, SEEK_ORIGIN_START) != 0) {
            return EC_LOG_WRITE;
        }
        RecordTorn = FALSE;
    }

    ERRCODE status = EC_OK;
    wbuf[0] = static_cast<int32_t>(timeofday());
    for (int32_t i = 0; i < n; ++i) {
        const VLMRKEY& key = keylist[i];
        const void* value = HlpDtWordPtr(key.file, key.elem, key.word);
        if (value == nullptr) {
            wbuf[i + 1] = 0;
            status = EC_NO_VALUE;
        } else if (key.section == FLOAT_SECTION) {
            std::memcpy(&wbuf[i + 1], value, sizeof(float)); // the float's bit pattern
        } else {
            uint16_t word = 0;
            std::memcpy(&word, value, sizeof word);
            wbuf[i + 1] = word;
        }
    }

    const auto count = static_cast<uint32_t>(record_words(n));
    if (HlpFwrite(wbuf, RECORD_WORD_SIZE, count, fp_log) != count || !written_out()) {
        RecordTorn = TRUE;
        return EC_LOG_WRITE;
    }
    LogFileSize += reclen;
    DiskFreeSpace -= reclen;
    return status;
}

} // namespace

BOOL snaprec(int32_t rungState, int32_t, TLIPARAM* params) {
    ERRCODE status = EC_OK;
    if (rungState != 0) {
        status = LogRecord();
        if (record_written(status)) {
            store_word(params[1], static_cast<uint32_t>(LogFileSize / 1024));
        }
    }
    store_word(params[0], status); // last: one word for both holds the status
    return TRUE;
}

BOOL logclose(int32_t rungState, int32_t, TLIPARAM* params) {
    if (rungState != 0) {
        close_stream(fp_log);
    }
    store_word(params[0], EC_OK);
    return TRUE;
}

// The module's function_table, exported as _FUNCTION_TABLE.
extern "C" TLM_EXPORT const FUNCDEF FUNCTION_TABLE[3] = {
    {"SNAPREC", "LOG DATA TO DISK", snaprec, 0, 0, 2, {{"ErrCode:", 6, 1}, {"FileSiz:", 6, 1}}},
    {"LOGCLOSE", "CLOSE LOG DATA FILE", logclose, 0, 0, 1, {{"ErrCode:", 6, 1}}},
    {},
};
