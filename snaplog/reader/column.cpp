// Columns and their kinds, told from the host's address notation.
#include "snaplog/reader.h"

#include "tlmhost/address_notation.h"

#include <algorithm>

namespace snaplog {

namespace {

// The address as the module hands it to the host's parser: letters folded
// to upper case. False when the notation does not know it.
bool parse_folded(std::string_view address, BINADDR& out) noexcept {
    try {
        return tlmhost::parse_address(tlmhost::fold_upper(address), out);
    } catch (...) { // the strings could not be allocated
        return false;
    }
}

} // namespace

bool is_float_address(std::string_view address) noexcept {
    BINADDR a{};
    return parse_folded(address, a) && a.section == SFT_FLOAT;
}

Column::Column(std::string_view address) noexcept : Column(address, ColumnKind::word, -1, false) {
    BINADDR a{};
    if (parse_folded(this->address(), a)) {
        known_ = true;
        kind_ = a.section == SFT_FLOAT ? ColumnKind::floating : ColumnKind::word;
        bit_ = static_cast<std::int8_t>(a.bit);
    }
}

Column::Column(std::string_view address, ColumnKind kind, int bit, bool known) noexcept
    : kind_(kind), bit_(static_cast<std::int8_t>(bit)), known_(known) {
    const std::size_t n = std::min(address.size(), text_.size());
    std::copy_n(address.begin(), n, text_.begin());
    length_ = static_cast<std::uint8_t>(n);
}

} // namespace snaplog
