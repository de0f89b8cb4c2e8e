// The trend's data pass and its JSON.
#include "trend/trend_data.h"

#include "shared/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace snaplog::cli {

TrendSeries sample_log(const Log& log, const std::vector<ColumnView>& columns,
                       const TrendRange& range, std::size_t points, RecordChecker* checker) {
    const std::uint64_t end = std::min(range.end, log.record_count());
    std::int64_t first = range.from;
    std::int64_t last = range.to;
    if (range.first < end) {
        // The span the records are expected to cover: what the range leaves of
        // the first and the last record's times.
        first = std::max<std::int64_t>(first, log.record(range.first).time);
        last = std::min<std::int64_t>(last, log.record(end - 1).time);
    }
    if (last < first) {
        last = first;
    }
    TrendSampler sampler(columns.size(), points, first, last);
    std::vector<double> values(columns.size());
    RecordCursor cursor = log.records(range.first, end);
    while (const auto r = cursor.next()) {
        if (checker != nullptr) {
            checker->add(*r);
        }
        const std::int64_t t = r->time();
        if (t < range.from || t > range.to) {
            continue;
        }
        for (std::size_t c = 0; c < columns.size(); ++c) {
            values[c] = columns[c].value(r->raw(columns[c].index));
        }
        sampler.add(t, values);
    }
    return sampler.finish();
}

TrendRange narrow_to_times(const Log& log, std::int64_t from, std::int64_t to) {
    // The first record whose time is at least t.
    const auto first_at = [&log](std::int64_t t) {
        std::uint64_t lo = 0;
        std::uint64_t hi = log.record_count();
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (static_cast<std::int64_t>(log.record(mid).time) < t) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    TrendRange r;
    r.from = from;
    r.to = to;
    r.first = first_at(from);
    r.end = to == std::numeric_limits<std::int64_t>::max() ? log.record_count() : first_at(to + 1);
    return r;
}

void append_json_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buffer[32];
    char* end = nullptr;
    if (v == std::trunc(v) && std::fabs(v) < 9.0e15) {
        end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(v)).ptr;
    } else if (const auto f = static_cast<float>(v); static_cast<double>(f) == v) {
        end = std::to_chars(buffer, buffer + sizeof buffer, f).ptr;
    } else {
        end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    }
    out.append(buffer, end);
}

std::string script_safe_json_string(std::string_view utf8) {
    const std::string quoted = json_string(utf8);
    std::string out;
    out.reserve(quoted.size());
    for (const char c : quoted) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

void append_numbers(std::string& out, const std::vector<double>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_json_number(out, values[i]);
    }
    out += ']';
}

template <typename Int> void append_integers(std::string& out, const std::vector<Int>& values) {
    out += '[';
    char buffer[24];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, values[i]).ptr);
    }
    out += ']';
}

void append_columns_of_numbers(std::string& out, const std::vector<std::vector<double>>& v) {
    out += '[';
    for (std::size_t c = 0; c < v.size(); ++c) {
        if (c > 0) {
            out += ',';
        }
        append_numbers(out, v[c]);
    }
    out += ']';
}

template <typename T> void append_optional(std::string& out, const std::optional<T>& v) {
    if (v) {
        out += std::to_string(*v);
    } else {
        out += "null";
    }
}

} // namespace

void append_series_json(std::string& out, const TrendSeries& s) {
    out += "{\"envelope\":";
    out += s.envelope ? "true" : "false";
    out += ",\"records\":" + std::to_string(s.records);
    out += ",\"origin\":" + std::to_string(s.origin);
    out += ",\"width\":" + std::to_string(s.width);
    out += ",\"t\":";
    append_integers(out, s.times);
    if (s.envelope) {
        out += ",\"n\":";
        append_integers(out, s.counts);
        out += ",\"min\":";
        append_columns_of_numbers(out, s.min);
        out += ",\"max\":";
        append_columns_of_numbers(out, s.max);
    } else {
        out += ",\"v\":";
        append_columns_of_numbers(out, s.min);
    }
    out += '}';
}

void append_problem_json(std::string& out, const Problem& p) {
    out += "{\"severity\":\"";
    out += severity_word(p.severity);
    out += "\",\"message\":" + script_safe_json_string(to_utf8(p.message)) + "}";
}

std::string trend_json(const TrendMeta& meta, const std::vector<ColumnView>& columns,
                       const TrendSeries& series) {
    std::string out = "{\"title\":" + script_safe_json_string(meta.title);
    out += ",\"log\":{\"name\":" + script_safe_json_string(meta.log_name);
    out += ",\"records\":" + std::to_string(meta.log_records);
    out += ",\"first\":";
    append_optional(out, meta.first_time);
    out += ",\"last\":";
    append_optional(out, meta.last_time);
    out += ",\"created\":" + std::to_string(meta.created) + "}";
    out += ",\"from\":";
    append_optional(out, meta.from);
    out += ",\"to\":";
    append_optional(out, meta.to);
    out += ",\"points\":" + std::to_string(meta.points);
    out += ",\"live\":";
    out += meta.live ? "true" : "false";
    out += ",\"local\":";
    out += meta.local ? "true" : "false";
    out += ",\"problems\":[";
    for (std::size_t i = 0; i < meta.problems.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_problem_json(out, meta.problems[i]);
    }
    out += "],\"columns\":[";
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ColumnView& col = columns[c];
        if (c > 0) {
            out += ',';
        }
        out += "{\"name\":" + script_safe_json_string(col.name);
        out += ",\"address\":" + script_safe_json_string(to_utf8(col.address));
        out += ",\"unit\":" + script_safe_json_string(col.unit);
        out += ",\"kind\":\"";
        out += kind_family(col.kind);
        out += "\",\"decimals\":" + std::to_string(col.decimals);
        char offset[32]; // for the readout's rounding
        out += ",\"offset\":";
        out.append(offset, std::to_chars(offset, offset + sizeof offset, col.offset).ptr);
        out += '}';
    }
    out += "],\"series\":";
    append_series_json(out, series);
    out += '}';
    return out;
}

} // namespace snaplog::cli
