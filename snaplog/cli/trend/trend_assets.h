// The files the trend page is made of, built into snaplog (see
// cmake/embed_files.cmake): the page's template, style and script, and the
// chart library uPlot with its style sheet, version and licence.
#pragma once

#include <string_view>

namespace snaplog::cli::assets {

extern const std::string_view page_html;
extern const std::string_view trend_css;
extern const std::string_view trend_js;
extern const std::string_view uplot_js;
extern const std::string_view uplot_css;
extern const std::string_view uplot_licence;
extern const std::string_view uplot_version;

} // namespace snaplog::cli::assets
