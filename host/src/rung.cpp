// Evaluating a rung that holds one instruction of a module.
#include "tlmhost/rung.h"

#include <stdexcept>

namespace tlmhost {

// Ties one instruction to the data-table cells of its parameters and calls its handler once per
// scan. The constructor resolves each address text and throws when one is wrong; scan then fetches
// the pointers and current values and returns the handler's result. texts_, resolved_ and params_
// share one index per parameter. The instruction and the table are held by pointer, so both must
// outlive the Rung.
Rung::Rung(const Instruction& instruction, DataTable& table, std::vector<std::string> cells)
    : instruction_(&instruction), table_(&table), texts_(std::move(cells)) {
    // Checked first because the loop indexes instruction.params by cell.
    if (texts_.size() != instruction.numargs) {
        throw std::invalid_argument(instruction.name + " takes " +
                                    std::to_string(instruction.numargs) + " parameters, " +
                                    std::to_string(texts_.size()) + " cells given");
    }
    for (size_t i = 0; i < texts_.size(); ++i) {
        BINADDR a{};
        std::string why;
        if (!table.parse(texts_[i], a, &why)) {
            throw std::invalid_argument(instruction.name + " " +
                                        parameter_name(instruction.params[i]) + " " + texts_[i] +
                                        ": " + why);
        }
        resolved_.push_back({static_cast<uint32_t>(a.file), static_cast<uint32_t>(a.element),
                             static_cast<uint32_t>(a.word), a.section == SFT_FLOAT});
    }
    params_.resize(texts_.size(), TLIPARAM{});
}

BOOL Rung::scan(bool rung_state) {
    for (size_t i = 0; i < resolved_.size(); ++i) {
        const Cell& c = resolved_[i];
        // Looked up again in every scan, since a word that resolved earlier may be gone. A null
        // throws before the handler runs.
        void* p = table_->word_ptr(c.file, c.element, c.word);
        if (p == nullptr) {
            throw std::runtime_error(instruction_->name + " " +
                                     parameter_name(instruction_->params[i]) + " " + texts_[i] +
                                     ": no such data-table word any more");
        }
        TLIPARAM& param = params_[i];
        // params_ is reused between scans, so val is cleared before one of its members is set.
        param.val.hls = 0;
        if (c.is_float) {
            param.ptr.fptr = static_cast<float*>(p);
            param.val.fl = *param.ptr.fptr;
            param.isfloat = TRUE;
        } else {
            param.ptr.wptr = static_cast<SSHORT*>(p);
            param.val.wd = *param.ptr.wptr;
            param.isfloat = FALSE;
        }
    }
    return instruction_->handler(rung_state ? 1 : 0, static_cast<int32_t>(params_.size()),
                                 params_.data());
}

} // namespace tlmhost
