// snaplog serve: the trend page of one log, live, and its records as a feed;
// or with --db the live trend page of a collect database's time range.
// One thread follows the log (LogFollower, as tail -f does) or polls the
// database (StoredLive) and sends new records and the status to every open
// page as Server-Sent Events;
// the HTTP server (http_server) answers the status at once, makes pages and
// data on a few workers, and runs every event stream and feed on a thread
// of its own. Read-only: no request names a file. On loopback, requests
// must name this server in Host; elsewhere every request needs the token,
// and the server speaks HTTPS only (on loopback with --tls), with a key and
// a self-signed certificate it makes beside the token file, or the plant's.
#include "commands.h"
#include "net/feed_format.h"
#include "net/http_server.h"
#include "net/tls.h"
#include "net/token.h"
#include "serve/answer_budget.h"
#include "serve/serve_data.h"
#include "serve/serve_feed.h"
#include "serve/serve_hub.h"
#include "serve/serve_live.h"
#include "serve/serve_request.h"
#include "serve/serve_stored.h"
#include "shared/exit_codes.h"
#include "shared/log_follower.h"
#include "shared/log_view.h"
#include "shared/messages.h"
#include "shared/stop_request.h"
#include "shared/text.h"
#include "store/stored_table.h"
#include "trend/trend_options.h"
#include "trend/trend_page.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

namespace snaplog::cli {

namespace {

struct ServeOptions {
    TrendOptions trend;
    int port = 8080;
    std::string bind = "127.0.0.1";
    double interval = 0.05; // seconds between looks at the log
    std::size_t max_clients = 32;
    std::size_t workers = ServerLimits{}.heavy_workers;
    std::string token_file;
    bool tls = false;
    std::string tls_dir;
    std::string tls_cert;
    std::string tls_key;
};

// The files serve makes in --tls-dir (or beside the token file).
constexpr const char* made_cert_name = "snaplog-serve.crt";
constexpr const char* made_key_name = "snaplog-serve.key";
// How long a certificate that serve makes is valid: the most that browsers
// take of a certificate trusted by hand.
constexpr int made_cert_days = 825;

// Bytes of events queued for one page at most: past this it is dropped.
constexpr std::size_t max_pending_bytes = 4 * 1024 * 1024;
// Record feeds open at once, at most.
constexpr std::size_t max_feeds = 8;
// What one large answer may hold in memory, and all of them at once.
constexpr std::size_t answer_bytes = std::size_t{128} << 20;
constexpr std::size_t answers_bytes = std::size_t{256} << 20;

// A place that a stream holds (a live page's in the hub, a feed's in the
// count), given back when the last copy of the stream is gone: when it has
// run, or when it never runs (the head alone of a HEAD request).
class StreamPlace {
public:
    explicit StreamPlace(std::function<void()> give_back) : give_back_(std::move(give_back)) {}
    ~StreamPlace() { give_back_(); }
    StreamPlace(const StreamPlace&) = delete;
    StreamPlace& operator=(const StreamPlace&) = delete;

private:
    std::function<void()> give_back_;
};

// The page's cookie of earlier versions: the token itself, under a name of
// no port, which the browser sends to every server of the host. No longer
// taken, and removed from a browser that still sends it.
constexpr const char* old_token_cookie = "snaplog_token";
constexpr const char* remove_old_cookie = "snaplog_token=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";

class Server {
public:
    explicit Server(const ServeOptions& options)
        : options_(options), hub_(options.max_clients, max_pending_bytes) {}

    int run() {
        const LogOptions& view = options_.trend.view;
        if (view.database.empty()) {
            if (!view.from.empty() || !view.to.empty()) {
                throw CommandError(exit_usage, "--from and --to choose a time range of --db; "
                                               "serve shows the whole log");
            }
            tags_ = log_tags(view);
            take_feed_tags();
            check_columns();
        } else {
            if (options_.trend.axis == TrendAxis::record) {
                throw CommandError(exit_usage, "--x record: a database's rows are numbered "
                                               "within each log; serve --db shows them on the "
                                               "time axis");
            }
            // A missing database, or one that collect did not make, ends
            // here as it does for csv --db; so does a --columns it lacks.
            std::unique_ptr<Store> store = open_stored(view);
            try {
                stored_ = std::make_unique<StoredLive>(options_.trend, std::move(store), hub_);
            } catch (const StoreError& e) {
                throw CommandError(exit_failed, e.what());
            }
        }
        Listener listener;
        try {
            listener = listen_on(options_.bind, options_.port);
        } catch (const std::exception& e) {
            throw CommandError(exit_failed, fmt::format("cannot listen on {} port {}: {}",
                                                        options_.bind, options_.port, e.what()));
        }
        loopback_ = listener.loopback;
        port_ = listener.port;
        bound_host_ = listener.numeric_host.find(':') != std::string::npos
                          ? "[" + listener.numeric_host + "]"
                          : listener.numeric_host;
        if (!loopback_ && options_.token_file.empty()) {
            close_socket(listener.fd);
            throw CommandError(exit_usage,
                               fmt::format("--bind {} is reachable from the network: give "
                                           "--token-file FILE (made with a new token if missing)",
                                           options_.bind));
        }
        if (!options_.token_file.empty()) {
            load_token(listener);
        }
        std::optional<TlsServerContext> tls;
        const bool tls_asked = options_.tls || !options_.tls_dir.empty() ||
                               !options_.tls_cert.empty() || !options_.tls_key.empty();
        if (tls_asked || (!loopback_ && tls_built())) {
            tls = load_tls(listener);
        } else if (!loopback_) {
            fmt::print(stderr, "snaplog: warning: this build of snaplog has no TLS: the token "
                               "and the data cross the network in clear\n");
        }
        secure_ = tls.has_value();
        const char* scheme = secure_ ? "https" : "http";
        fmt::print("snaplog: serving {} at {}://{}:{}/ (Ctrl-C stops)\n",
                   stored_ ? stored_->name() : name_of(options_.trend.view.log), scheme,
                   bound_host_, port_);
        if (!token_.empty()) {
            // How to open the page: the link's form, never the token itself.
            const bool wildcard = bound_host_ == "0.0.0.0" || bound_host_ == "[::]";
            fmt::print("snaplog: open {}://{}:{}/?token=TOKEN, with {}TOKEN from {}\n", scheme,
                       wildcard ? "HOST" : bound_host_, port_,
                       wildcard ? "HOST this PC's name or address and " : "",
                       options_.token_file);
        }
        if (!loopback_) {
            fmt::print(stderr,
                       "snaplog: warning: --bind {}: the page and the {}'s data are reachable "
                       "from the network on port {}, to those who hold the token\n",
                       options_.bind, stored_ ? "database" : "log", port_);
        }
        std::fflush(stdout);
        std::fflush(stderr);

#if defined(__GLIBC__)
        // Blocks of 256 KiB and more (an answer's arrays and text) straight
        // from the system and back to it once freed, so that the memory of
        // large answers is given back after them (by default the threshold
        // grows with the blocks freed, and the heap keeps them).
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
        install_stop_request(); // Ctrl-C, SIGTERM, or the service manager's stop
        std::thread follower([this] { follow(); });
        ServerLimits limits;
        limits.heavy_workers = options_.workers;
        HttpServer server(listener, [this](const HttpRequest& req) { return route(req); }, limits,
                          std::move(tls));
        bool clean = false;
        try {
            clean = server.run(stop_flag());
        } catch (...) {
            request_stop();
            follower.join();
            throw;
        }
        follower.join();
        fmt::print(stderr, "snaplog: stopped\n");
        std::fflush(stderr);
        if (!clean) {
            // A page or data still being made uses this server: end here.
            std::fflush(stdout);
            std::_Exit(exit_ok);
        }
        return exit_ok;
    }

private:
    // A --columns that the log at hand lacks is refused now, not at the
    // first request.
    void check_columns() const {
        std::optional<Log> log;
        try {
            log = Log::open(options_.trend.view.log);
        } catch (const std::exception&) {
            return; // no log yet: the follower waits for it
        }
        if (log->readable()) {
            [[maybe_unused]] const LogView view(*log, options_.trend.view, tags());
        }
    }

    void load_token(const Listener& listener) {
        bool made = false;
        try {
            token_ = load_or_make_token(options_.token_file, made);
            page_key_ = random_token();
        } catch (const std::exception& e) {
            close_socket(listener.fd);
            throw CommandError(exit_failed,
                               fmt::format("--token-file {}: {}", options_.token_file, e.what()));
        }
        fmt::print(stderr, "snaplog: the token is in {}{}\n", options_.token_file,
                   made ? " (made now)" : "");
    }

    // The certificate and key: --tls-cert and --tls-key, or those in
    // --tls-dir (else beside the token file), made there when both are
    // missing. Prints where they are and the certificate's fingerprint.
    TlsServerContext load_tls(const Listener& listener) {
        const auto fail = [&](ExitCode code, const std::string& why) {
            close_socket(listener.fd);
            return CommandError(code, why);
        };
        if (!tls_built()) {
            throw fail(exit_usage, "this build of snaplog has no TLS (--tls, --tls-dir, "
                                   "--tls-cert)");
        }
        if (options_.tls_cert.empty() != options_.tls_key.empty()) {
            throw fail(exit_usage, "--tls-cert and --tls-key go together");
        }
        if (!options_.tls_cert.empty() && !options_.tls_dir.empty()) {
            throw fail(exit_usage, "--tls-dir or --tls-cert with --tls-key, not both");
        }
        std::filesystem::path cert = path_from_text(options_.tls_cert);
        std::filesystem::path key = path_from_text(options_.tls_key);
        bool made = false;
        if (cert.empty()) {
            std::filesystem::path dir;
            if (!options_.tls_dir.empty()) {
                dir = path_from_text(options_.tls_dir);
            } else if (!options_.token_file.empty()) {
                dir = path_from_text(options_.token_file).parent_path();
                if (dir.empty()) {
                    dir = ".";
                }
            } else {
                throw fail(exit_usage, "HTTPS needs a place for its key and certificate: give "
                                       "--tls-dir DIR (made there at the first start), or "
                                       "--tls-cert FILE --tls-key FILE");
            }
            cert = dir / made_cert_name;
            key = dir / made_key_name;
            std::error_code ec;
            const bool has_cert = std::filesystem::exists(cert, ec);
            const bool has_key = std::filesystem::exists(key, ec);
            if (has_cert != has_key) {
                throw fail(exit_failed,
                           fmt::format("{}: missing while {} is there; remove both to have new "
                                       "ones made",
                                       path_text(has_cert ? key : cert),
                                       path_text(has_cert ? cert : key)));
            }
            if (!has_cert) {
                CertificateNames names = this_pc_names();
                const auto add = [](std::vector<std::string>& list, const std::string& v) {
                    if (!v.empty() && std::find(list.begin(), list.end(), v) == list.end()) {
                        list.push_back(v);
                    }
                };
                add(names.addresses, listener.numeric_host);
                if (options_.bind != listener.numeric_host && options_.bind.find(':') == std::string::npos &&
                    options_.bind.find_first_not_of("0123456789.") != std::string::npos) {
                    add(names.dns, options_.bind);
                }
                try {
                    make_self_signed(cert, key, names, made_cert_days);
                } catch (const TlsError& e) {
                    throw fail(exit_failed, e.what());
                }
                made = true;
            }
        }
        try {
            TlsServerContext context = TlsServerContext::load(cert, key);
            fmt::print(stderr,
                       "snaplog: HTTPS with the certificate {}{} (its key in {}), valid until "
                       "{}, fingerprint {}\n",
                       path_text(cert), made ? " (made now)" : "", path_text(key),
                       context.expiry(), context.fingerprint());
            return context;
        } catch (const TlsError& e) {
            throw fail(exit_failed, e.what());
        }
    }

    // Follows the log or the database until Ctrl-C, then ends the streams.
    void follow() {
        if (stored_) {
            poll_database();
            return;
        }
        LiveSink sink(options_.trend, tags(), hub_);
        LogFollower follower(options_.trend.view.log);
        follower.begin(0, sink);
        const auto pause = std::chrono::duration<double>(options_.interval);
        auto next = std::chrono::steady_clock::now();
        auto next_access = next;
        while (!stop_requested()) {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(pause);
            std::this_thread::sleep_until(next);
            try {
                follower.poll(sink);
                if (std::chrono::steady_clock::now() >= next_access) {
                    next_access += std::chrono::seconds(1);
                    sink.set_unopenable(follower.log(), follower.next(), why_unopenable());
                }
            } catch (const std::exception& e) {
                fmt::print(stderr, "snaplog: {}: {}\n", name_of(options_.trend.view.log), e.what());
            }
        }
        hub_.close();
    }

    // Looks at the database every --interval until Ctrl-C.
    void poll_database() {
        const auto pause = std::chrono::duration<double>(options_.interval);
        auto next = std::chrono::steady_clock::now();
        stored_->poll();
        while (!stop_requested()) {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(pause);
            std::this_thread::sleep_until(next);
            stored_->poll();
        }
        hub_.close();
    }

    // Why the file at the log's path cannot be opened for reading now
    // (permissions taken away), or nullopt when it can or is not there.
    std::optional<std::string> why_unopenable() const {
        std::error_code ec;
        if (!std::filesystem::exists(options_.trend.view.log, ec)) {
            return std::nullopt;
        }
        std::ifstream probe(options_.trend.view.log, std::ios::binary);
        if (probe) {
            return std::nullopt;
        }
        return std::string("permission denied");
    }

    // Whether the request's Host names this server on loopback, so that a
    // web page elsewhere cannot reach the log through a name of its own
    // that it points at 127.0.0.1 (its port, if given, must be ours). Names
    // are compared without regard to case, as host names are.
    bool host_allowed(const HttpRequest& req) const {
        std::string host = ascii_lower(req.field("host").value_or(""));
        const std::string suffix = ":" + std::to_string(port_);
        if (host.ends_with(suffix)) {
            host.resize(host.size() - suffix.size());
        }
        return host == "127.0.0.1" || host == "localhost" || host == "[::1]" ||
               host == bound_host_;
    }

    static HttpResponse with_common_headers(HttpResponse r) {
        r.headers.emplace_back("X-Content-Type-Options", "nosniff");
        r.headers.emplace_back("Cache-Control", "no-store");
        return r;
    }

    static Route answer(HttpResponse r) {
        Route route;
        route.response = with_common_headers(std::move(r));
        return route;
    }

    Route route(const HttpRequest& req) {
        if (loopback_ && !host_allowed(req)) {
            return answer(text_response(
                403, fmt::format("this server answers only to {} and localhost", bound_host_)));
        }
        auto params = decode_query(req.query);
        if (!params) {
            return answer(text_response(400, "a malformed query"));
        }
        if (!token_.empty()) {
            if (req.path == "/" && params->count("token") == 1) {
                return token_link(params->find("token")->second);
            }
            if (!authorized(req)) {
                HttpResponse r = text_response(401, "a token is needed (Authorization: Bearer)");
                r.headers.emplace_back("WWW-Authenticate", "Bearer");
                if (cookie_of(req, old_token_cookie)) {
                    r.headers.emplace_back("Set-Cookie", remove_old_cookie);
                }
                return answer(std::move(r));
            }
        }
        const std::span<const Page> all = pages();
        const auto page =
            std::find_if(all.begin(), all.end(), [&](const Page& p) { return p.path == req.path; });
        if (page == all.end()) {
            return answer(
                text_response(404, fmt::format("no such page (this server has {})", page_list())));
        }
        try {
            return (this->*page->route)(req, *params);
        } catch (const BadRequest& bad) {
            return answer(text_response(400, bad.what()));
        }
    }

    // A path this server answers, and how.
    struct Page {
        std::string_view path;
        bool log_only; // none with --db (asked for, it says why)
        Route (Server::*route)(const HttpRequest&, const QueryParams&);
    };

    // Every path, in the order a 404 names them.
    static std::span<const Page> pages() {
        static constexpr Page table[] = {
            {"/", false, &Server::route_page},
            {"/api/data", false, &Server::route_data},
            {"/api/status", false, &Server::route_status},
            {"/api/events", false, &Server::route_events},
            {"/api/feed", true, &Server::route_feed},
        };
        return table;
    }

    // The paths this server has, for people: "/, /api/data and /api/status".
    std::string page_list() const {
        std::vector<std::string_view> paths;
        for (const Page& p : pages()) {
            if (!(p.log_only && stored_)) {
                paths.push_back(p.path);
            }
        }
        std::string list;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            list += i == 0 ? "" : i + 1 == paths.size() ? " and " : ", ";
            list += paths[i];
        }
        return list;
    }

    Route route_page(const HttpRequest&, const QueryParams& params) {
        expect_no_params(params);
        return heavy([this] { return page(); });
    }

    Route route_data(const HttpRequest&, const QueryParams& params) {
        const DataRequest request = parse_data_request(params, options_.trend.points);
        if (stored_) {
            expect_time_request(request);
        }
        return heavy([this, request] { return data(request); });
    }

    Route route_status(const HttpRequest&, const QueryParams& params) {
        expect_no_params(params);
        HttpResponse r;
        r.content_type = "application/json";
        r.body = hub_.status();
        return answer(std::move(r));
    }

    Route route_events(const HttpRequest&, const QueryParams& params) {
        expect_no_params(params);
        return events();
    }

    Route route_feed(const HttpRequest& req, const QueryParams& params) {
        if (stored_) {
            return answer(text_response(
                404, fmt::format("no record feed: it gives a log's records, and this server "
                                 "shows a database (it has {})",
                                 page_list())));
        }
        return feed(req, parse_feed_request(params));
    }

    // The cookie of this server's page: browsers send a host's cookies to
    // every port of it, so its name carries the port (another serve on the
    // same PC does not take it for its own), and it holds not the token but
    // this run's page key, which opens nothing else (not another serve of the
    // same token file, nor a collector's feed) and dies with this run.
    std::string page_cookie() const { return "snaplog_token_" + std::to_string(port_); }

    // Whether a request carries the token ("Authorization: Bearer"), or
    // the page's cookie with this run's key.
    bool authorized(const HttpRequest& req) const {
        if (const auto bearer = bearer_of(req)) {
            return same_token(*bearer, token_);
        }
        const auto key = cookie_of(req, page_cookie());
        return key && same_token(*key, page_key_);
    }

    // The page's link with ?token=: the page's key goes into a cookie and
    // the browser on to "/", so that the address no longer shows the token.
    // The old cookie is taken away here, and from any request refused with it.
    Route token_link(const std::string& given) const {
        if (!same_token(given, token_)) {
            return answer(text_response(401, "the link's token is not this server's"));
        }
        HttpResponse r = text_response(303, "on to /");
        r.headers.emplace_back("Location", "/");
        r.headers.emplace_back("Set-Cookie",
                               fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict{}",
                                           page_cookie(), page_key_, secure_ ? "; Secure" : ""));
        r.headers.emplace_back("Set-Cookie", remove_old_cookie);
        return answer(std::move(r));
    }

    static Route heavy(std::function<HttpResponse()> work) {
        Route route;
        route.kind = Route::Kind::heavy;
        route.work = [work = std::move(work)] { return with_common_headers(work()); };
        return route;
    }

    // The data of a range of the log or the database as trend JSON, or why
    // there is none; `hold` keeps its share of the answers' memory. Throws
    // AnswersBusy when the answers at hand hold all of it.
    std::optional<std::string> data_json(const DataRequest& request, std::string& why,
                                         std::shared_ptr<const void>& hold) {
        // The points that fit one answer's share, reserved for this one.
        const auto admit = [this, &request, &hold](std::size_t columns) {
            const std::size_t points = budget_.points_for(request.points, columns);
            hold = budget_.reserve(points, columns);
            return points;
        };
        if (stored_) {
            return stored_data_json(options_.trend, request, admit, why);
        }
        return log_data_json(options_.trend, tags(), hub_.times_in_order(), request, admit, why);
    }

    static HttpResponse busy_response() {
        HttpResponse r = text_response(
            503, "the server is busy with other large answers; try again shortly");
        r.headers.emplace_back("Retry-After", "1");
        return r;
    }

    HttpResponse data(const DataRequest& request) {
        std::string why;
        std::shared_ptr<const void> hold;
        std::optional<std::string> json;
        try {
            json = data_json(request, why, hold);
        } catch (const AnswersBusy&) {
            return busy_response();
        }
        if (!json) {
            return text_response(503, why);
        }
        HttpResponse r;
        r.content_type = "application/json";
        r.body = std::move(*json);
        r.hold = std::move(hold);
        return r;
    }

    // What tells whether the log changed since a page was made: its size
    // and the time it was last written (the database: the rows seen).
    std::string log_stamp() const {
        if (stored_) {
            return stored_->stamp();
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size(options_.trend.view.log, ec);
        if (ec) {
            return {};
        }
        const auto written = std::filesystem::last_write_time(options_.trend.view.log, ec);
        if (ec) {
            return {};
        }
        return std::to_string(size) + "/" + std::to_string(written.time_since_epoch().count());
    }

    // The page's name: the log's file name, or the database's.
    std::string page_name() const {
        const std::filesystem::path& path =
            stored_ ? options_.trend.view.database : options_.trend.view.log;
        return utf8_or_latin1(path_text(path.filename()));
    }

    // The whole-log page, made again only when the log changed.
    HttpResponse page() {
        const std::string stamp = log_stamp();
        {
            std::lock_guard lock(page_mutex_);
            if (!stamp.empty() && stamp == page_stamp_) {
                return page_response(page_);
            }
        }
        DataRequest all;
        all.points = options_.trend.points;
        std::string why;
        std::shared_ptr<const void> hold;
        std::optional<std::string> json;
        try {
            json = data_json(all, why, hold);
        } catch (const AnswersBusy&) {
            return busy_response();
        }
        const bool cacheable = json.has_value();
        if (!json) {
            // No log to show yet: a page that waits for it (it reloads once
            // one is there) and says why.
            TrendMeta meta;
            meta.title = meta.log_name = page_name();
            meta.live = true;
            meta.points = options_.trend.points;
            meta.problems.push_back({ProblemKind::not_a_log, Severity::fatal, why});
            json = trend_json(meta, {}, TrendSeries{});
        }
        auto html = std::make_shared<const std::string>(trend_page(page_name(), *json));
        if (cacheable && stamp == log_stamp()) {
            std::lock_guard lock(page_mutex_);
            page_ = html;
            page_stamp_ = stamp;
        }
        HttpResponse r = page_response(html);
        r.hold = std::move(hold);
        return r;
    }

    static HttpResponse page_response(const std::shared_ptr<const std::string>& html) {
        HttpResponse r;
        r.content_type = "text/html; charset=utf-8";
        r.body = *html;
        r.headers.emplace_back("Content-Security-Policy",
                               "default-src 'none'; script-src 'unsafe-inline'; style-src "
                               "'unsafe-inline'; connect-src 'self'; img-src data: blob:; "
                               "frame-ancestors 'none'");
        r.headers.emplace_back("X-Frame-Options", "DENY");
        return r;
    }

    Route events() {
        auto client = hub_.join();
        if (!client) {
            return answer(text_response(
                503, fmt::format("too many pages open (at most {})", options_.max_clients)));
        }
        Route route;
        route.kind = Route::Kind::stream;
        route.response.content_type = "text/event-stream";
        route.response.headers.emplace_back("X-Accel-Buffering", "no");
        route.response = with_common_headers(std::move(route.response));
        auto place = std::make_shared<StreamPlace>([this, client] { hub_.leave(client); });
        route.stream = [this, client, place](StreamWriter& writer) {
            // Waits a second at a time, to see a page that left; a quiet
            // stream says it is still there every 15 s.
            auto last_write = std::chrono::steady_clock::now();
            for (;;) {
                const auto events = hub_.wait(*client, std::chrono::seconds(1));
                if (!events) {
                    break; // dropped, or the server stops
                }
                const auto now = std::chrono::steady_clock::now();
                if (events->empty()) {
                    if (writer.client_left()) {
                        break; // the page was closed
                    }
                    if (now - last_write < std::chrono::seconds(15)) {
                        continue;
                    }
                }
                if (!writer.write(events->empty() ? ": still here\n\n" : *events)) {
                    break; // gone, too slow, or the server stops
                }
                last_write = now;
            }
        };
        return route;
    }

    // Whether a request comes from a page of another site, as a browser
    // says it: an Origin other than this server's (the host that Host names,
    // on this port), or a Sec-Fetch-Site other than same-origin or none
    // (typed in the address bar). collect sends neither.
    bool from_another_site(const HttpRequest& req) const {
        if (const auto site = req.field("sec-fetch-site")) {
            if (*site != "same-origin" && *site != "none") {
                return true;
            }
        }
        const auto origin = req.field("origin");
        if (!origin) {
            return false;
        }
        std::string host = ascii_lower(req.field("host").value_or(""));
        const std::string suffix = ":" + std::to_string(port_);
        if (host.ends_with(suffix)) {
            host.resize(host.size() - suffix.size());
        }
        const std::string own = "http://" + host + (port_ == 80 ? "" : suffix);
        return ascii_lower(*origin) != own && !(port_ == 80 && ascii_lower(*origin) == own + ":80");
    }

    Route feed(const HttpRequest& req, std::uint64_t from) {
        if (from_another_site(req)) {
            return answer(text_response(
                403, "the record feed is for collect, not for pages of other sites"));
        }
        Route route;
        route.kind = Route::Kind::stream;
        route.response.content_type = "application/x-ndjson";
        route.response = with_common_headers(std::move(route.response));
        if (req.method == "HEAD") {
            return route; // its head alone: no feed, and no place taken from one
        }
        auto held = feeds_.take();
        if (!held) {
            return answer(text_response(
                503, fmt::format("too many record feeds open (at most {})", feeds_.max())));
        }
        auto place = std::make_shared<StreamPlace>([this, held] { feeds_.give_back(held); });
        route.stream = [this, from, held, place](StreamWriter& writer) {
            run_feed(options_.trend.view.log, from, options_.interval, writer, *held,
                     feed_tags_ ? &*feed_tags_ : nullptr);
        };
        return route;
    }

    const TagFile* tags() const { return tags_ ? &*tags_ : nullptr; }

    // The tag file the page applies, as the record feed carries it to
    // collectors; a warning, and none in the feed, when it cannot go there.
    void take_feed_tags() {
        if (!tags_) {
            return;
        }
        const LogOptions& view = options_.trend.view;
        const std::filesystem::path file =
            view.tags.empty() ? default_tag_path(view.log) : path_from_text(view.tags);
        FeedTags tags = feed_tags(*tags_, path_text(file.filename()));
        if (const std::string why = feed_tags_fault(tags); !why.empty()) {
            fmt::print(stderr, "snaplog: warning: {}: {}: the record feed carries no tags, and "
                               "collectors store the columns under their addresses\n",
                       tags_->name, why);
            return;
        }
        feed_tags_ = std::move(tags);
    }

    const ServeOptions& options_;
    std::optional<TagFile> tags_;
    std::optional<FeedTags> feed_tags_;
    ServeHub hub_;
    std::unique_ptr<StoredLive> stored_; // with --db
    bool loopback_ = true;
    bool secure_ = false; // HTTPS
    int port_ = 0;
    std::string bound_host_;
    std::string token_;
    std::string page_key_; // the page cookie's value, new at each start
    FeedPlaces feeds_{max_feeds};
    AnswerBudget budget_{answer_bytes, answers_bytes};
    std::mutex page_mutex_;
    std::shared_ptr<const std::string> page_;
    std::string page_stamp_;
};

} // namespace

void add_serve_command(CLI::App& app, Command& command) {
    auto options = std::make_shared<ServeOptions>();
    CLI::App& cmd = add_log_command(
        app, command, "serve",
        "The trend page of the log, live, and its records as a feed for collect: new records "
        "reach every open page within a second; or with --db the live trend of a collect "
        "database's time range. Read-only, on 127.0.0.1 unless --bind says otherwise (then with "
        "a token)",
        options->trend.view.log, [options] { return Server(*options).run(); });
    cmd.add_option("--port", options->port,
                   fmt::format("TCP port, from 0 to 65535 (default {}; 0: any free one, printed)",
                               options->port))
        ->type_name("PORT")
        ->check(whole_number_between(0, 65535, "a port"));
    cmd.add_option("--bind", options->bind,
                   fmt::format("Address to listen on (default {}); other than loopback the page "
                               "is reachable from the network and every request needs the token "
                               "of --token-file",
                               options->bind))
        ->type_name("ADDRESS");
    cmd.add_option("--token-file", options->token_file,
                   "File holding the token that requests must carry (made with a new random "
                   "token if missing); needed with a --bind other than loopback")
        ->type_name("FILE");
    cmd.add_flag("--tls", options->tls,
                 "Speak HTTPS on loopback too (off loopback serve speaks HTTPS only)");
    cmd.add_option("--tls-dir", options->tls_dir,
                   fmt::format("Folder of the HTTPS key and certificate ({} and {}, made at the "
                               "first start with TLS: a self-signed certificate for this PC's "
                               "names and addresses); default: the token file's folder",
                               made_key_name, made_cert_name))
        ->type_name("DIR");
    cmd.add_option("--tls-cert", options->tls_cert,
                   "The HTTPS certificate (PEM, the chain after it), e.g. from the plant's CA; "
                   "with --tls-key")
        ->type_name("FILE");
    cmd.add_option("--tls-key", options->tls_key, "The private key of --tls-cert (PEM)")
        ->type_name("FILE");
    cmd.add_option("--interval", options->interval,
                   fmt::format("Seconds between looks at the log or the database, from 0.01 to 1 "
                               "(default {})",
                               options->interval))
        ->type_name("SECONDS")
        ->check(number_between(0.01, 1.0, "seconds"));
    cmd.add_option("--max-pages", options->max_clients,
                   fmt::format("Live pages open at once, at most; from 1 to 256 (default {})",
                               options->max_clients))
        ->type_name("N")
        ->check(whole_number_between(1, 256, "pages"));
    cmd.add_option("--workers", options->workers,
                   fmt::format("Threads that make pages and data (/ and /api/data), the large "
                               "answers; as many are served at once, more are asked to try "
                               "again (503); from 1 to 16 (default {}; fewer spare a small PC)",
                               options->workers))
        ->type_name("N")
        ->check(whole_number_between(1, 16, "workers"));
    add_trend_options(cmd, options->trend, false);
    add_database_option(cmd, options->trend.view);
    cmd.add_option("--from", options->trend.view.from,
                   "With --db: only rows at or after this time: seconds since 1970, or ISO 8601 "
                   "(2024-05-01T12:00:00Z; without a zone UTC, or local time with --local)")
        ->type_name("TIME");
    cmd.add_option("--to", options->trend.view.to,
                   "With --db: only rows at or before this time (as --from)")
        ->type_name("TIME");
}

} // namespace snaplog::cli
