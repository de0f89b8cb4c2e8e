// One rung holding one of a module's instructions, evaluated as the host
// evaluates it in a scan.
//
// The cells' addresses are parsed once, at construction; every scan() then
// resolves each cell's storage in the data table afresh (the table may have
// changed), fills one TLIPARAM per parameter and calls the handler with the
// rung state, the cell count and the cells:
//   ptr   the cell's storage (wptr, or fptr for a float address; for T, C, R
//         addresses the addressed word of the element)
//   val   the value held there when the scan starts (wd, or fl for a float)
//   isfloat  TRUE for a float address, FALSE otherwise
// A Rung refers to the instruction's handler inside the loaded module and to
// the data table: it must not outlive either.
#pragma once

#include "tlmhost/data_table.h"
#include "tlmhost/module.h"
#include "tlmusr.h"

#include <string>
#include <vector>

namespace tlmhost {

class Rung {
public:
    // One address text per parameter of the instruction, in table order
    // (e.g. {"N7:0", "N7:1"} for ErrCode: and FileSiz:). Throws
    // std::invalid_argument when the count differs from the instruction's
    // numargs, or an address is refused (the message names the parameter,
    // the address and the parser's reason).
    Rung(const Instruction& instruction, DataTable& table, std::vector<std::string> cells);

    // Evaluates the rung once and returns the handler's BOOL. Throws
    // std::runtime_error when a cell's storage no longer exists (its file was
    // removed or shrunk): the host does not run a rung with a missing operand.
    BOOL scan(bool rung_state);

    const Instruction& instruction() const { return *instruction_; }
    const std::vector<std::string>& cells() const { return texts_; }
    // The cells of the latest scan (as the handler saw them, after it ran).
    const std::vector<TLIPARAM>& params() const { return params_; }

private:
    struct Cell {
        uint32_t file;
        uint32_t element;
        uint32_t word;
        bool is_float;
    };

    const Instruction* instruction_;
    DataTable* table_;
    std::vector<std::string> texts_;
    std::vector<Cell> resolved_;
    std::vector<TLIPARAM> params_;
};

} // namespace tlmhost
