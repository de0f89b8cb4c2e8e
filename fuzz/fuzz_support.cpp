// The fuzz targets' working directory: one per process, removed at exit.
#include "fuzz_support.h"

#include <optional>

namespace fuzz {

void enter_work_dir() {
    // Left in reverse order at exit: the old directory first, then the
    // directory removed.
    static std::optional<support::TempDir> dir;
    static std::optional<support::CurrentDir> entered;
    if (dir) {
        return;
    }
    dir.emplace("snaprec-fuzz");
    entered.emplace(dir->path());
}

} // namespace fuzz
