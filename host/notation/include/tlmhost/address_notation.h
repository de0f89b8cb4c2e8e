// The host's address notation: section prefixes and the parser of address
// texts. One parser for the host stand-in (which checks an address against
// its data table) and for the log reader (which has no table and reads the
// texts a log holds). Standard library only; builds on every target.
//
// Notation (upper case only; the module folds before it asks):
//
//   <prefix><file>:<element>[/<bit>]            N7:12  B3:4/15  F8:0
//   <prefix>:<element>[/<bit>]                  I:3  O:0/2  S:1   (O, I, S only:
//                                               the files O0, I1 and S2)
//   T/C/R: <prefix><file>:<element>.<member>    T4:2.ACC  T4:2.PRE  R6:1.LEN
//          [/<bit>] after .PRE .ACC .LEN .POS   T4:2.ACC/3
//          or a status bit of word 0            T4:2.DN  C5:0.OV  R6:1.FD
//
// Prefixes: O output, I input, S status, B bit, T timer, C counter,
// R control, N integer, F float, A ASCII, D BCD. File numbers 0..255 (at most
// 3 digits), elements at most 5 digits (below the file's size when a table is
// given, below kMaxElements otherwise), bits 0..15. Members: T and C have .PRE
// (word 1) and .ACC (word 2), R has .LEN (word 1) and .POS (word 2). Status
// bits, all in word 0: timer EN 15, TT 14, DN 13; counter CU 15, CD 14, DN 13,
// OV 12, UN 11, UA 10; control EN 15, EU 14, DN 13, EM 12, ER 11, UL 10, IN 9,
// FD 8. A float has no bits and no members; the other sections have no members.
//
// A parsed address fills BINADDR: reserved 0, section, file, element, word
// (0 for a bare element) and bit (-1 when the address names no bit).
#pragma once

#include "tlmaddr.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tlmhost {

// Highest file number, and the most elements a file may have (element
// numbers travel through 16-bit fields of the module).
inline constexpr uint32_t kMaxFileNumber = 255;
inline constexpr uint32_t kMaxElements = 65536;

// The one-letter prefix of a section, or '\0' for a section without one.
char section_prefix(DT_T section);
// The section of a prefix letter; false when the letter names none.
bool section_of_prefix(char prefix, DT_T& section);
// "integer", "float", "timer", ... ; "section 13" for the unnamed ones.
std::string section_name(DT_T section);

// A data table's files as the parser sees them: given a file number, stores
// its section and element count and returns true, or returns false when the
// table has no such file.
using FileLookup = std::function<bool(uint32_t file, DT_T& section, uint32_t& elements)>;

// The text with the letters a to z in upper case and every other byte as it
// is: the fold the module gives a list word before it asks the parser, and
// the one every comparison of address texts or tag names that ignores case
// uses. Never fails but for memory.
std::string fold_upper(std::string_view text);

// Parses an address text (see the header comment); the whole text must be the
// address. With a table, the file must exist, hold the prefix's section and
// have the element; without one (an empty lookup) any file of the prefix's
// section is taken. Returns true and fills `out` for an address; returns
// false, leaves `out` untouched and stores the reason in *why (when given)
// for any other text.
bool parse_address(std::string_view text, BINADDR& out, std::string* why = nullptr,
                   const FileLookup& table = {});

} // namespace tlmhost
