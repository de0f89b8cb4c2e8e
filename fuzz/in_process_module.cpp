// The fuzz targets' in-process module: the linked objects in a module session.
#include "in_process_module.h"

#include "snaprec.h"

#include <filesystem>

namespace fuzz {

InProcessModule::InProcessModule() {
    enter_work_dir();
    std::filesystem::create_directories("plc");
    begin_input();
}

void InProcessModule::begin_input() {
    session_.reset(); // the old host goes before the new one is made current
    session_ = std::make_unique<support::ModuleSession>(&_main, FUNCTION_TABLE);
}

void InProcessModule::require_nothing_held() const {
    const std::string held = session_->held();
    FUZZ_REQUIRE(held.empty(), "after deinstall: %s", held.c_str());
}

} // namespace fuzz
