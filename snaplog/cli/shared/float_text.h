// The shortest round-trip text of a float, as std::to_chars(first, last, f)
// writes it (fixed or scientific, whichever is shorter, fixed on a tie),
// written with copies of fixed size only. The library's fixed form moves its
// digits with calls of the C run-time's memmove and memset for a few bytes
// each; msvcrt's are slow for such small pieces, and a float column makes
// one such call per value.
#pragma once

#include <cstddef>

namespace snaplog::cli {

// Room the text needs at its start: it is at most 15 bytes long, but up to
// this many bytes are written (and the bytes past the text's end are not kept).
inline constexpr std::size_t float_text_room = 32;

// Writes the shortest round-trip text of the finite float `f` at `p` (room for
// float_text_room bytes) and returns its end. The text is std::to_chars's, byte
// for byte. Never fails.
char* write_shortest_float(char* p, float f);

} // namespace snaplog::cli
