// snaplog serve: the trend page of one log, live. One thread follows the log
// (LogFollower, as tail -f does) and sends new records and the log's status
// to every open page as Server-Sent Events; the HTTP threads serve the page
// and the data of a time range, each from the log opened anew. Read-only: no
// request names a file. Loopback unless --bind says otherwise.
#include "commands.h"
#include "serve/listen_error.h"
#include "serve/serve_hub.h"
#include "serve/serve_request.h"
#include "shared/exit_codes.h"
#include "shared/log_follower.h"
#include "shared/log_view.h"
#include "shared/messages.h"
#include "shared/text.h"
#include "trend/trend_options.h"
#include "trend/trend_page.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#ifdef _WIN32
#include <winsock2.h>
#endif
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace snaplog::cli {

namespace {

struct ServeOptions {
    TrendOptions trend;
    int port = 8080;
    std::string bind = "127.0.0.1";
    double interval = 0.05; // seconds between looks at the log
    std::size_t max_clients = 32;
};

// Bytes of events queued for one page at most: past this it is dropped.
constexpr std::size_t max_pending_bytes = 4 * 1024 * 1024;
// Seconds an event stream's write may block before the page is dropped.
constexpr int write_timeout_seconds = 5;

std::atomic<bool> stop_requested{false};

extern "C" void request_stop(int) {
    stop_requested = true;
}

bool is_loopback(const std::string& address) {
    return address == "localhost" || address == "::1" || address.starts_with("127.");
}

// The status line's facts as JSON: {"records", "last", "state", "problems"}.
std::string status_json(std::uint64_t records, std::optional<std::uint32_t> last,
                        const std::string& state, const std::vector<Problem>& problems) {
    std::string out = "{\"records\":" + std::to_string(records) + ",\"last\":";
    out += last ? std::to_string(*last) : "null";
    out += ",\"state\":" + script_safe_json_string(to_utf8(state)) + ",\"problems\":[";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_problem_json(out, problems[i]);
    }
    return out + "]}";
}

// What the follower finds, sent to the pages: new records as "records"
// events, a log made anew or replaced as "reset", the status after each look.
class LiveSink final : public FollowSink {
public:
    LiveSink(const ServeOptions& options, const TagFile* tags, ServeHub& hub)
        : options_(options), tags_(tags), hub_(hub) {}

    void on_start(const Log& log, std::uint64_t first) override {
        checker_.emplace(log);
        RecordCursor cursor = log.records(0, first);
        while (const auto r = cursor.next()) {
            checker_->add(*r);
        }
        columns_.clear();
        try {
            const LogView view(log, options_.trend.view, tags_);
            view.report_warnings();
            columns_ = view.columns();
            state_ = "following";
        } catch (const CommandError& e) {
            state_ = e.what();
        }
        if (started_ || waited_) {
            hub_.broadcast("reset", "{}"); // pages of another log, or of none yet
        }
        started_ = true;
        update(log, first);
    }

    void on_records(const Log& log, std::uint64_t first, std::uint64_t end) override {
        if (end - first <= options_.trend.points) {
            hub_.broadcast("records",
                           records_json(log, columns_, first, end,
                                        [this](const RecordView& r) { checker_->add(r); }));
        } else {
            RecordCursor cursor = log.records(first, end);
            while (const auto r = cursor.next()) {
                checker_->add(*r);
            }
            hub_.broadcast("reset", "{}"); // too many at once: the pages load the log anew
        }
        update(log, end);
    }

    void on_note(const std::string& text) override {
        fmt::print(stderr, "snaplog: {}: {}\n", name_of(options_.trend.view.log), text);
        std::fflush(stderr);
    }

    void on_waiting(const std::string& note) override {
        on_note(note);
        waited_ = true;
        state_ = note;
        hub_.set_times_in_order(false);
        hub_.set_status(status_json(0, std::nullopt, state_, {}));
    }

    // The status after a look at a followed log.
    void update(const Log& log, std::uint64_t end) {
        std::optional<std::uint32_t> last;
        if (end > 0) {
            last = log.record(end - 1).time;
        }
        hub_.set_times_in_order(!checker_->time_went_back());
        std::string status = status_json(end, last, state_, checker_->problems(log.problems()));
        if (status != last_status_) {
            hub_.set_status(status);
            last_status_ = std::move(status);
        }
    }

private:
    const ServeOptions& options_;
    const TagFile* tags_;
    ServeHub& hub_;
    std::optional<RecordChecker> checker_;
    std::vector<ColumnView> columns_;
    std::string state_ = "starting";
    std::string last_status_;
    bool started_ = false;
    bool waited_ = false; // no log was there at some look
};

class Server {
public:
    explicit Server(const ServeOptions& options)
        : options_(options), hub_(options.max_clients, max_pending_bytes) {}

    int run() {
        tags_ = log_tags(options_.trend.view);
        configure();
        const int port =
            options_.port == 0
                ? server_.bind_to_any_port(options_.bind)
                : (server_.bind_to_port(options_.bind, options_.port) ? options_.port : -1);
        if (port < 0) {
            throw CommandError(exit_failed,
                               fmt::format("cannot listen on {} port {}: {}", options_.bind,
                                           options_.port,
                                           listen_failure_reason(options_.bind, options_.port)));
        }
        port_ = port;
        const std::string host = options_.bind.find(':') != std::string::npos
                                     ? "[" + options_.bind + "]"
                                     : options_.bind;
        fmt::print("snaplog: serving {} at http://{}:{}/ (Ctrl-C stops)\n",
                   name_of(options_.trend.view.log), host, port);
        if (!is_loopback(options_.bind)) {
            fmt::print(stderr,
                       "snaplog: warning: --bind {}: the page and the log's data are reachable "
                       "from the network, by anyone who can reach this computer on port {}\n",
                       options_.bind, port);
        }
        std::fflush(stdout);
        std::fflush(stderr);

        stop_requested = false;
        std::signal(SIGINT, request_stop);
        std::signal(SIGTERM, request_stop);
        std::thread follower([this] { follow(); });
        server_.listen_after_bind();
        stop_requested = true;
        follower.join();
        fmt::print(stderr, "snaplog: stopped\n");
        return exit_ok;
    }

private:
    // Follows the log until Ctrl-C, then ends the streams and the server.
    void follow() {
        LiveSink sink(options_, tags(), hub_);
        LogFollower follower(options_.trend.view.log);
        follower.begin(0, sink);
        const auto pause = std::chrono::duration<double>(options_.interval);
        auto next = std::chrono::steady_clock::now();
        while (!stop_requested) {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(pause);
            std::this_thread::sleep_until(next);
            try {
                follower.poll(sink);
            } catch (const std::exception& e) {
                fmt::print(stderr, "snaplog: {}: {}\n", name_of(options_.trend.view.log), e.what());
            }
        }
        hub_.close();
        server_.stop();
    }

    // The Host a request names must be this server on loopback, so that a
    // web page elsewhere cannot reach the log through a name of its own
    // that it points at 127.0.0.1.
    bool host_allowed(const httplib::Request& req) const {
        if (!is_loopback(options_.bind)) {
            return true;
        }
        std::string host = req.get_header_value("Host");
        const std::string suffix = ":" + std::to_string(port_);
        if (host.ends_with(suffix)) {
            host.resize(host.size() - suffix.size());
        }
        return host == "127.0.0.1" || host == "localhost" || host == "[::1]" ||
               host == options_.bind;
    }

    static void answer(httplib::Response& res, int status, const std::string& message) {
        res.status = status;
        res.set_content(message + "\n", "text/plain; charset=utf-8");
    }

    // The log as it is now, and its columns; nullopt with `why` set ("the
    // log cannot be read now: ...") when it cannot be read.
    std::optional<Log> open_log(std::vector<ColumnView>& columns, std::string& why) const {
        const std::string cannot = "the log cannot be read now: ";
        try {
            Log log = Log::open(options_.trend.view.log);
            if (!log.readable()) {
                why = cannot + log.problems().front().message;
                return std::nullopt;
            }
            columns = LogView(log, options_.trend.view, tags()).columns();
            return log;
        } catch (const std::exception& e) {
            why = cannot + e.what();
        }
        return std::nullopt;
    }

    // The data of a range of the log (all of it by default) as trend JSON;
    // nullopt with `why` set when the log cannot be read.
    std::optional<std::string> data_json(const DataRequest& request, std::string& why) {
        std::vector<ColumnView> columns;
        const auto log = open_log(columns, why);
        if (!log) {
            return std::nullopt;
        }
        const std::int64_t from = request.from.value_or(std::numeric_limits<std::int64_t>::min());
        const std::int64_t to = request.to.value_or(std::numeric_limits<std::int64_t>::max());
        TrendRange range;
        if (hub_.times_in_order()) {
            range = narrow_to_times(*log, from, to);
        } else {
            range.from = from;
            range.to = to;
        }
        range.first = std::max(range.first, request.first.value_or(0));
        range.end = std::min(range.end, request.last.value_or(UINT64_MAX - 1) + 1);
        const TrendSeries series = sample_log(*log, columns, range, request.points,
                                              request.axis.value_or(options_.trend.axis));
        TrendMeta meta = trend_meta(*log, options_.trend);
        meta.live = true;
        meta.from = request.from;
        meta.to = request.to;
        meta.problems = log->problems();
        std::string json = trend_json(meta, columns, series);
        if (series.envelope && series.axis == TrendAxis::time && series.width < 1) {
            // Buckets narrower than a second: the page makes those of the
            // second still filling itself, from its records.
            const std::string last =
                last_second_json(*log, columns, range.first, range.end, request.points);
            if (!last.empty()) {
                json.insert(json.size() - 1, ",\"tail\":" + last);
            }
        }
        return json;
    }

    void configure() {
        server_.new_task_queue = [this] {
            // Every open page holds one thread for its event stream; the rest
            // serve pages and data.
            return new httplib::ThreadPool(options_.max_clients + 16);
        };
        server_.set_keep_alive_timeout(2);
        server_.set_read_timeout(5, 0);
        server_.set_write_timeout(write_timeout_seconds, 0);
        server_.set_payload_max_length(0);
        server_.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                res.set_header("X-Content-Type-Options", "nosniff");
                res.set_header("Cache-Control", "no-store");
                if (!host_allowed(req)) {
                    answer(res, 403, "this server answers only to 127.0.0.1 and localhost");
                    return httplib::Server::HandlerResponse::Handled;
                }
                return httplib::Server::HandlerResponse::Unhandled;
            });
        server_.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
            if (res.status == 404) {
                answer(res, 404,
                       "no such page: " + display_text(req.path) +
                           " (this server has /, /api/data, /api/status and /api/events)");
            } else if (res.body.empty()) {
                answer(res, res.status, "the request cannot be served");
            }
        });
        server_.set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr e) {
                try {
                    std::rethrow_exception(e);
                } catch (const BadRequest& bad) {
                    answer(res, 400, bad.what());
                } catch (const std::exception& other) {
                    answer(res, 500, other.what());
                } catch (...) {
                    answer(res, 500, "internal error");
                }
            });

        server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            expect_no_params(req.params);
            DataRequest all;
            all.points = options_.trend.points;
            std::string why;
            auto json = data_json(all, why);
            if (!json) {
                // No log to show yet: a page that waits for it (the server
                // reloads it once one is there) and says why.
                TrendMeta meta;
                meta.title = meta.log_name = utf8_or_latin1(path_text(options_.trend.view.log.filename()));
                meta.live = true;
                meta.points = options_.trend.points;
                meta.problems.push_back({ProblemKind::not_a_log, Severity::fatal, why});
                json = trend_json(meta, {}, TrendSeries{});
            }
            res.set_header("Content-Security-Policy",
                           "default-src 'none'; script-src 'unsafe-inline'; style-src "
                           "'unsafe-inline'; connect-src 'self'; img-src data: blob:");
            res.set_content(trend_page(utf8_or_latin1(path_text(options_.trend.view.log.filename())), *json),
                            "text/html; charset=utf-8");
        });
        server_.Get("/api/data", [this](const httplib::Request& req, httplib::Response& res) {
            const DataRequest request = parse_data_request(req.params, options_.trend.points);
            std::string why;
            if (const auto json = data_json(request, why)) {
                res.set_content(*json, "application/json");
            } else {
                answer(res, 503, why);
            }
        });
        server_.Get("/api/status", [this](const httplib::Request& req, httplib::Response& res) {
            expect_no_params(req.params);
            res.set_content(hub_.status(), "application/json");
        });
        server_.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
            expect_no_params(req.params);
            auto client = hub_.join();
            if (!client) {
                answer(res, 503,
                       fmt::format("too many pages open (at most {})", options_.max_clients));
                return;
            }
            res.set_header("X-Accel-Buffering", "no");
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, client](std::size_t, httplib::DataSink& sink) {
                    const auto events = hub_.wait(*client, std::chrono::seconds(15));
                    if (!events) {
                        return false; // dropped, or the server stops
                    }
                    const std::string text = events->empty() ? ": still here\n\n" : *events;
                    return sink.write(text.data(), text.size());
                },
                [this, client](bool) { hub_.leave(client); });
        });
    }

    const TagFile* tags() const { return tags_ ? &*tags_ : nullptr; }

    const ServeOptions& options_;
    std::optional<TagFile> tags_;
    ServeHub hub_;
    httplib::Server server_;
    int port_ = 0;
};

} // namespace

void add_serve_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<ServeOptions>();
    CLI::App& cmd = add_log_command(
        app, command, "serve",
        "The trend page of the log, live: new records reach every open page within a "
        "second; read-only, on 127.0.0.1 unless --bind says otherwise",
        options->trend.view.log, [options] { return Server(*options).run(); });
    cmd.add_option("--port", options->port,
                   fmt::format("TCP port, from 0 to 65535 (default {}; 0: any free one, printed)",
                               options->port))
        ->type_name("PORT")
        ->check(whole_number_between(0, 65535, "a port"));
    cmd.add_option("--bind", options->bind,
                   fmt::format("Address to listen on (default {}); other than 127.0.0.1 the page "
                               "is reachable from the network",
                               options->bind))
        ->type_name("ADDRESS");
    cmd.add_option("--interval", options->interval,
                   fmt::format("Seconds between looks at the log, from 0.01 to 1 (default {})",
                               options->interval))
        ->type_name("SECONDS")
        ->check(number_between(0.01, 1.0, "seconds"));
    cmd.add_option("--max-pages", options->max_clients,
                   fmt::format("Live pages open at once, at most; from 1 to 256 (default {})",
                               options->max_clients))
        ->type_name("N")
        ->check(whole_number_between(1, 256, "pages"));
    add_trend_options(cmd, options->trend, false);
}

} // namespace snaplog::cli
