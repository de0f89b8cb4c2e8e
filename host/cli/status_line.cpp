// The texts of `tlmhost run`'s live status line and closing summary, and the
// line redrawn in place on a terminal.
#include "status_line.h"

namespace tlmhost::cli {

// Turns scan statistics into text, for the live line and for the closing summary, and redraws the
// live line over itself. Values not yet seen show as "-". draw() remembers the length of its text
// for the next draw() and for finish(), which uses it to tell whether a line is open.
std::string status_text(const ScanStats& stats) {
    std::string text = "scans " + std::to_string(stats.scans) + "  records " +
                       std::to_string(stats.records) + "  ErrCode: ";
    text += stats.have_errcode ? std::to_string(stats.last_errcode) : "-";
    text += "  FileSiz: ";
    text += stats.have_filesiz ? std::to_string(stats.last_filesiz) + " KB" : "-";
    return text;
}

std::string summary_text(const ScanStats& stats) {
    std::string text = "scans: " + std::to_string(stats.scans) + "\n";
    text += "records written: " + std::to_string(stats.records) + "\n";
    text += "errors seen:";
    if (stats.errors.empty()) {
        text += " none";
    }
    bool first = true;
    // Codes 5 with 1 call and 20 with 3 calls give " 5 in 1 call, 20 in 3 calls".
    for (const auto& [code, calls] : stats.errors) {
        text += first ? " " : ", ";
        text += std::to_string(code) + " in " + std::to_string(calls) +
                (calls == 1 ? " call" : " calls");
        first = false;
    }
    return text + "\n";
}

void StatusLine::draw(const ScanStats& stats) {
    if (out_ == nullptr) {
        return;
    }
    std::string text = status_text(stats);
    const size_t width = text.size();
    // The carriage return erases nothing: after 50 characters, a text of 47 needs 3 spaces to
    // cover the old tail.
    if (width < width_) {
        text.append(width_ - width, ' ');
    }
    // The length without padding, as the spaces need no covering next time.
    width_ = width;
    std::fputc('\r', out_);
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

void StatusLine::finish() {
    if (out_ != nullptr && width_ > 0) {
        std::fputc('\n', out_);
        std::fflush(out_);
        width_ = 0;
    }
}

} // namespace tlmhost::cli
