// Data-table files, their storage and the typed accessors by address text.
#include "tlmhost/data_table.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace tlmhost {

// Stores numbered data-table files and gives typed access to their elements by address text. The
// shared state is files_: adding, resizing and removing files change it, and the parser consults
// it through file_info, so an address is checked against the files present at that moment. The
// accessors parse first, throw std::invalid_argument with the parser's reason on failure, and then
// reach the storage through word_ptr. Float files keep their values in floats and the others in
// words, so word accessors refuse float addresses and float accessors refuse the rest. Pointers
// into a file must not be kept across a resize, replacement or removal.
uint32_t words_per_element(DT_T section) {
    switch (section) {
    case SFT_TIMER:
    case SFT_COUNTER:
    case SFT_CONTROL:
        return 3;
    default:
        return 1;
    }
}

bool DataTable::parse(std::string_view text, BINADDR& out, std::string* why) const {
    // The lookup captures this and reads the live table, so file, section and element are all
    // checked and a successful parse names an element that exists.
    return parse_address(text, out, why, [this](uint32_t file, DT_T& section, uint32_t& elements) {
        return file_info(file, section, elements);
    });
}

DataTable::DataTable() {
    add_file(SFT_OUTPUT, 0, 64);
    add_file(SFT_INPUT, 1, 64);
    add_file(SFT_STATUS, 2, 64);
    add_file(SFT_BIT, 3, 64);
    add_file(SFT_TIMER, 4, 32);
    add_file(SFT_COUNTER, 5, 32);
    add_file(SFT_CONTROL, 6, 16);
    add_file(SFT_INTEGER, 7, 256);
    add_file(SFT_FLOAT, 8, 128);
}

void DataTable::add_file(DT_T section, uint32_t file, uint32_t elements) {
    if (file > kMaxFileNumber) {
        throw std::invalid_argument("file number " + std::to_string(file) +
                                    " out of range (0 to 255)");
    }
    // A section without a prefix could not be named by any address text.
    if (section_prefix(section) == '\0') {
        throw std::invalid_argument("the data table has no files of " + section_name(section));
    }
    // resize_file makes the same test, but only after the old file has been reset; testing here
    // keeps the existing file intact when the count is refused.
    if (elements > kMaxElements) {
        throw std::invalid_argument("file " + std::to_string(file) + ": " +
                                    std::to_string(elements) + " elements, at most " +
                                    std::to_string(kMaxElements));
    }
    File& f = files_[file];
    // An existing file with this number is replaced, not merged, so its old values are gone and
    // the new one starts at zero. present and section must be set before resize_file, which
    // refuses an absent file and picks the storage by section.
    f = File{};
    f.present = true;
    f.section = section;
    resize_file(file, elements);
}

// Works in two passes: the whole spec is read into items first and applied afterwards, so a
// malformed item throws with the table unchanged. An empty spec changes nothing, and files the
// spec does not name stay as they are.
void DataTable::configure(std::string_view spec) {
    struct Item {
        DT_T section;
        uint32_t file;
        uint32_t elements;
    };
    std::vector<Item> items;
    size_t pos = 0;
    while (pos < spec.size()) {
        size_t end = spec.find(',', pos);
        if (end == std::string_view::npos) {
            end = spec.size();
        }
        const std::string_view item = spec.substr(pos, end - pos);
        // Builds the exception without throwing it, so the throw stays visible where the fault is
        // found.
        const auto bad = [&](const std::string& what) {
            return std::invalid_argument("table spec \"" + std::string(item) + "\": " + what);
        };
        DT_T section{};
        if (item.empty() || !section_of_prefix(item[0], section)) {
            throw bad("expected a section prefix (O I S B T C R N F A D), a file number, ':' and "
                      "an element count, e.g. N10:100");
        }
        size_t i = 1;
        // Reads digits from i and leaves i behind them. It stops after six, so value is at most
        // 999999, and a seventh digit counts as out of range even after leading zeros. The limit
        // itself is allowed, since 65536 is a valid element count.
        const auto number = [&](uint32_t limit, const char* what) {
            const size_t start = i;
            uint64_t value = 0;
            while (i < item.size() && item[i] >= '0' && item[i] <= '9' && i - start < 6) {
                value = value * 10 + static_cast<uint64_t>(item[i] - '0');
                ++i;
            }
            if (i == start) {
                throw bad(std::string("missing ") + what);
            }
            if (value > limit || (i < item.size() && item[i] >= '0' && item[i] <= '9')) {
                throw bad(std::string(what) + " out of range (at most " + std::to_string(limit) +
                          ")");
            }
            return static_cast<uint32_t>(value);
        };
        const uint32_t file = number(kMaxFileNumber, "file number");
        if (i >= item.size() || item[i] != ':') {
            throw bad("expected ':' after the file number");
        }
        ++i;
        const uint32_t elements = number(kMaxElements, "element count");
        if (i != item.size()) {
            throw bad("unexpected characters after the element count");
        }
        items.push_back({section, file, elements});
        pos = end + 1;
        // For the last item end is the spec's size, so this holds only when a comma is the final
        // character. In "N10:100," the comma is at 7 and the size is 8; without this test the loop
        // would simply end and accept the text.
        if (end + 1 == spec.size()) {
            throw std::invalid_argument("table spec ends with a comma");
        }
    }
    // Items are applied in order, so when a file number appears twice the later item wins.
    for (const Item& item : items) {
        add_file(item.section, item.file, item.elements);
    }
}

void DataTable::remove_file(uint32_t file) {
    // A number beyond the range is ignored rather than refused, unlike in add_file.
    if (file <= kMaxFileNumber) {
        files_[file] = File{};
    }
}

void DataTable::resize_file(uint32_t file, uint32_t elements) {
    if (!has_file(file)) {
        throw std::invalid_argument("no data-table file " + std::to_string(file));
    }
    if (elements > kMaxElements) {
        throw std::invalid_argument("at most " + std::to_string(kMaxElements) + " elements");
    }
    File& f = files_[file];
    f.elements = elements;
    if (f.section == SFT_FLOAT) {
        // Elements below both the old and the new count keep their values and added ones start at
        // zero. shrink_to_fit asks for spare memory back and may move the storage even when the
        // file gets smaller.
        f.floats.resize(elements, 0.0f);
        f.floats.shrink_to_fit();
    } else {
        // The count is in elements, so 32 timers take 96 words.
        f.words.resize(size_t{elements} * words_per_element(f.section), 0);
        f.words.shrink_to_fit();
    }
}

void DataTable::clear() {
    for (uint32_t file = 0; file <= kMaxFileNumber; ++file) {
        remove_file(file);
    }
}

bool DataTable::has_file(uint32_t file) const {
    // The range test comes first because it guards the index into files_.
    return file <= kMaxFileNumber && files_[file].present;
}

bool DataTable::file_info(uint32_t file, DT_T& section, uint32_t& elements) const {
    // The outputs are written only for a present file.
    if (!has_file(file)) {
        return false;
    }
    section = files_[file].section;
    elements = files_[file].elements;
    return true;
}

const void* DataTable::word_ptr(uint32_t file, uint32_t element, uint32_t word) const {
    if (file > kMaxFileNumber) {
        return nullptr;
    }
    const File& f = files_[file];
    if (!f.present || element >= f.elements) {
        return nullptr;
    }
    const uint32_t wpe = words_per_element(f.section);
    // For files with one word per element, floats included, only word 0 passes.
    if (word >= wpe) {
        return nullptr;
    }
    if (f.section == SFT_FLOAT) {
        return &f.floats[element];
    }
    // Elements lie one after another: T4:2.ACC is element 2, word 2, so its index is 2 * 3 + 2 =
    // 8.
    return &f.words[size_t{element} * wpe + word];
}

void* DataTable::word_ptr(uint32_t file, uint32_t element, uint32_t word) {
    // std::as_const selects the const overload; without it this function would call itself without
    // end. Casting const away is valid because this overload runs on a non-const table.
    return const_cast<void*>(std::as_const(*this).word_ptr(file, element, word));
}

BINADDR DataTable::parse_or_throw(std::string_view address) const {
    BINADDR a{};
    std::string why;
    if (!parse(address, a, &why)) {
        throw std::invalid_argument("address " + std::string(address) + ": " + why);
    }
    return a;
}

// Const so that the getters and setters can share it, though the pointer allows writing. A bit in
// the address is ignored: T4:2.DN gives the whole of word 0. The parser has already checked file
// and element, and its member words fit the element, so word_ptr finds the word.
uint16_t* DataTable::word_at(std::string_view address) const {
    const BINADDR a = parse_or_throw(address);
    if (a.section == SFT_FLOAT) {
        throw std::invalid_argument("address " + std::string(address) +
                                    ": a float, not a 16-bit word");
    }
    const void* p = word_ptr(static_cast<uint32_t>(a.file), static_cast<uint32_t>(a.element),
                             static_cast<uint32_t>(a.word));
    return static_cast<uint16_t*>(const_cast<void*>(p));
}

// The value is reduced modulo 65536 without a range check: -1 is stored as 65535 and 70000 as
// 4464.
void DataTable::set_word(std::string_view address, int32_t value) {
    *word_at(address) = static_cast<uint16_t>(value);
}

uint16_t DataTable::get_word(std::string_view address) const {
    return *word_at(address);
}

int16_t DataTable::get_signed(std::string_view address) const {
    // Reads the same 16 bits as two's complement, so a stored 65535 comes back as -1.
    return static_cast<int16_t>(*word_at(address));
}

void DataTable::set_float(std::string_view address, float value) {
    const BINADDR a = parse_or_throw(address);
    // The section must be known before the cast below, because other files hold 16-bit words. A
    // float has no members, so its word is always 0.
    if (a.section != SFT_FLOAT) {
        throw std::invalid_argument("address " + std::string(address) + ": not a float");
    }
    *static_cast<float*>(
        word_ptr(static_cast<uint32_t>(a.file), static_cast<uint32_t>(a.element), 0)) = value;
}

float DataTable::get_float(std::string_view address) const {
    const BINADDR a = parse_or_throw(address);
    if (a.section != SFT_FLOAT) {
        throw std::invalid_argument("address " + std::string(address) + ": not a float");
    }
    return *static_cast<const float*>(
        word_ptr(static_cast<uint32_t>(a.file), static_cast<uint32_t>(a.element), 0));
}

void DataTable::set_bit(std::string_view address, bool value) {
    const BINADDR a = parse_or_throw(address);
    // A bare element such as N7:0 parses with bit -1, which must not reach the shift below.
    if (a.bit < 0) {
        throw std::invalid_argument("address " + std::string(address) + ": names no bit");
    }
    // Parses the address a second time to reach the word. The float refusal inside cannot occur
    // here, as the parser accepts no float address with a bit.
    uint16_t* w = word_at(address);
    // For B3:4/15 the mask is 0x8000; setting ORs it in, clearing ANDs with its complement, and
    // the other 15 bits keep their values.
    const auto mask = static_cast<uint16_t>(1u << static_cast<uint32_t>(a.bit));
    *w = static_cast<uint16_t>(value ? (*w | mask) : (*w & ~mask));
}

bool DataTable::get_bit(std::string_view address) const {
    const BINADDR a = parse_or_throw(address);
    if (a.bit < 0) {
        throw std::invalid_argument("address " + std::string(address) + ": names no bit");
    }
    // Shifting an unsigned 32-bit copy brings the wanted bit down to position 0, where the AND
    // drops the higher ones.
    return ((uint32_t{*word_at(address)} >> static_cast<uint32_t>(a.bit)) & 1u) != 0;
}

} // namespace tlmhost
