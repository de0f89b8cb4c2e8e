// The scan simulator's program file: a ladder program in lines of text.
//
// One statement per line; words are separated by blanks or tabs; '#' starts
// a comment that runs to the end of the line; blank lines are skipped.
// Keywords are lower case. Scans are numbered from 1.
//
//   file SPEC...                  more data-table files, as for --table:
//                                 N10:100 (prefix, file number, ':', element
//                                 count); a file of that number is replaced
//   set ADDRESS GENERATOR [KEY=VALUE...]
//                                 at the start of each scan, writes the
//                                 generator's value for that scan into a
//                                 word, a float or a bit (see generator.h
//                                 for const, counter, ramp, sine, walk). A
//                                 word takes the value rounded, as 16 bits;
//                                 a bit is set when the rounded value is not
//                                 0. While the address is not supplied (its
//                                 file removed or shrunk) nothing is written.
//   rung INSTRUCTION CONDITION LABEL: ADDRESS ...
//                                 a rung holding one of the module's
//                                 instructions, evaluated in every scan with
//                                 the rung state of its condition. Each of
//                                 the instruction's parameters is given once
//                                 by its label (ErrCode:, FileSiz:; upper or
//                                 lower case) and the data-table address of
//                                 its cell.
//   at SCAN remove FILE           before scan SCAN, file FILE (prefix and
//                                 number: N10) is taken out of the table
//   at SCAN shrink FILE COUNT     ... keeps only its first COUNT elements
//   at SCAN add SPEC              ... a removed file comes back (all zero)
//
// Conditions:
//   always                        true in every scan
//   every K                       true in scans K, 2K, 3K, ...
//   scans A..B                    true in scans A to B (both included);
//   scans A..                     from A on
//   bit ADDRESS                   true while that data-table bit is 1
//   notbit ADDRESS                true while it is 0
//
// One scan: the actions of that scan (in file order), then the generators
// (in file order), then the rungs (in file order).
//
// A program is read in two steps: parse_program checks the text alone;
// Simulator::prepare (simulator.h) then checks it against the module and the
// data table. Both report every error as "FILE:LINE: what is wrong".
#pragma once

#include "tlmhost/generator.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tlmhost {

enum class ConditionKind { Always, Every, Scans, Bit, NotBit };

struct Condition {
    ConditionKind kind = ConditionKind::Always;
    uint64_t every = 1;         // Every
    uint64_t first = 1;         // Scans
    uint64_t last = UINT64_MAX; // Scans
    std::string bit;            // Bit, NotBit: the bit's address
};

struct ProgramFile {
    unsigned line = 0;
    std::string spec; // "N10:100"
};

struct ProgramSet {
    unsigned line = 0;
    std::string address;
    GeneratorSpec generator;
};

struct ProgramCell {
    std::string label; // as written, with its ':'
    std::string address;
};

struct ProgramRung {
    unsigned line = 0;
    std::string instruction; // as written
    Condition condition;
    std::vector<ProgramCell> cells;
};

enum class ActionKind { Remove, Shrink, Add };

struct ProgramAction {
    unsigned line = 0;
    uint64_t scan = 0;
    ActionKind kind = ActionKind::Remove;
    char prefix = 0;       // Remove, Shrink: the section letter written
    uint32_t file = 0;     // Remove, Shrink
    uint32_t elements = 0; // Shrink
    std::string spec;      // Add: "N10:100"
};

struct Program {
    std::string name; // the file name used in messages
    std::vector<ProgramFile> files;
    std::vector<ProgramSet> sets;
    std::vector<ProgramRung> rungs;
    std::vector<ProgramAction> actions;

    // "NAME:LINE: message".
    std::string where(unsigned line, const std::string& message) const;
};

// Parses a program text; `name` is the file name for messages. Returns true
// when the text has no error; otherwise appends one message per wrong line
// to `errors`.
bool parse_program(std::string_view text, const std::string& name, Program& out,
                   std::vector<std::string>& errors);

// Reads and parses a program file ("PATH: cannot open" when it cannot be
// read).
bool load_program(const std::string& path, Program& out, std::vector<std::string>& errors);

} // namespace tlmhost
