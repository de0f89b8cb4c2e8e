// snaplog collect's --db text on arbitrary input: telling a PostgreSQL
// target from a file and masking its password never fail, masking twice
// changes nothing more, and a password put into a URL or a connection string
// never shows in the masked text.
#include "store/pg_target.h"

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The password of a built target: the input's bytes that a plain value may
// hold (no blank, quote, backslash or the URL's delimiters).
std::string plain_value(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c > ' ' && c != '\'' && c != '\\' && c != '@' && c != '/' && c != '?' && c != '&' &&
            c != ':' && c != '#' && c != 0x7f) {
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string masked = snaplog::cli::masked_target(text);
    FUZZ_REQUIRE(masked.size() <= text.size() + 3 * (text.size() / 8 + 1),
                 "masking grew the text from %zu to %zu bytes", text.size(), masked.size());
    FUZZ_REQUIRE(snaplog::cli::masked_target(masked) == masked, "masking twice changed it");
    (void)snaplog::cli::is_postgresql_target(text);

    const std::string secret = "pw" + plain_value(text) + "pw";
    const std::string built[] = {
        "postgresql://collector:" + secret + "@historian:5432/plant",
        "postgres://historian/plant?user=c&password=" + secret + "&sslmode=require",
        "host=historian password=" + secret + " dbname=plant",
        "host=historian password = '" + secret + "' dbname=plant",
    };
    for (const std::string& target : built) {
        FUZZ_REQUIRE(snaplog::cli::is_postgresql_target(target), "a target taken for a file");
        FUZZ_REQUIRE(snaplog::cli::masked_target(target).find(secret) == std::string::npos,
                     "the password shows in %s", snaplog::cli::masked_target(target).c_str());
    }
    return 0;
}
