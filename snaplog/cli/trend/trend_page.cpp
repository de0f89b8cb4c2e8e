// The trend page from its template: each @NAME@ of the template is replaced
// by its part; the parts themselves are not searched.
#include "trend/trend_page.h"

#include "trend/trend_assets.h"

namespace snaplog::cli {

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

namespace {

// Hands `each` the page's text in order, piece by piece: the template's text
// between its @NAME@s and each part in its place.
template <typename Each>
void page_pieces(std::string_view title, std::string_view data_json, const Each& each) {
    // Escaped copies live until the walk ends, since the callback is handed views into them, not
    // copies.
    const std::string escaped_title = html_escape(title);
    const std::string licence = html_escape(assets::uplot_licence);
    const std::string version = html_escape(assets::uplot_version);
    const auto part = [&](std::string_view name) {
        if (name == "TITLE")
            return each(escaped_title), true;
        if (name == "STYLE")
            return each(assets::uplot_css), each("\n"), each(assets::trend_css), true;
        if (name == "DATA")
            return each(data_json), true;
        if (name == "UPLOT_SCRIPT")
            return each(assets::uplot_js), true;
        if (name == "UPLOT_VERSION")
            return each(version), true;
        if (name == "UPLOT_LICENCE")
            return each(licence), true;
        if (name == "SCRIPT")
            return each(assets::trend_js), true;
        return false;
    };
    const std::string_view t = assets::page_html;
    std::size_t at = 0;
    while (at < t.size()) {
        // A name needs both its @ signs; with one or none left, the rest of the template goes out
        // as plain text.
        const std::size_t open = t.find('@', at);
        const std::size_t close = open == t.npos ? t.npos : t.find('@', open + 1);
        if (close == t.npos) {
            each(t.substr(at));
            break;
        }
        each(t.substr(at, open - at));
        if (!part(t.substr(open + 1, close - open - 1))) {
            // Not a part's name: the first @ stands for itself.
            each("@");
            // Only the first @ is consumed, as the second may open a real name: in "a@b @TITLE@"
            // the text "b " is no part, and the search from "b" still finds TITLE.
            at = open + 1;
            continue;
        }
        at = close + 1;
    }
}

} // namespace

std::string trend_page(std::string_view title, std::string_view data_json) {
    std::string out;
    // A first estimate only; a longer title still fits, since the string grows.
    out.reserve(assets::page_html.size() + assets::uplot_css.size() + assets::trend_css.size() +
                data_json.size() + assets::uplot_js.size() + assets::trend_js.size() +
                2 * assets::uplot_licence.size() + 256);
    page_pieces(title, data_json, [&out](std::string_view piece) { out += piece; });
    return out;
}

bool write_trend_page(std::FILE* to, std::string_view title, std::string_view data_json) {
    bool written = true;
    page_pieces(title, data_json, [&](std::string_view piece) {
        // After one short write the && skips all later writes, though the walk runs on. An empty
        // piece counts as written, as 0 equals 0.
        written = written && std::fwrite(piece.data(), 1, piece.size(), to) == piece.size();
    });
    return written;
}

} // namespace snaplog::cli
