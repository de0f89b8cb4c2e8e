// A certificate's SHA-256 fingerprint as serve prints it and collect takes
// it: "SHA256:" and 32 bytes in upper-case hex, a colon between bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace snaplog::cli {

// `size` bytes of a digest in the printed form.
std::string fingerprint_text(const unsigned char* digest, std::size_t size);

// A fingerprint as a user gives it ("SHA256:AB:CD:..", "sha256:abcd..", with
// or without colons) in the printed form, or an empty string when it is not
// "SHA256:" and 32 bytes of hex.
std::string normalised_fingerprint(std::string_view given);

} // namespace snaplog::cli
