// The trend page from its template: each @NAME@ of the template is replaced
// by its part; the parts themselves are not searched.
#include "trend/trend_page.h"

#include "trend/trend_assets.h"

namespace snaplog::cli {

// Builds the page in one pass over the template, copying the text between placeholders and putting
// each part in its place. Title, licence and version are escaped as HTML first; style, scripts and
// data go in as they are, so the data must already be fit to stand in a script element, as
// trend_json makes it.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string trend_page(std::string_view title, std::string_view data_json) {
    const std::string escaped_title = html_escape(title);
    // The page's own style follows the library's, so that its rules win where both are equally
    // specific.
    const std::string style =
        std::string(assets::uplot_css) + "\n" + std::string(assets::trend_css);
    const std::string licence = html_escape(assets::uplot_licence);
    const std::string version = html_escape(assets::uplot_version);
    // Returns views into the strings above, which must live until the loop ends. An unknown name
    // gives a view with null data, which the loop tells apart from a part that is merely empty.
    const auto part = [&](std::string_view name) -> std::string_view {
        if (name == "TITLE")
            return escaped_title;
        if (name == "STYLE")
            return style;
        if (name == "DATA")
            return data_json;
        if (name == "UPLOT_SCRIPT")
            return assets::uplot_js;
        if (name == "UPLOT_VERSION")
            return version;
        if (name == "UPLOT_LICENCE")
            return licence;
        if (name == "SCRIPT")
            return assets::trend_js;
        return {};
    };
    std::string out;
    out.reserve(assets::page_html.size() + style.size() + data_json.size() +
                assets::uplot_js.size() + assets::trend_js.size() + licence.size() + 256);
    const std::string_view t = assets::page_html;
    std::size_t at = 0;
    while (at < t.size()) {
        const std::size_t open = t.find('@', at);
        const std::size_t close = open == t.npos ? t.npos : t.find('@', open + 1);
        // With fewer than two @ left no placeholder can follow, so the rest is copied unchanged.
        if (close == t.npos) {
            out += t.substr(at);
            break;
        }
        const std::string_view name = t.substr(open + 1, close - open - 1);
        const std::string_view value = part(name);
        // For "a@b @TITLE@" the first name read is "b ", which is no part: "a@" is copied and the
        // search resumes at "b", so the second @ can still open TITLE.
        if (value.data() == nullptr) {
            // Not a part's name: the first @ stands for itself.
            out += t.substr(at, open + 1 - at);
            at = open + 1;
            continue;
        }
        out += t.substr(at, open - at);
        out += value;
        // Continues in the template behind the closing @, so an @ inside the inserted value is
        // never taken for a placeholder.
        at = close + 1;
    }
    return out;
}

} // namespace snaplog::cli
