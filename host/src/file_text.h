// A whole file read into memory, by its UTF-8 name (utf8_names/paths.h).
#pragma once

#include <string>

namespace tlmhost {

enum class FileRead { Done, CannotOpen, CannotRead };

// Reads the file `name` (UTF-8 text) whole into `text`, opened with `mode`
// ("r" for text as the host's streams read it, "rb" for its bytes). Returns
// Done, or CannotOpen when it cannot be opened, CannotRead when a read fails
// (`text` then holds what was read).
FileRead read_file_text(const std::string& name, const char* mode, std::string& text);

} // namespace tlmhost
