// The 8-bit text that passes between the host and a module. A module keeps
// its names (its path, its command line, the files it opens through the
// host's file services) as 8-bit text of the system's ANSI code page, as a
// program of narrow strings on Windows does; inside tlmhost every name is
// UTF-8 text (utf8_names/paths.h). These convert at that boundary, on
// Windows; elsewhere a name's bytes are the same on both sides.
#pragma once

#include <optional>
#include <string>

namespace tlmhost {

// `text` (UTF-8) as the module takes it: in the ANSI code page on Windows,
// unchanged elsewhere. Nothing when a character of it has no place in that
// code page (the module could not name the file).
std::optional<std::string> module_text(const std::string& text);

// The module's 8-bit text as UTF-8. Never fails.
std::string text_of_module(const char* text);

// The 8-bit character set of module texts, for messages: "the ANSI code page
// (1252)" on Windows.
std::string module_character_set();

} // namespace tlmhost
