// The token that snaplog serve asks of every request when it is reachable
// from the network: kept in a file (made from random bytes when missing),
// carried as "Authorization: Bearer TOKEN"; and the cookies of a request.
#pragma once

#include "net/http_head.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace snaplog::cli {

// The token in `file` (its first line, spaces trimmed), after making the
// file with a new token of 32 random bytes in hex when it does not exist
// (`made` tells). The file is made readable by its owner alone where the
// system has such modes. Throws std::runtime_error when the file cannot be
// read or made, or holds fewer than 16 characters.
std::string load_or_make_token(const std::filesystem::path& file, bool& made);

// The token in `file` (its first line, spaces trimmed). Throws
// std::runtime_error when the file cannot be read or holds fewer than 16
// characters.
std::string read_token(const std::filesystem::path& file);

// Whether `given` equals `token`, in a time that depends only on their lengths.
bool same_token(std::string_view given, std::string_view token);

// What a request's "Authorization" carries: the TOKEN of "Bearer TOKEN", ""
// for another scheme; nullopt when the request has no Authorization.
std::optional<std::string> bearer_of(const HttpRequest& request);

// The value of the cookie `name` that a request carries; nullopt when it has none.
std::optional<std::string> cookie_of(const HttpRequest& request, std::string_view name);

// Writes `text` to `file`, which must not exist yet, readable by its owner
// alone where the system has such modes (the token, a TLS key). Throws
// std::runtime_error ("cannot be made", "cannot be written").
void write_private_file(const std::filesystem::path& file, const std::string& text);

// 32 random bytes from the system's generator, in hex. Throws
// std::runtime_error when the system gives none.
std::string random_token();

} // namespace snaplog::cli
