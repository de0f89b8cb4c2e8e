// File names as text: inside snaplog every name is UTF-8 text, turned into a
// path and back, and files are opened by path, through utf8_names (which
// tlmhost shares), named here as snaplog's own.
#pragma once

#include "utf8_names/paths.h"

namespace snaplog {

using utf8_names::open_file;
using utf8_names::path_from_text;
using utf8_names::path_text;

} // namespace snaplog
