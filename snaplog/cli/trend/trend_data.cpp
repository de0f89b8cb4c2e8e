// The trend's data pass and its JSON.
#include "trend/trend_data.h"

#include "shared/text.h"
#include "shared/values.h"
#include "snaplog/little_endian.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

namespace snaplog::cli {

namespace {

// A cursor over records [first, end) that reads them a window of about
// 64 KiB at a time: a small log's pass then touches a little memory again
// and again rather than a buffer of the whole log (a cursor's is up to a
// mebibyte, zero-filled).
class WindowCursor {
public:
    WindowCursor(const Log& log, std::uint64_t first, std::uint64_t end)
        : log_(&log), end_(end),
          window_(std::max<std::uint64_t>(1, (std::uint64_t{64} << 10) / log.record_size())),
          cursor_(log.records(first, std::min(end, first + window_))) {}

    std::optional<RecordView> next() {
        if (auto r = cursor_.next()) {
            return r;
        }
        const std::uint64_t at = cursor_.position();
        if (at >= end_) {
            return std::nullopt;
        }
        cursor_ = log_->records(at, std::min(end_, at + window_));
        return cursor_.next();
    }

private:
    const Log* log_;
    std::uint64_t end_;
    std::uint64_t window_;
    RecordCursor cursor_;
};

// The place of each record among the consecutive records of the same time
// (a run): a cursor of its own reads ahead to the end of each run. The log's
// first and last seconds are most often logged only in part: a first run
// shorter than the next second's stands at the end of its second, as if the
// records before it were there, and a last run shorter than the second
// before it is spread over that second's count, so that both keep the pace
// of their neighbours (a live page places the second still filling so too).
class SecondRuns {
public:
    SecondRuns(const Log& log, std::uint64_t first, std::uint64_t end)
        : ahead_(log, first, end), log_end_(end >= log.record_count()) {}

    // Sets k and n of the next record in log order, whose time and number are given.
    void place(std::uint32_t time, std::uint64_t number, TrendRecord& r) {
        if (left_ > 0 && time == time_) {
            --left_;
            r.k = ++k_;
            r.n = n_;
            return;
        }
        const Run previous = run_;
        run_ = queued_ ? *queued_ : count_run(time);
        queued_.reset();
        const bool last = !pending_ && log_end_;
        std::uint32_t n = run_.n;
        std::uint32_t offset = 0;
        if (number == 0) {
            queued_ = count_run(0);
            if (queued_->n > n && queued_->time == std::uint64_t{time} + 1) {
                offset = queued_->n - n;
                n = queued_->n;
            }
        }
        if (last && previous.n > n && previous.time + 1 == time) {
            n = previous.n;
        }
        time_ = time;
        left_ = run_.n - 1;
        k_ = offset;
        n_ = n;
        r.k = k_;
        r.n = n_;
    }

private:
    struct Run {
        std::uint64_t time = UINT64_MAX;
        std::uint32_t n = 0;
    };

    // The run that the cursor ahead stands at (its first record already read
    // when `pending_`), of records of `time` (or of the pending record's).
    Run count_run(std::uint32_t time) {
        Run run;
        if (pending_) {
            time = pending_time_;
            run.n = 1;
        }
        run.time = time;
        pending_ = false;
        while (const auto next = ahead_.next()) {
            if (next->time() != time) {
                pending_ = true;
                pending_time_ = next->time();
                break;
            }
            if (run.n < std::numeric_limits<std::uint32_t>::max()) {
                ++run.n;
            }
        }
        run.n = std::max<std::uint32_t>(run.n, 1);
        return run;
    }

    WindowCursor ahead_;
    bool log_end_;         // the range reaches the log's last record
    bool pending_ = false; // the cursor ahead read the first record of a run
    std::uint32_t pending_time_ = 0;
    Run run_;                   // the run being placed
    std::optional<Run> queued_; // the run after it, counted already
    std::uint32_t time_ = 0;
    std::uint32_t left_ = 0; // records of the run still to place
    std::uint32_t k_ = 0;
    std::uint32_t n_ = 0;
};

} // namespace

namespace {

// Calls each(i) for every i in [0, n), spread over up to `threads` threads
// (this one among them), each taking the next i not yet taken (items may
// differ in cost: a log's float columns are often every fourth); rethrows
// the first exception once all are done.
template <typename Each> void in_parallel(std::size_t n, unsigned threads, const Each& each) {
    threads = static_cast<unsigned>(std::clamp<std::size_t>(n, 1, std::max(threads, 1u)));
    std::vector<std::exception_ptr> failed(threads);
    std::atomic<std::size_t> next{0};
    const auto run = [&](unsigned t) {
        try {
            for (std::size_t i = next++; i < n; i = next++) {
                each(i);
            }
        } catch (...) {
            failed[t] = std::current_exception();
        }
    };
    std::vector<std::thread> others;
    others.reserve(threads - 1);
    unsigned started = 1;
    try {
        for (; started < threads; ++started) {
            others.emplace_back(run, started);
        }
    } catch (const std::system_error&) {
        // Fewer threads: this one takes the rest below.
    }
    run(0);
    for (std::thread& t : others) {
        t.join();
    }
    for (unsigned t = started; t < threads; ++t) {
        run(t);
    }
    for (const std::exception_ptr& e : failed) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
}

// Threads for `work` items of some cost: at least `per_thread` each, at most
// `most`.
unsigned threads_for(std::uint64_t work, std::uint64_t per_thread, unsigned most) {
    return static_cast<unsigned>(std::clamp<std::uint64_t>(
        std::min<std::uint64_t>(std::thread::hardware_concurrency(), work / per_thread), 1, most));
}

// Workers at most, and bytes of records per worker at least, for the pass
// (each worker's buckets take points x columns x 8 bytes). A worker keeps
// its first `points` records one by one and folds them into buckets when
// there are more, and its buckets are merged at the end: it also gets at
// least twice `points` records.
constexpr unsigned max_workers = 4;
constexpr std::uint64_t bytes_per_worker = std::uint64_t{1} << 21;

// Threads at most for the values of the series and their text, which take
// little memory each.
constexpr unsigned max_text_threads = 8;

// What a column hands the sampler: a key of each value, not the value. The
// sampler only compares values and keeps some of them, and a value is a
// function of the number stored (the word, the bit, the float) that never
// falls as the number rises (never rises, for a negative scale). A float's
// value, the double of its shortest text (float_value()), costs more than
// all the rest of the pass: the sampler gets the numbers stored, and only
// what it kept becomes a value, at the end (min and max trading places for a
// negative scale). A column whose scale and offset could take a number
// stored out of the finite doubles hands over its values: the sampler skips
// values that cannot be drawn, and must skip the same ones.
class Key {
public:
    explicit Key(const ColumnView& c) : at_(4 * (c.index + 1)), bit_(c.bit) {
        double largest = 0; // of the numbers stored, in magnitude
        switch (c.kind) {
        case ValueKind::floating:
            from_ = From::float_bits;
            largest = float_value(std::numeric_limits<float>::max());
            break;
        case ValueKind::word_signed:
            from_ = From::signed_word;
            largest = 32768;
            break;
        case ValueKind::word_unsigned:
            from_ = From::unsigned_word;
            largest = 65535;
            break;
        case ValueKind::bit:
            from_ = bit_ >= 0 && bit_ < 32 ? From::bit : From::value;
            largest = 1;
            break;
        }
        if (!std::isfinite(largest * std::fabs(c.scale) + std::fabs(c.offset))) {
            from_ = From::value;
        }
        falling_ = from_ != From::value && c.scale < 0;
    }

    // The key of the column's value in `record` (its bytes as stored).
    double of(const unsigned char* record, const ColumnView& c) const noexcept {
        const std::uint32_t raw = load_le32(record + at_);
        switch (from_) {
        case From::float_bits:
            return static_cast<double>(std::bit_cast<float>(raw));
        case From::signed_word:
            return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(raw)));
        case From::unsigned_word:
            return static_cast<double>(static_cast<std::uint16_t>(raw));
        case From::bit:
            return static_cast<double>((raw >> bit_) & 1u);
        case From::value:
            break;
        }
        return c.value(raw);
    }

    // The value of a key that of() gave (NaN stays NaN).
    double value(double key, const ColumnView& c) const noexcept {
        if (std::isnan(key)) {
            return key;
        }
        std::uint32_t raw = 0;
        switch (from_) {
        case From::float_bits:
            raw = std::bit_cast<std::uint32_t>(static_cast<float>(key));
            break;
        case From::signed_word:
            raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(key));
            break;
        case From::unsigned_word:
            raw = static_cast<std::uint32_t>(key);
            break;
        case From::bit:
            raw = static_cast<std::uint32_t>(key) << bit_;
            break;
        case From::value:
            return key;
        }
        return c.value(raw);
    }

    // True when the value falls as the key rises.
    bool falling() const noexcept { return falling_; }

private:
    enum class From : std::uint8_t { value, float_bits, signed_word, unsigned_word, bit };
    From from_ = From::value;
    bool falling_ = false;
    std::size_t at_; // the number's first byte in a record
    int bit_;
};

std::vector<Key> keys_of(const std::vector<ColumnView>& columns) {
    return {columns.begin(), columns.end()};
}

// The keys the sampler kept, as values.
void keys_to_values(TrendSeries& s, const std::vector<ColumnView>& columns,
                    const std::vector<Key>& keys) {
    // A float's value takes as long as many records' pass.
    const std::uint64_t values = s.x.size() * columns.size() * (s.envelope ? 2 : 1);
    in_parallel(columns.size(), threads_for(values, 1u << 13, max_text_threads), [&](std::size_t c) {
        const auto value = [&column = columns[c], &key = keys[c]](double& v) {
            v = key.value(v, column);
        };
        std::for_each(s.min[c].begin(), s.min[c].end(), value);
        if (s.envelope) {
            std::for_each(s.max[c].begin(), s.max[c].end(), value);
            if (keys[c].falling()) {
                std::swap(s.min[c], s.max[c]);
            }
        }
    });
}

// Records [first, end) of `range` into `sampler`, and every record of them
// into `checker` when there is one.
void sample_part(const Log& log, const std::vector<ColumnView>& columns,
                 const std::vector<Key>& keys, const TrendRange& range, std::uint64_t first,
                 std::uint64_t end, TrendSampler& sampler, RecordChecker* checker) {
    std::vector<double> values(columns.size());
    WindowCursor cursor(log, first, end);
    SecondRuns runs(log, first, end);
    TrendRecord at;
    while (const auto r = cursor.next()) {
        if (checker != nullptr) {
            checker->add(*r);
        }
        const unsigned char* const bytes = r->bytes().data();
        const std::uint32_t time = load_le32(bytes);
        runs.place(time, r->index(), at);
        const std::int64_t t = time;
        if (t < range.from || t > range.to) {
            continue;
        }
        at.time = t;
        at.number = r->index();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            values[c] = keys[c].of(bytes, columns[c]);
        }
        sampler.add(at, values);
    }
}

// The first record at or after `at` that begins a run (its time differs
// from the record before it), or `end`: the parts of the pass never split
// the records of one second.
std::uint64_t run_start_from(const Log& log, std::uint64_t at, std::uint64_t end) {
    if (at == 0 || at >= end) {
        return std::min(at, end);
    }
    const std::uint32_t before = log.record(at - 1).time;
    // Most often the very next record: read ahead a little at a time.
    for (std::uint64_t window = 16; at < end; window *= 2) {
        RecordCursor cursor = log.records(at, std::min(end, at + window));
        while (const auto r = cursor.next()) {
            if (r->time() != before) {
                return r->index();
            }
        }
        at = cursor.position();
    }
    return end;
}

} // namespace

TrendSeries sample_log(const Log& log, const std::vector<ColumnView>& columns,
                       const TrendRange& range, std::size_t points, TrendAxis axis,
                       RecordChecker* checker) {
    const std::uint64_t end = std::min(range.end, log.record_count());
    std::int64_t first = range.from;
    std::int64_t last = range.to;
    if (axis == TrendAxis::record) {
        first = static_cast<std::int64_t>(range.first);
        last = static_cast<std::int64_t>(end) - 1;
    } else if (range.first < end) {
        // The span the records are expected to cover: what the range leaves of
        // the first and the last record's times.
        first = std::max<std::int64_t>(first, log.record(range.first).time);
        last = std::min<std::int64_t>(last, log.record(end - 1).time);
    }
    if (last < first) {
        last = first;
    }
    // The records in parts, one per worker (this thread one of them), each
    // sampled and checked alone and merged in log order.
    const std::uint64_t count = end > range.first ? end - range.first : 0;
    const std::uint64_t per_worker =
        std::max<std::uint64_t>(2 * points, bytes_per_worker / log.record_size());
    const unsigned workers = threads_for(count, per_worker, max_workers);
    std::vector<std::uint64_t> bounds{range.first};
    for (unsigned w = 1; w < workers; ++w) {
        bounds.push_back(
            std::max(bounds.back(), run_start_from(log, range.first + count * w / workers, end)));
    }
    bounds.push_back(std::max(bounds.back(), end));
    const std::vector<Key> keys = keys_of(columns);
    std::vector<TrendSampler> parts;
    std::vector<std::optional<RecordChecker>> checks(workers);
    for (unsigned w = 0; w < workers; ++w) {
        parts.emplace_back(axis, columns.size(), points, first, last);
        if (checker != nullptr) {
            checks[w].emplace(log);
        }
    }
    // Every record of the range is sampled, and more than `points`: the
    // parts need not keep any one by one (each worker makes its buckets).
    const bool every_time =
        range.from <= 0 && range.to >= std::numeric_limits<std::uint32_t>::max();
    const bool buckets = every_time && count > points;
    in_parallel(workers, workers, [&](std::size_t w) {
        if (buckets) {
            parts[w].bucket_from_the_start();
        }
        sample_part(log, columns, keys, range, bounds[w], bounds[w + 1], parts[w],
                    checks[w] ? &*checks[w] : nullptr);
    });
    for (const std::optional<RecordChecker>& check : checks) {
        if (check) {
            checker->merge(*check);
        }
    }
    for (unsigned w = 1; w < workers; ++w) {
        parts[0].merge(std::move(parts[w]));
    }
    TrendSeries series = parts[0].finish();
    keys_to_values(series, columns, keys);
    return series;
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

namespace {

// The longest number append_json_number() writes: "-2.2250738585072014e-308".
constexpr std::size_t json_number_size = 24;

// append_json_number() into [at, at + json_number_size); returns its end.
char* write_json_number(char* at, double v) noexcept {
    char* const end = at + json_number_size;
    if (!std::isfinite(v)) {
        return std::copy_n("null", 4, at);
    }
    if (v == std::trunc(v) && std::fabs(v) < 9.0e15) {
        return std::to_chars(at, end, static_cast<std::int64_t>(v)).ptr;
    }
    if (const auto f = static_cast<float>(v); static_cast<double>(f) == v) {
        return std::to_chars(at, end, f).ptr;
    }
    return std::to_chars(at, end, v).ptr;
}

} // namespace

void append_json_number(std::string& out, double v) {
    char buffer[json_number_size];
    out.append(buffer, write_json_number(buffer, v));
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

// `values` as a JSON array, each element written by `append_one(out, value)`.
template <typename T, typename AppendOne>
void append_array(std::string& out, const std::vector<T>& values, AppendOne append_one) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_one(out, values[i]);
    }
    out += ']';
}

template <typename Int> void append_integer(std::string& out, Int value) {
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

template <typename Int> void append_integers(std::string& out, const std::vector<Int>& values) {
    append_array(out, values, append_integer<Int>);
}

// `values` as a JSON array of numbers, a few hundred at a time through a
// buffer of this thread's.
void append_numbers(std::string& out, const std::vector<double>& values) {
    char buffer[8192];
    char* const full = buffer + sizeof buffer - json_number_size - 1;
    char* p = buffer;
    *p++ = '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            *p++ = ',';
        }
        p = write_json_number(p, values[i]);
        if (p >= full) {
            out.append(buffer, p);
            p = buffer;
        }
    }
    *p++ = ']';
    out.append(buffer, p);
}

// One array of numbers per column.
void append_columns_of_numbers(std::string& out, const std::vector<std::vector<double>>& v) {
    std::uint64_t values = 0;
    for (const std::vector<double>& column : v) {
        values += column.size();
    }
    const unsigned threads = threads_for(values, 1u << 14, max_text_threads);
    if (threads == 1) {
        append_array(out, v, append_numbers);
        return;
    }
    // Each column's array on its own, in parallel, then joined in order.
    std::vector<std::string> texts(v.size());
    in_parallel(v.size(), threads, [&](std::size_t c) {
        texts[c].reserve(2 + (json_number_size + 1) * v[c].size()); // not yet touched
        append_numbers(texts[c], v[c]);
    });
    std::size_t size = out.size() + texts.size() + 2;
    for (const std::string& t : texts) {
        size += t.size();
    }
    out.reserve(size);
    append_array(out, texts, [](std::string& o, const std::string& text) { o += text; });
}

template <typename T> void append_optional(std::string& out, const std::optional<T>& v) {
    if (v) {
        out += std::to_string(*v);
    } else {
        out += "null";
    }
}

// A position on the x axis in its shortest exact form.
void append_position(std::string& out, double x) {
    char buffer[32];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, x).ptr);
}

void append_positions(std::string& out, const std::vector<double>& values) {
    append_array(out, values, [](std::string& o, double x) { append_position(o, x); });
}

} // namespace

const char* axis_name(TrendAxis axis) noexcept {
    return axis == TrendAxis::record ? "record" : "time";
}

void append_series_json(std::string& out, const TrendSeries& s) {
    out += "{\"axis\":\"";
    out += axis_name(s.axis);
    out += "\",\"envelope\":";
    out += s.envelope ? "true" : "false";
    out += ",\"records\":" + std::to_string(s.records);
    out += ",\"origin\":" + std::to_string(s.origin);
    out += ",\"width\":";
    append_position(out, s.width);
    out += ",\"x\":";
    append_positions(out, s.x);
    out += ",\"t\":";
    append_integers(out, s.times);
    out += ",\"r\":";
    append_integers(out, s.numbers);
    out += ",\"k\":";
    append_integers(out, s.k);
    out += ",\"of\":";
    append_integers(out, s.n);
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

std::string records_json(const Log& log, const std::vector<ColumnView>& columns,
                         std::uint64_t first, std::uint64_t end,
                         const std::function<void(const RecordView&)>& each) {
    std::string json = "{\"first\":" + std::to_string(first) + ",\"t\":[";
    std::vector<std::string> values(columns.size(), "[");
    RecordCursor cursor = log.records(first, end);
    bool any = false;
    while (const auto r = cursor.next()) {
        if (each) {
            each(*r);
        }
        if (any) {
            json += ',';
        }
        json += std::to_string(r->time());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (any) {
                values[c] += ',';
            }
            append_json_number(values[c], columns[c].value(r->raw(columns[c].index)));
        }
        any = true;
    }
    json += "],\"v\":[";
    for (std::size_t c = 0; c < columns.size(); ++c) {
        json += (c > 0 ? "," : "") + values[c] + "]";
    }
    return json + "]}";
}

std::string rows_json(std::uint64_t first, const std::vector<std::uint32_t>& times,
                      const std::vector<std::vector<double>>& values) {
    std::string json = "{\"first\":" + std::to_string(first) + ",\"t\":";
    append_integers(json, times);
    json += ",\"v\":";
    append_columns_of_numbers(json, values);
    return json + "}";
}

std::string last_second_json(const Log& log, const std::vector<ColumnView>& columns,
                             std::uint64_t first, std::uint64_t end, std::size_t limit) {
    end = std::min(end, log.record_count());
    if (first >= end) {
        return {};
    }
    // One record more than the limit: the record before the second, if it fits.
    const std::uint64_t from = end - first > limit ? end - limit - 1 : first;
    std::vector<std::uint32_t> times;
    RecordCursor cursor = log.records(from, end);
    while (const auto r = cursor.next()) {
        times.push_back(r->time());
    }
    std::size_t start = times.size() - 1;
    while (start > 0 && times[start - 1] == times.back()) {
        --start;
    }
    if (start == 0 && from > first) {
        return {}; // the second began before the window
    }
    return records_json(log, columns, from + start, end);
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
    out += ",\"axis\":\"";
    out += axis_name(meta.axis);
    out += '"';
    // The readout's rounding (round_decimals()), its terms from their one
    // definition.
    out += ",\"rounding\":{\"windowDivisor\":";
    append_json_number(out, rounding_window_divisor);
    out += ",\"limit\":";
    append_json_number(out, rounding_limit);
    out += ",\"fixedBelow\":";
    append_json_number(out, max_fixed_value);
    out += ",\"powers\":[";
    for (int d = 0; d <= max_decimals; ++d) {
        if (d > 0) {
            out += ',';
        }
        append_json_number(out, power_of_ten(d));
    }
    out += "]}";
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
        out += '"';
        // A word of bits (a status, input or output word): no unit, no
        // scaling, read unsigned by the plant's rule or by its tag (not by
        // --unsigned alone). The page gives such words a pane of their own,
        // away from the counters.
        if (col.kind == ValueKind::word_unsigned && col.unit.empty() && col.unscaled() &&
            (col.tagged || !word_is_signed(col.address))) {
            out += ",\"pattern\":true";
        }
        out += ",\"decimals\":" + std::to_string(col.decimals);
        out += col.unscaled() ? "" : ",\"scaled\":true";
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
