// libpq under the PostgreSQL store: connecting with timeouts, statements and
// binary COPY, every failure sorted into retry or fatal.
#include "store/pg_connection.h"

#include "store/pg_target.h"

#include <fmt/core.h>
#include <libpq-fe.h>

#include <charconv>
#include <cerrno>
#include <poll.h>
#include <cstdlib>

namespace snaplog::cli {

namespace {

// What the store sets unless the target does: give up a connection attempt
// after 10 s; probe an idle link after 10 s, every 5 s, 3 times; and give up
// a link whose sent data is not acknowledged within 30 s (a half-open one).
constexpr std::pair<const char*, const char*> link_defaults[] = {
    {"connect_timeout", "10"},  {"keepalives", "1"},          {"keepalives_idle", "10"},
    {"keepalives_interval", "5"}, {"keepalives_count", "3"}, {"tcp_user_timeout", "30000"},
    {"application_name", "snaplog collect"}};

// The collector names the database before the message: it is not repeated.
StoreError retry_error(std::string_view doing, std::string_view why) {
    return StoreError(StoreError::Kind::retry, fmt::format("{}: {}", doing, why));
}

// The first line of a libpq message (the rest is advice for people at the
// server), without its trailing blanks.
std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    // Without a newline, find gives npos and substr keeps the whole text.
    s = s.substr(0, s.find('\n'));
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

} // namespace

namespace {

// Uses the result's own fields first and falls back to the connection's message when there is no
// result or no primary message. The texts are copied, so the failure outlives both. With no
// SQLSTATE the string stays empty, which lasting() does not match, so fail() makes it a retry.
PgFailure failure_of(pg_result* r, pg_conn* c) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const char* message = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return {state ? state : "", trimmed(message ? message : PQerrorMessage(c))};
}

// A COPY's start counts as success because begin_copy passes it through check(). A null result, or
// a status outside these three, is a failure.
bool result_ok(pg_result* r) {
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_COPY_IN;
}

} // namespace

// Parses the target with libpq, refuses one that carries a password, then adds the link defaults
// the target leaves open. The order of the pairs does not matter to the caller, as each keyword
// appears with its value.
std::vector<std::pair<std::string, std::string>> connection_parameters(const std::string& target) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(target.c_str(), &error);
    if (!options) {
        const std::string why = error ? trimmed(error) : "out of memory";
        PQfreemem(error);
        throw StoreError(StoreError::Kind::fatal,
                         fmt::format("{}: not a PostgreSQL connection string: {}",
                                     masked_target(target), why));
    }
    std::vector<std::pair<std::string, std::string>> out;
    bool password = false;
    // libpq ends the array with an entry whose keyword is null; an option the target does not set
    // has a null value and is skipped.
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val) {
            continue;
        }
        if (std::string_view(o->keyword) == "password") {
            password = true;
        }
        out.emplace_back(o->keyword, o->val);
    }
    PQconninfoFree(options);
    // Thrown only after PQconninfoFree, so that the option list is released on this path too.
    if (password) {
        throw StoreError(StoreError::Kind::fatal,
                         fmt::format("{}: the connection string holds a password; give it in "
                                     "PGPASSWORD or in the password file (~/.pgpass) instead, "
                                     "never on the command line",
                                     masked_target(target)));
    }
    // A value in the target wins over the default: with connect_timeout=3 that entry stays 3 and
    // the other six defaults are added.
    for (const auto& [key, value] : link_defaults) {
        bool given = false;
        for (const auto& p : out) {
            given = given || p.first == key;
        }
        if (!given) {
            out.emplace_back(key, value);
        }
    }
    return out;
}

// Only the first two characters, the class, decide: 23505 matches "23", while 42501 and an empty
// SQLSTATE match none.
bool PgFailure::data_error() const noexcept {
    return sqlstate.starts_with("22") || sqlstate.starts_with("23") || sqlstate.starts_with("54");
}

PgResult::~PgResult() {
    PQclear(r_);
}

PgResult& PgResult::operator=(PgResult&& o) noexcept {
    if (this != &o) {
        PQclear(r_);
        // Taking the pointer out of the source leaves it null, so one result is not cleared twice;
        // PQclear accepts null.
        r_ = std::exchange(o.r_, nullptr);
    }
    return *this;
}

int PgResult::rows() const {
    return r_ ? PQntuples(r_) : 0;
}

bool PgResult::is_null(int row, int column) const {
    return PQgetisnull(r_, row, column) != 0;
}

// The view points into memory owned by the libpq result and must not be used after that result is
// cleared.
std::string_view PgResult::text(int row, int column) const {
    return {PQgetvalue(r_, row, column),
            static_cast<std::size_t>(PQgetlength(r_, row, column))};
}

// Parsing stops at the first character that does not fit, so "12.5" gives 12. NULL, text that does
// not start with a number and a value out of range all give 0; call is_null where NULL must be
// told from 0.
std::int64_t PgResult::int64(int row, int column) const {
    const std::string_view t = text(row, column);
    std::int64_t v = 0;
    std::from_chars(t.data(), t.data() + t.size(), v);
    return v;
}

double PgResult::real(int row, int column) const {
    // strtod needs a terminated string, which a string_view does not promise, hence the copy. NULL
    // gives 0.0.
    return std::strtod(std::string(text(row, column)).c_str(), nullptr);
}

// libpq gives an empty string for a command that has no row count, and that becomes 0.
std::uint64_t PgResult::affected() const {
    const char* n = PQcmdTuples(r_);
    return n && *n ? std::strtoull(n, nullptr, 10) : 0;
}

PgConnection::PgConnection(std::vector<std::pair<std::string, std::string>> parameters,
                           std::string name)
    : parameters_(std::move(parameters)), name_(std::move(name)) {
    for (const auto& [k, v] : parameters_) {
        if (k == "tcp_user_timeout") {
            const long ms = std::strtol(v.c_str(), nullptr, 10);
            if (ms > 0) {
                // "45000" gives 45 s and "200" is raised to 1 s; zero, a negative number or text
                // that is no number leaves the member's 30 s.
                reply_limit_ = std::chrono::milliseconds(std::max(ms, 1000L));
            }
        }
    }
}

PgConnection::~PgConnection() {
    drop();
}

// PQfinish accepts null, so dropping twice is harmless; the null left behind makes connection()
// connect anew.
void PgConnection::drop() noexcept {
    PQfinish(conn_);
    conn_ = nullptr;
}

// Gives the open connection, or makes one when there is none or libpq has marked it bad. A new
// connection is a new session, so no transaction or COPY of the old one carries over. That is why
// copy_data and end_copy use conn_ directly instead of coming through here.
pg_conn* PgConnection::connection() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
        return conn_;
    }
    drop();
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [k, v] : parameters_) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    // PQconnectdbParams finds the end of both arrays by a null keyword. The other pointers refer
    // to strings in parameters_, which stay alive during the call.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // This call blocks, bounded by connect_timeout rather than reply_limit_; non-blocking mode is
    // switched on only once the link is up.
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before drop() frees it.
        const std::string why = conn_ ? trimmed(PQerrorMessage(conn_)) : "out of memory";
        drop();
        // A refused login will not mend by itself, but the admin may fix it
        // while the logs wait: every connection failure is retried.
        throw retry_error("cannot connect", why);
    }
    // Times as UTC, and no notices on stderr.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    // Every call waits for the link itself, with reply_limit_, from the
    // first statement on.
    PQsetnonblocking(conn_, 1);
    if (!PQsendQuery(conn_, "SET TIME ZONE 'UTC'")) {
        lost("cannot connect");
    }
    flush("cannot connect");
    (void)results("cannot connect");
    return conn_;
}

std::string PgConnection::failure_text(const PgFailure& failure) const {
    std::string text = failure.message;
    if (!failure.sqlstate.empty()) {
        text += fmt::format(" (SQLSTATE {})", failure.sqlstate);
    }
    if (failure.privilege_error()) {
        const char* user = conn_ ? PQuser(conn_) : nullptr;
        // The role is known only while a connection is held; otherwise the placeholder ROLE goes
        // into the advice.
        const std::string role = user && *user ? user : "ROLE";
        text += fmt::format("; role {0} lacks a right that collecting needs, and waiting will not "
                            "give it: the database's admin runs snaplog collect --init-db --grant "
                            "{0} --db TARGET",
                            role);
    }
    return text;
}

void PgConnection::fail(const PgFailure& failure, std::string_view doing) {
    // Stored before the throw, so that a caller who catches the error can still ask
    // last_sqlstate(). Failures that try_exec, begin_copy and end_copy return do not pass through
    // here and leave it unchanged.
    last_sqlstate_ = failure.sqlstate;
    throw StoreError(failure.lasting() ? StoreError::Kind::fatal : StoreError::Kind::retry,
                     fmt::format("{}: {}", doing, failure_text(failure)));
}


std::optional<PgFailure> PgConnection::check(const PgResult& r, std::string_view doing) {
    if (result_ok(r.get())) {
        return std::nullopt;
    }
    // A failed result on a broken link says nothing about the statement itself, so the link is
    // judged first and the failure becomes a retry instead of being returned.
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        const std::string why = conn_ ? trimmed(PQerrorMessage(conn_)) : "no connection";
        drop();
        throw retry_error(doing, fmt::format("the connection was lost: {}", why));
    }
    PgFailure f = failure_of(r.get(), conn_);
    // A server shutting down or a session ended by an admin (class 57) ends
    // the connection too, though libpq may not have seen it close yet.
    if (f.sqlstate.starts_with("57") || f.sqlstate.starts_with("08")) {
        // The failure already holds its own copies of the texts, so it can still be returned after
        // the drop; the next statement then reconnects.
        drop();
    }
    return f;
}

PgResult PgConnection::exec(const std::string& sql) {
    PgResult r;
    if (const auto f = try_exec(sql, &r)) {
        fail(*f, "a statement failed");
    }
    return r;
}

PgResult PgConnection::exec(const std::string& sql,
                            const std::vector<std::optional<std::string>>& params) {
    pg_conn* c = connection();
    std::vector<const char*> values;
    for (const auto& p : params) {
        // The pointers borrow from `params`, and a null pointer is how libpq takes an SQL NULL.
        values.push_back(p ? p->c_str() : nullptr);
    }
    // No parameter types are given, so the server infers them from the statement. The final 0 asks
    // for results as text, the form that int64() and real() parse.
    if (!PQsendQueryParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0)) {
        lost("a statement failed");
    }
    flush("a statement failed");
    PgResult r = results("a statement failed");
    if (const auto f = check(r, "a statement failed")) {
        fail(*f, "a statement failed");
    }
    return r;
}

std::optional<PgFailure> PgConnection::try_exec(const std::string& sql, PgResult* out) {
    pg_conn* c = connection();
    if (!PQsendQuery(c, sql.c_str())) {
        lost("a statement failed");
    }
    flush("a statement failed");
    PgResult r = results("a statement failed");
    auto f = check(r, "a statement failed");
    // The result is handed over even when the statement failed, so the caller must look at the
    // returned failure and not at `out` alone.
    if (out) {
        *out = std::move(r);
    }
    return f;
}

std::optional<PgFailure> PgConnection::begin_copy(const std::string& copy_sql) {
    pg_conn* c = connection();
    if (!PQsendQuery(c, copy_sql.c_str())) {
        lost("COPY failed");
    }
    flush("COPY failed");
    PgResult start = results("COPY failed");
    // On success the connection stays in COPY mode, so end_copy must come before another statement
    // is run on it.
    return check(start, "COPY failed");
}

void PgConnection::copy_data(std::string_view piece) {
    // A piece that does not fit in libpq's buffer now waits for the link, as
    // long as an answer may take; sent at once, so that libpq's buffer stays
    // the size of one piece.
    const auto deadline = Clock::now() + reply_limit_;
    for (;;) {
        // In non-blocking mode 1 means the piece was queued, 0 that there is no room yet and -1 an
        // error. After a 0 nothing was taken, so the whole piece is offered again.
        const int put = PQputCopyData(conn_, piece.data(), static_cast<int>(piece.size()));
        if (put < 0) {
            lost("COPY failed");
        }
        if (put == 1) {
            break;
        }
        await(true, deadline, "COPY failed");
    }
    flush("COPY failed");
}

std::optional<PgFailure> PgConnection::end_copy() {
    const auto deadline = Clock::now() + reply_limit_;
    for (;;) {
        // The null argument ends the COPY normally; an error text here would make the server
        // abandon it.
        const int end = PQputCopyEnd(conn_, nullptr);
        if (end < 0) {
            lost("COPY failed");
        }
        if (end == 1) {
            break;
        }
        await(true, deadline, "COPY failed");
    }
    flush("COPY failed");
    // The server's verdict on the rows arrives here, so a bad value or a broken constraint shows
    // up now and not in copy_data.
    PgResult r = results("COPY failed");
    return check(r, "COPY failed");
}

void PgConnection::lost(std::string_view doing) {
    // Copied first, because drop() frees the connection that holds the message.
    const std::string why = conn_ ? trimmed(PQerrorMessage(conn_)) : "no connection";
    drop();
    throw retry_error(doing, fmt::format("the connection was lost: {}", why));
}

// Waits once and may return before the link is ready, so callers test their condition again in a
// loop. They pass the same deadline each time, which bounds the whole wait and not each round.
void PgConnection::await(bool write, Clock::time_point deadline, std::string_view doing) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Input is watched during a write as well: a server that is itself blocked on sending may stop
    // reading until its data is taken in.
    pollfd p{PQsocket(conn_), static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0};
    // A deadline already passed skips the poll and counts as a timeout; poll would take a negative
    // time as wait forever.
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready == 0) {
        drop();
        throw retry_error(doing,
                          fmt::format("no answer within {} s; the link is taken for dead",
                                      std::chrono::duration_cast<std::chrono::seconds>(reply_limit_)
                                          .count()));
    }
    // A signal only interrupts the wait: revents is still 0, so the function returns and the
    // caller tries again.
    if (ready < 0 && errno != EINTR) {
        lost(doing);
    }
    if ((p.revents & POLLIN) && !PQconsumeInput(conn_)) {
        lost(doing);
    }
}

void PgConnection::flush(std::string_view doing) {
    const auto deadline = Clock::now() + reply_limit_;
    for (;;) {
        // 0 means all was sent, 1 that some is still held and -1 an error. Sending is timed by its
        // own deadline, apart from the one for the answer.
        const int f = PQflush(conn_);
        if (f == 0) {
            return;
        }
        if (f < 0) {
            lost(doing);
        }
        await(true, deadline, doing);
    }
}

// Reads until PQgetResult gives null, since libpq refuses a new command while results are
// outstanding. One deadline covers all of them: with the 30 s default, several statements sent in
// one string share those 30 s.
PgResult PgConnection::results(std::string_view doing) {
    const auto deadline = Clock::now() + reply_limit_;
    PgResult kept;
    for (;;) {
        // PQgetResult would block without a limit while libpq is busy, so the waiting is done here
        // under the deadline.
        while (PQisBusy(conn_)) {
            await(false, deadline, doing);
        }
        PgResult r(PQgetResult(conn_));
        if (!r.get()) {
            return kept;
        }
        const ExecStatusType status = PQresultStatus(r.get());
        if (status == PGRES_COPY_IN) {
            // Reading on would not reach null: libpq keeps reporting this state until the COPY is
            // ended.
            return r; // the server waits for the data
        }
        // As PQexec does: the first failure, else the last result.
        if (!kept.get() || result_ok(kept.get())) {
            // A success is replaced by whatever follows it and a failure is kept: success,
            // success, error returns the error.
            kept = std::move(r);
        }
    }
}

} // namespace snaplog::cli
