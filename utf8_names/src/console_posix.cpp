// A POSIX terminal shows the program's bytes in the locale's encoding, which
// is UTF-8 where names are: nothing to set.
#include "utf8_names/console.h"

namespace utf8_names {

void use_utf8_console() {}

} // namespace utf8_names
