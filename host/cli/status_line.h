// The live status of `tlmhost run` on a terminal: one line, redrawn in place
// with a carriage return.
#pragma once

#include "tlmhost/simulator.h"

#include <cstdio>
#include <string>

namespace tlmhost::cli {

// "scans 1200  records 1200  ErrCode: 0  FileSiz: 56 KB"
std::string status_text(const ScanStats& stats);

// The summary after a run, one item per line.
std::string summary_text(const ScanStats& stats);

class StatusLine {
public:
    // Draws on `out`; null draws nothing (no terminal).
    explicit StatusLine(std::FILE* out) : out_(out) {}
    // Redraws the line (padding over a longer earlier text).
    void draw(const ScanStats& stats);
    // Ends the line, if one was drawn.
    void finish();

private:
    std::FILE* out_;
    size_t width_ = 0;
};

} // namespace tlmhost::cli
