// Numbers in the simulator's program files: the whole text must be the
// number. Decimal only; a real may have a fraction and an exponent.
#pragma once

#include <cstdint>
#include <string_view>

namespace tlmhost {

// A finite real ("12", "-0.5", "1e3").
bool parse_real(std::string_view text, double& out);
// A whole number 0 .. UINT64_MAX ("2000").
bool parse_count(std::string_view text, uint64_t& out);

} // namespace tlmhost
