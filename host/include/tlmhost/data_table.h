// The host's data table: its files, their storage and typed access by address.
//
// Files are numbered 0 to 255; each file holds elements of one section
// (DT_T). The default table:
//
//   O0  64 outputs     I1  64 inputs      S2  64 status words   B3  64 bit words
//   T4  32 timers      C5  32 counters    R6  16 controls
//   N7 256 integers    F8 128 floats
//
// Storage of one element: one 16-bit word for O, I, S, B, N, A and D; one
// 4-byte float for F; three 16-bit words for T, C and R, laid out as TIMER,
// COUNTER and CONTROL (word 0 ctl, word 1 pre/len, word 2 acc/pos). All
// storage starts at zero.
//
// Addresses are texts in the host's notation (address_notation.h), checked
// against the table's files.
#pragma once

#include "tlmhost/address_notation.h"
#include "tlmusr.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tlmhost {

// Words of one element: 3 for T, C and R, 1 otherwise (F: one float).
uint32_t words_per_element(DT_T section);

class DataTable {
public:
    // The default table (see the header comment).
    DataTable();

    // Creates file `file` of `elements` elements of `section`, all zero,
    // replacing whatever file had that number. Throws std::invalid_argument
    // for a file number over 255, a section without a prefix, or more than
    // kMaxElements elements.
    void add_file(DT_T section, uint32_t file, uint32_t elements);
    // Adds files from a text such as "N10:100,F20:50,B13:16" (prefix, file
    // number, ':' and element count; commas between). An empty text adds
    // nothing. Throws std::invalid_argument with a message for a bad spec.
    void configure(std::string_view spec);
    // Removes a file; its addresses give null and are refused from then on.
    void remove_file(uint32_t file);
    // Gives a file a new element count, keeping the contents of the elements
    // that stay (new ones are zero). Throws std::invalid_argument when the
    // file does not exist or the count is over kMaxElements.
    void resize_file(uint32_t file, uint32_t elements);
    // Removes every file.
    void clear();

    bool has_file(uint32_t file) const;
    // Section and element count of an existing file (false when none).
    bool file_info(uint32_t file, DT_T& section, uint32_t& elements) const;

    // The storage of one word (or float): null when the file does not exist,
    // the element or the word is out of range. The pointer stays valid until
    // that file is added, resized or removed.
    void* word_ptr(uint32_t file, uint32_t element, uint32_t word);
    const void* word_ptr(uint32_t file, uint32_t element, uint32_t word) const;

    // Parses an address of this table (parse_address with the table's files).
    // On success fills `out` and returns true; otherwise leaves `out`
    // untouched, stores the reason in *why when given, and returns false.
    bool parse(std::string_view text, BINADDR& out, std::string* why = nullptr) const;

    // Typed access by address text, for tests and tools. Each throws
    // std::invalid_argument (with the parser's reason) for an address that is
    // refused, and for a float address given to a word accessor or the other
    // way round. A bit address reads or writes the whole word with the word
    // accessors.
    void set_word(std::string_view address, int32_t value); // stores the low 16 bits
    uint16_t get_word(std::string_view address) const;
    int16_t get_signed(std::string_view address) const;
    void set_float(std::string_view address, float value);
    float get_float(std::string_view address) const;
    void set_bit(std::string_view address, bool value); // needs a bit address
    bool get_bit(std::string_view address) const;

private:
    struct File {
        bool present = false;
        DT_T section = SFT_INTEGER;
        uint32_t elements = 0;
        std::vector<uint16_t> words; // elements * words_per_element, for non-float files
        std::vector<float> floats;   // elements, for float files
    };

    BINADDR parse_or_throw(std::string_view address) const;
    uint16_t* word_at(std::string_view address) const;

    std::array<File, kMaxFileNumber + 1> files_;
};

} // namespace tlmhost
