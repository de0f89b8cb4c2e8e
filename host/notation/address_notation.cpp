// The host's address notation: section prefixes and the address parser.
#include "tlmhost/address_notation.h"

#include <initializer_list>
#include <iterator>

namespace tlmhost {

namespace {

// Turns address texts such as T4:2.ACC into BINADDR fields, and maps sections to their prefixes
// and names and back. One section table serves the lookups in both directions, and three member
// tables give the word and bit behind a name after a dot. The parser walks the text once from left
// to right with a single index: prefix, file, element, optional member, optional bit, then a check
// that nothing is left. A failed step returns false with a reason, and the result is written only
// after the last check. Nothing is remembered between calls.
struct SectionInfo {
    DT_T section;
    char prefix;
    const char* name;
};

// The lookups scan from the top and take the first match, so a section and a prefix may each
// appear in one row only. The refusal texts in parse_address and DataTable::configure spell out
// the same eleven letters and must follow a change here.
constexpr SectionInfo kSections[] = {
    {SFT_OUTPUT, 'O', "output"},   {SFT_INPUT, 'I', "input"},     {SFT_STATUS, 'S', "status"},
    {SFT_BIT, 'B', "bit"},         {SFT_TIMER, 'T', "timer"},     {SFT_COUNTER, 'C', "counter"},
    {SFT_CONTROL, 'R', "control"}, {SFT_INTEGER, 'N', "integer"}, {SFT_FLOAT, 'F', "float"},
    {SFT_ASCII, 'A', "ASCII"},     {SFT_BCD, 'D', "BCD"},
};

// The pointer leads into the constant table and stays valid; a section without a row gives
// nullptr, which callers test before use.
const SectionInfo* info(DT_T section) {
    for (const SectionInfo& s : kSections) {
        if (s.section == section) {
            return &s;
        }
    }
    return nullptr;
}

// A row holds a word offset within the three-word element and, for a status bit, the bit in that
// word. For T4:2.DN the row gives word 0 and bit 13.
struct Member {
    const char* name;
    int32_t word;
    int32_t bit; // -1: a word member
};

constexpr Member kTimerMembers[] = {
    {"PRE", 1, -1}, {"ACC", 2, -1}, {"EN", 0, 15}, {"TT", 0, 14}, {"DN", 0, 13},
};
constexpr Member kCounterMembers[] = {
    {"PRE", 1, -1}, {"ACC", 2, -1}, {"CU", 0, 15}, {"CD", 0, 14},
    {"DN", 0, 13},  {"OV", 0, 12},  {"UN", 0, 11}, {"UA", 0, 10},
};
constexpr Member kControlMembers[] = {
    {"LEN", 1, -1}, {"POS", 2, -1}, {"EN", 0, 15}, {"EU", 0, 14}, {"DN", 0, 13},
    {"EM", 0, 12},  {"ER", 0, 11},  {"UL", 0, 10}, {"IN", 0, 9},  {"FD", 0, 8},
};

// Taking the array by reference lets N follow the table, so a new row shows up in the refusal text
// by itself. For timers the result is ".PRE .ACC .EN .TT .DN".
template <size_t N> std::string member_list(const Member (&members)[N]) {
    std::string list;
    for (const Member& m : members) {
        list += list.empty() ? "." : " .";
        list += m.name;
    }
    return list;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The run of digits at text[i...], moving i past it.
std::string_view digits(std::string_view text, size_t& i) {
    const size_t start = i;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
    }
    return text.substr(start, i - start);
}

// The value of a run of at most max_digits digits; false when longer.
bool value_of(std::string_view run, size_t max_digits, uint32_t& value) {
    // The length is tested before any arithmetic, so the sum cannot overflow: callers allow at
    // most 5 digits, hence 99999. Leading zeros count as digits, so "0007" fails a limit of 3. On
    // failure value keeps what it held.
    if (run.size() > max_digits) {
        return false;
    }
    value = 0;
    for (char c : run) {
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

std::string article(const std::string& noun) {
    const char c = noun.empty() ? 'x' : noun[0];
    // The capital A is there for "ASCII", giving "an ASCII" beside "a BCD" and "an integer".
    const bool vowel = c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'A';
    return (vowel ? "an " : "a ") + noun;
}

} // namespace

char section_prefix(DT_T section) {
    const SectionInfo* s = info(section);
    return s != nullptr ? s->prefix : '\0';
}

bool section_of_prefix(char prefix, DT_T& section) {
    // The match is exact in case, so 'n' finds nothing, and section is left alone when no row
    // matches.
    for (const SectionInfo& s : kSections) {
        if (s.prefix == prefix) {
            section = s.section;
            return true;
        }
    }
    return false;
}

std::string section_name(DT_T section) {
    const SectionInfo* s = info(section);
    return s != nullptr ? std::string(s->name)
                        : "section " + std::to_string(static_cast<int32_t>(section));
}

std::string fold_upper(std::string_view text) {
    std::string out(text);
    // Plain arithmetic on a to z keeps the result independent of the locale and leaves the bytes
    // of UTF-8 sequences intact. The length never changes, so positions in the folded text match
    // those in the original.
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool parse_address(std::string_view text, BINADDR& out, std::string* why, const FileLookup& table) {
    // Always returns false, so a refusal is a single return statement. The parts may view
    // temporary strings, because these live until that statement ends and are copied here first.
    // Clearing removes an older reason; a successful parse does not touch *why.
    const auto refuse = [why](std::initializer_list<std::string_view> parts) {
        if (why != nullptr) {
            why->clear();
            for (std::string_view part : parts) {
                why->append(part);
            }
        }
        return false;
    };

    if (text.empty()) {
        return refuse({"empty text"});
    }
    DT_T section{};
    const char prefix = text[0];
    if (!section_of_prefix(prefix, section)) {
        return refuse({"'", text.substr(0, 1),
                       "' is not a section prefix (one of O I S B T C R N F A D)"});
    }
    const std::string name = section_name(section);

    size_t i = 1;
    const std::string_view file_run = digits(text, i);
    uint32_t file = 0;
    if (file_run.empty()) {
        // The default file number is the section's own value, so this relies on these three
        // constants being equal to their file numbers.
        if (section == SFT_OUTPUT || section == SFT_INPUT || section == SFT_STATUS) {
            file = static_cast<uint32_t>(section); // O0, I1, S2
        } else {
            return refuse({"file number missing (", text.substr(0, 1), " addresses need one, e.g. ",
                           text.substr(0, 1), "7:0)"});
        }
    } else if (!value_of(file_run, 3, file) || file > kMaxFileNumber) {
        return refuse({"file number ", file_run, " out of range (0 to 255)"});
    }
    // Built from the number rather than the text, so N007 is reported as N7.
    const std::string file_text = std::string(1, prefix) + std::to_string(file);

    if (i >= text.size() || text[i] != ':') {
        return refuse({"expected ':' after ", text.substr(0, i)});
    }
    ++i;
    const std::string_view element_run = digits(text, i);
    if (element_run.empty()) {
        return refuse({"element number missing after ':'"});
    }

    uint32_t element = 0;
    // A run that is too long is only noted here, so that with a table a missing file or a wrong
    // section is reported before the element. When this is false, element is still 0 and must not
    // be trusted alone.
    const bool element_fits = value_of(element_run, 5, element);
    // An empty lookup tests as false and leads to the fixed limit below.
    if (table) {
        DT_T file_section{};
        uint32_t elements = 0;
        if (!table(file, file_section, elements)) {
            return refuse({"no file ", file_text, " in the data table"});
        }
        if (file_section != section) {
            const std::string actual =
                std::string(1, section_prefix(file_section)) + std::to_string(file);
            return refuse({"file ", std::to_string(file), " is ",
                           article(section_name(file_section)), " file (", actual, "), not ",
                           article(name), " file"});
        }
        if (!element_fits || element >= elements) {
            // An empty file needs its own text, because elements - 1 would wrap round to
            // 4294967295.
            if (elements == 0) {
                return refuse({"element ", element_run, " out of range: file ", file_text,
                               " has no elements"});
            }
            return refuse({"element ", element_run, " out of range: file ", file_text, " has ",
                           std::to_string(elements), " elements (0 to ",
                           std::to_string(elements - 1), ")"});
        }
    } else if (!element_fits || element >= kMaxElements) {
        return refuse({"element ", element_run, " out of range (0 to ",
                       std::to_string(kMaxElements - 1), ")"});
    }

    // These values stand for a bare element: N7:12 ends with word 0 and bit -1.
    int32_t word = 0;
    int32_t bit = -1;
    bool status_bit = false;
    if (i < text.size() && text[i] == '.') {
        const size_t dot = i;
        ++i;
        // Only capitals belong to the member. In T4:2.acc the run is empty, so the refusal names
        // '.' as the unknown member.
        while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z') {
            ++i;
        }
        const std::string_view member = text.substr(dot + 1, i - dot - 1);
        const Member* members = nullptr;
        size_t count = 0;
        std::string known;
        // The tables differ in length, so pointer and count must be set together.
        switch (section) {
        case SFT_TIMER:
            members = kTimerMembers;
            count = std::size(kTimerMembers);
            known = member_list(kTimerMembers);
            break;
        case SFT_COUNTER:
            members = kCounterMembers;
            count = std::size(kCounterMembers);
            known = member_list(kCounterMembers);
            break;
        case SFT_CONTROL:
            members = kControlMembers;
            count = std::size(kControlMembers);
            known = member_list(kControlMembers);
            break;
        default:
            return refuse(
                {article(name), " element has no members ('", text.substr(dot, i - dot), "')"});
        }
        const Member* found = nullptr;
        // Names are unique within a table, so running on after a match cannot change the result.
        for (size_t m = 0; m < count; ++m) {
            if (member == members[m].name) {
                found = &members[m];
            }
        }
        if (found == nullptr) {
            return refuse({"'.", member, "' is not a member of ", article(name), " (", known, ")"});
        }
        word = found->word;
        bit = found->bit;
        // Remembers that the member already chose a bit, so that T4:2.DN/1 is refused below while
        // T4:2.ACC/1 passes.
        status_bit = found->bit >= 0;
    }

    if (i < text.size() && text[i] == '/') {
        if (section == SFT_FLOAT) {
            return refuse({"a float has no bits"});
        }
        if (status_bit) {
            return refuse({"'", text.substr(0, i), "' already names a bit"});
        }
        ++i;
        const std::string_view bit_run = digits(text, i);
        if (bit_run.empty()) {
            return refuse({"bit number missing after '/'"});
        }
        uint32_t b = 0;
        // The two-digit limit also refuses /015, although its value would be in range.
        if (!value_of(bit_run, 2, b) || b > 15) {
            return refuse({"bit ", bit_run, " out of range (0 to 15)"});
        }
        // Only the bit changes; the word chosen by a member stays, so T4:2.ACC/3 gives word 2 and
        // bit 3.
        bit = static_cast<int32_t>(b);
    }

    // Catches whatever the steps above did not consume, such as a trailing space or the second
    // slash in N7:1/2/3.
    if (i != text.size()) {
        return refuse({"unexpected characters after the address: '", text.substr(i), "'"});
    }

    // No refusal can follow from here on, which is what keeps out unchanged on failure.
    out.reserved = 0;
    out.section = section;
    out.file = static_cast<int32_t>(file);
    out.element = static_cast<int32_t>(element);
    out.word = word;
    out.bit = bit;
    return true;
}

} // namespace tlmhost
