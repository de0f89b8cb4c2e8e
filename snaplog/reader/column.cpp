// Columns and their kinds, told from the host's address notation.
#include "snaplog/reader.h"

#include <algorithm>

namespace snaplog {

namespace {

bool is_letter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

bool is_float_address(std::string_view address) noexcept {
    // The section prefix is the run of letters before the file number.
    const auto prefix_end = std::find_if_not(address.begin(), address.end(), is_letter);
    const auto prefix = address.substr(0, static_cast<std::size_t>(prefix_end - address.begin()));
    return prefix == "F" || prefix == "f";
}

Column::Column(std::string_view address, ColumnKind kind) noexcept : kind_(kind) {
    const std::size_t n = std::min(address.size(), text_.size());
    std::copy_n(address.begin(), n, text_.begin());
    length_ = static_cast<std::uint8_t>(n);
}

} // namespace snaplog
