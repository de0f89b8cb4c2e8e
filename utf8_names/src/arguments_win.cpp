// The wide arguments of wmain as UTF-8 text.
#include "utf8_names/arguments.h"

#include "utf8_names/paths.h"

namespace utf8_names {

Utf8Arguments::Utf8Arguments(int argc, wchar_t** wargv) {
    for (int i = 0; i < argc; ++i) {
        texts_.push_back(utf8_of_wide(wargv[i]));
    }
    for (std::string& text : texts_) {
        pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
}

} // namespace utf8_names
