// One libpq connection and the few calls the PostgreSQL store makes on it.
// Every failure becomes a StoreError: of kind fatal for a data or constraint
// error (SQLSTATE classes 22 and 23), which retrying cannot mend, of kind
// retry for anything else (a lost connection, a server shutting down, a full
// disk, a read-only standby). A lost connection is made again on the next
// call. No call waits longer than the link's limit for an answer: a link
// that takes data but never answers (half-open) is given up as lost.
#pragma once

#include "store/store.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace snaplog::cli {

// A query's result, owned.
class PgResult {
public:
    PgResult() = default;
    explicit PgResult(pg_result* r) : r_(r) {}
    ~PgResult();
    PgResult(PgResult&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
    PgResult& operator=(PgResult&& o) noexcept;

    int rows() const;
    bool is_null(int row, int column) const;
    // The value as text; "" for NULL.
    std::string_view text(int row, int column) const;
    std::int64_t int64(int row, int column) const;
    double real(int row, int column) const;
    // The number of rows an UPDATE, DELETE or COPY touched.
    std::uint64_t affected() const;
    pg_result* get() const noexcept { return r_; }

private:
    pg_result* r_ = nullptr;
};

// A failed statement: its SQLSTATE (five characters; "" when the connection
// was lost) and the server's message.
struct PgFailure {
    std::string sqlstate;
    std::string message;
    // SQLSTATE classes 22 (data), 23 (constraints) and 54 (a limit of the
    // server's, as a table wider than 1,600 columns): retrying cannot mend it.
    bool data_error() const noexcept;
    // SQLSTATE 42501: this role may not do it; waiting does not give it the
    // right.
    bool privilege_error() const noexcept { return sqlstate == "42501"; }
    // A failure no retry mends: a data error or a missing right.
    bool lasting() const noexcept { return data_error() || privilege_error(); }
    bool unique_violation() const noexcept { return sqlstate == "23505"; }
};

class PgConnection {
public:
    // Remembers where to connect; connects at the first call. `name` is the
    // target with its secret masked, for messages.
    PgConnection(std::vector<std::pair<std::string, std::string>> parameters, std::string name);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    const std::string& name() const noexcept { return name_; }

    // Runs `sql` (one or more statements, no parameters) and returns the last
    // result. Throws StoreError.
    PgResult exec(const std::string& sql);
    // Runs one statement with text parameters ($1, $2, ...; nullopt: NULL).
    // Throws StoreError.
    PgResult exec(const std::string& sql, const std::vector<std::optional<std::string>>& params);
    // Runs `sql`, returning the failure instead of throwing it when the
    // server refuses the statement (the connection stays). Throws StoreError
    // when the connection is lost.
    std::optional<PgFailure> try_exec(const std::string& sql, PgResult* out = nullptr);

    // A COPY from the client in three steps, so that the server takes in
    // one piece while the caller writes the next: begin_copy starts
    // "COPY ... FROM STDIN" `copy_sql` and returns the failure when the
    // server refuses it (no COPY is then open); copy_data sends the next
    // piece of the stream; end_copy ends it and returns the failure when the
    // server refused the data. Each throws StoreError when the connection is
    // lost or a piece waits for the link longer than an answer may take.
    std::optional<PgFailure> begin_copy(const std::string& copy_sql);
    void copy_data(std::string_view piece);
    std::optional<PgFailure> end_copy();

    // Drops the connection (after a failure inside a transaction, so that the
    // next call starts clean). Never fails.
    void drop() noexcept;
    // The SQLSTATE of the last statement that failed with one ("" if none).
    const std::string& last_sqlstate() const noexcept { return last_sqlstate_; }
    // `failure` for a person: its message and SQLSTATE, and for a missing
    // right, which role lacks it and what the admin runs to give it.
    std::string failure_text(const PgFailure& failure) const;
    // Whether a connection is open now.
    bool connected() const noexcept { return conn_ != nullptr; }

private:
    pg_conn* connection();
    // Throws the StoreError of `failure`.
    [[noreturn]] void fail(const PgFailure& failure, std::string_view doing);
    // The failure of `r`, or nullopt when it succeeded; drops the connection
    // and throws retry when the connection itself is gone.
    std::optional<PgFailure> check(const PgResult& r, std::string_view doing);
    using Clock = std::chrono::steady_clock;
    // Drops the connection and throws retry: it was lost while `doing`.
    [[noreturn]] void lost(std::string_view doing);
    // Waits until the link can be read (or, with `write`, written) and reads
    // what came; throws retry (dropping the connection) at `deadline`.
    void await(bool write, Clock::time_point deadline, std::string_view doing);
    // Sends what libpq holds. Throws retry.
    void flush(std::string_view doing);
    // The result of what was sent (the first failure, else the last result;
    // a COPY's start at once). Throws retry when no answer comes within
    // reply_limit_: a half-open link that keepalives cannot tell.
    PgResult results(std::string_view doing);

    std::vector<std::pair<std::string, std::string>> parameters_;
    std::string name_;
    pg_conn* conn_ = nullptr;
    std::string last_sqlstate_;
    // How long an answer may take: the link's tcp_user_timeout, 30 s unless
    // the target sets another (at least 1 s).
    std::chrono::milliseconds reply_limit_{30000};
};

} // namespace snaplog::cli
