// The collector's schema in PostgreSQL's words.
#include "store/pg_schema.h"

#include "snaplog/reader.h"
#include "snaplog/tags.h"
#include "store/sqlite_db.h"

#include <fmt/core.h>

#include <chrono>

namespace snaplog::cli {

namespace {

// The values of a rows table: a row of 8-byte values is kept within a page
// (8,160 bytes: 5 keys and 960 values with their null bitmap take 7,872),
// well under the 1,600 columns a table may have.
constexpr std::size_t postgresql_part_columns = 960;

// The operators & and >> of a double precision (a stored word read through
// the long view's one value column) over the helper functions of
// definer_sql, so that the shared view SQL runs unchanged. Made once, with
// the base schema.
constexpr std::string_view operators_sql = R"sql(
CREATE OPERATOR & (LEFTARG = double precision, RIGHTARG = integer, FUNCTION = public.collect_word_and);
CREATE OPERATOR >> (LEFTARG = double precision, RIGHTARG = integer, FUNCTION = public.collect_word_shift);
)sql";

// The keys of column_sets and logs: unique indexes of the hashes of their
// texts, as an index entry of the texts themselves (a log's address block,
// its first record) is too big for a wide log. A database made with unique
// constraints on the texts is given these instead.
constexpr std::string_view identity_keys_sql = R"sql(
ALTER TABLE public.column_sets DROP CONSTRAINT IF EXISTS column_sets_address_block_tags_key;
CREATE UNIQUE INDEX IF NOT EXISTS column_sets_identity
    ON public.column_sets (sha256(address_block), md5(tags));
ALTER TABLE public.logs DROP CONSTRAINT IF EXISTS logs_identity_generation_key;
CREATE UNIQUE INDEX IF NOT EXISTS logs_identity ON public.logs (sha256(identity), generation);
)sql";

// The first second of `month` (year x 12 + month - 1), UTC.
std::int64_t month_start(std::int64_t month) noexcept {
    using namespace std::chrono;
    const year_month_day first{year{static_cast<int>(month / 12)},
                               std::chrono::month{static_cast<unsigned>(month % 12 + 1)}, day{1}};
    return sys_seconds{sys_days{first}}.time_since_epoch().count();
}

// The first day of `month`, "YYYY-MM-01", by the one writer of calendar
// times.
std::string month_text(std::int64_t month) {
    char text[max_civil_time_text];
    const char* end = write_civil_time(text, month_start(month));
    return std::string(text, static_cast<std::size_t>(end - text)).substr(0, 10);
}

// What the collector makes through the admin: functions owned by the
// schema's owner that run with its rights (SECURITY DEFINER), so that the
// rows tables stay the owner's and a collector can add rows but never drop,
// truncate, update or delete them. Each builds its SQL from numbers and from
// names it makes of them, quoted (format's %I and %L), and looks nothing up
// through a search path that anyone could put objects in: the path is
// pg_catalog alone and the tables are named with their schema. EXECUTE is
// taken from PUBLIC and given to collecting roles only.
//
// collect_add_rows_table(set, types): rows_N of column set N with columns c0,
// c1, ... of `types` (each one of a fixed list), its key (log, record, ts)
// and its time index; partitioned by month on ts, or where TimescaleDB is
// installed a hypertable of monthly chunks. A set of more columns than a
// table holds gets its parts rows_N, rows_N_2, ... alike (store/schema.h),
// split as column_sets.rows_table must then name them.
// collect_add_partition(set, month): the partition of `month` (year x 12 +
// month - 1) of rows_N and of each of its parts, when it is not there.
// collect_drop_before(cutoff): drops the rows whose time is before `cutoff`
// (seconds since 1970 UTC): whole partitions (chunks) older than it, and
// the older rows of the one it falls in; returns how many rows it dropped.
// A caller that is not the owner is refused a cutoff newer than the owner's
// collect_retention.least_days (with an hour's leeway for its clock, never
// past it), and any cutoff when the owner set none.
// collect_drop_rollups_before(width, cutoff): drops the rollup rows of
// buckets `width` seconds wide (60: rollup_minutes, 3600: rollup_hours)
// that end at or before `cutoff`; returns how many. The same rule for a
// caller that is not the owner.
//
// collect_make_views(set, names): set_N_values of set N (of a set in parts,
// one view a part: set_N_2_values, ...), its tag columns
// named `names`, when it is not there (the admin may make it anew), and
// tag_values anew over every set; a NULL set makes tag_values alone. Each
// view made anew keeps what was granted on it. The SQL of the views is
// made here, from the admin's forms of a value's expression (collect_value_sql,
// written by snaplog at --init-db) and the numbers of set_columns: nothing
// of a collector's goes into it but numbers, quoted names and quoted texts.
//
// The helpers that queries of the views may call are here too, their bodies
// naming pg_catalog's functions and types: round(double precision,
// integer), which PostgreSQL has for numeric only, the functions of the
// operators & and >> of a double precision, and SQLite's date(TEXT,
// MODIFIER) (an interval as the modifier: '-1 day') and unixepoch(TEXT) in
// UTC, so that the documented query runs unchanged.
constexpr std::string_view definer_sql = R"sql(
CREATE OR REPLACE FUNCTION public.round(v double precision, places integer) RETURNS double precision
    LANGUAGE sql IMMUTABLE STRICT AS
    'SELECT pg_catalog.round(v::pg_catalog.numeric, places)::pg_catalog.float8';
CREATE OR REPLACE FUNCTION public.collect_word_and(v double precision, mask integer) RETURNS bigint
    LANGUAGE sql IMMUTABLE STRICT AS
    'SELECT v::pg_catalog.int8 OPERATOR(pg_catalog.&) mask::pg_catalog.int8';
CREATE OR REPLACE FUNCTION public.collect_word_shift(v double precision, bits integer) RETURNS bigint
    LANGUAGE sql IMMUTABLE STRICT AS
    'SELECT v::pg_catalog.int8 OPERATOR(pg_catalog.>>) bits';
CREATE OR REPLACE FUNCTION public.date(day text, modifier text) RETURNS text LANGUAGE sql STABLE STRICT AS
    'SELECT pg_catalog.to_char((CASE WHEN pg_catalog.lower(day) OPERATOR(pg_catalog.=) ''now''
                                THEN pg_catalog.now() AT TIME ZONE ''UTC''
                                ELSE day::pg_catalog.timestamp END)
                               OPERATOR(pg_catalog.+) modifier::pg_catalog.interval, ''YYYY-MM-DD'')';
CREATE OR REPLACE FUNCTION public.unixepoch(moment text) RETURNS bigint LANGUAGE sql STABLE STRICT AS
    'SELECT extract(epoch FROM moment::pg_catalog.timestamp AT TIME ZONE ''UTC'')::pg_catalog.int8';
CREATE TABLE IF NOT EXISTS public.collect_retention (least_days DOUBLE PRECISION NOT NULL);
CREATE OR REPLACE FUNCTION public.collect_add_rows_table(set_id bigint, types text[])
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$
DECLARE
    width integer;
    recorded text;
    parts integer;
    per integer;
    names text := '';
    columns_sql text;
    tsdb name;
    tbl text;
BEGIN
    SELECT s.columns, s.rows_table INTO width, recorded FROM public.column_sets s
        WHERE s.id = set_id;
    IF width IS NULL OR width <> coalesce(cardinality(types), 0) THEN
        RAISE EXCEPTION 'column set % is not there with % columns', set_id, cardinality(types);
    END IF;
    FOR i IN 1 .. width LOOP
        IF types[i] IS NULL OR types[i] NOT IN ('BIGINT', 'INTEGER', 'SMALLINT', 'REAL',
                                                'DOUBLE PRECISION') THEN
            RAISE EXCEPTION 'not a type of a rows table''s column: %', types[i];
        END IF;
    END LOOP;
    parts := greatest(1, (width + @PART_COLUMNS@ - 1) / @PART_COLUMNS@);
    per := (width + parts - 1) / parts;
    FOR p IN 1 .. parts LOOP
        names := names || CASE WHEN p = 1 THEN 'rows_' || set_id
                               ELSE ' rows_' || set_id || '_' || p END;
    END LOOP;
    IF recorded IS DISTINCT FROM names THEN
        RAISE EXCEPTION 'column set % names its rows tables "%", not "%"', set_id, recorded, names;
    END IF;
    SELECT n.nspname INTO tsdb FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace
        WHERE e.extname = 'timescaledb';
    FOR p IN 1 .. parts LOOP
        tbl := CASE WHEN p = 1 THEN 'rows_' || set_id ELSE 'rows_' || set_id || '_' || p END;
        columns_sql := '';
        FOR i IN (p - 1) * per + 1 .. least(width, p * per) LOOP
            columns_sql := columns_sql || format(', %I %s', 'c' || (i - 1), types[i]);
        END LOOP;
        EXECUTE format('CREATE TABLE public.%I (log BIGINT NOT NULL, record BIGINT NOT NULL, '
                       'time BIGINT NOT NULL, in_second BIGINT NOT NULL, ts TIMESTAMPTZ NOT NULL%s, '
                       'PRIMARY KEY (log, record, ts))%s', tbl, columns_sql,
                       CASE WHEN tsdb IS NULL THEN ' PARTITION BY RANGE (ts)' ELSE '' END);
        EXECUTE format('CREATE INDEX %I ON public.%I (time)', tbl || '_time', tbl);
        IF tsdb IS NOT NULL THEN
            EXECUTE format('SELECT %I.create_hypertable(%L, %L, chunk_time_interval => INTERVAL %L)',
                           tsdb, 'public.' || tbl, 'ts', '1 month');
        END IF;
    END LOOP;
END
$body$;
CREATE OR REPLACE FUNCTION public.collect_add_partition(set_id bigint, month integer)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$
DECLARE
    first timestamptz;
    tbl text := 'rows_' || set_id;
    p integer := 1;
BEGIN
    IF month < 1970 * 12 OR month >= 10000 * 12 THEN
        RAISE EXCEPTION 'not a month of a partition: %', month;
    END IF;
    IF to_regclass('public.rows_' || set_id) IS NULL
       OR NOT EXISTS (SELECT 1 FROM public.column_sets WHERE id = set_id) THEN
        RAISE EXCEPTION 'column set % has no rows table', set_id;
    END IF;
    first := make_timestamptz(month / 12, month % 12 + 1, 1, 0, 0, 0, 'UTC');
    WHILE to_regclass('public.' || tbl) IS NOT NULL LOOP
        EXECUTE format('CREATE TABLE IF NOT EXISTS public.%I PARTITION OF public.%I '
                       'FOR VALUES FROM (%L) TO (%L)',
                       format('%s_p%s%s', tbl, lpad((month / 12)::text, 4, '0'),
                              lpad((month % 12 + 1)::text, 2, '0')),
                       tbl, to_char(first AT TIME ZONE 'UTC', 'YYYY-MM-DD') || ' 00:00+00',
                       to_char((first + INTERVAL '1 month') AT TIME ZONE 'UTC', 'YYYY-MM-DD') || ' 00:00+00');
        p := p + 1;
        tbl := 'rows_' || set_id || '_' || p;
    END LOOP;
END
$body$;
CREATE OR REPLACE FUNCTION public.collect_drop_before(cutoff bigint)
RETURNS bigint LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$
DECLARE
    edge timestamptz := to_timestamp(cutoff);
    least_days double precision;
    dropped bigint := 0;
    n bigint;
    ends timestamptz;
    tsdb name;
    t record;
BEGIN
    IF NOT pg_has_role(session_user, (SELECT relowner FROM pg_class
                                      WHERE oid = 'public.logs'::regclass), 'MEMBER') THEN
        SELECT max(r.least_days) INTO least_days FROM public.collect_retention r;
        IF least_days IS NULL THEN
            RAISE EXCEPTION 'only the admin drops rows from this database'
                USING ERRCODE = 'insufficient_privilege',
                      HINT = 'snaplog collect --init-db --keep DAYS lets collectors drop rows older than DAYS';
        END IF;
        -- An hour's leeway for the caller's clock, never past the least age.
        IF edge > now() - least_days * INTERVAL '1 day' + INTERVAL '1 hour' THEN
            RAISE EXCEPTION 'the admin keeps rows for % days at least here', least_days
                USING ERRCODE = 'insufficient_privilege';
        END IF;
        edge := least(edge, now() - least_days * INTERVAL '1 day');
    END IF;
    FOR t IN SELECT c.relname AS part FROM pg_inherits i
             JOIN pg_class c ON c.oid = i.inhrelid JOIN pg_class p ON p.oid = i.inhparent
             WHERE p.relnamespace = 'public'::regnamespace AND c.relnamespace = 'public'::regnamespace
               AND p.relname ~ '^rows_[0-9]+(_[0-9]+)?$' AND c.relname ~ '^rows_[0-9]+(_[0-9]+)?_p[0-9]{6}$'
             ORDER BY c.relname LOOP
        ends := make_timestamptz(substr(t.part, length(t.part) - 5, 4)::integer,
                                 substr(t.part, length(t.part) - 1, 2)::integer, 1, 0, 0, 0, 'UTC')
                + INTERVAL '1 month';
        IF ends <= edge THEN
            EXECUTE format('SELECT count(*) FROM public.%I', t.part) INTO n;
            EXECUTE format('DROP TABLE public.%I', t.part);
            dropped := dropped + n;
        END IF;
    END LOOP;
    SELECT nsp.nspname INTO tsdb FROM pg_extension e JOIN pg_namespace nsp ON nsp.oid = e.extnamespace
        WHERE e.extname = 'timescaledb';
    FOR t IN SELECT c.relname AS rows_table, c.relkind FROM pg_class c
             WHERE c.relnamespace = 'public'::regnamespace AND c.relname ~ '^rows_[0-9]+(_[0-9]+)?$'
               AND c.relkind IN ('p', 'r') ORDER BY c.relname LOOP
        IF t.relkind = 'r' AND tsdb IS NOT NULL THEN
            EXECUTE format('SELECT count(*) FROM public.%I WHERE ts < $1', t.rows_table) INTO n USING edge;
            EXECUTE format('SELECT %I.drop_chunks(%L, older_than => $1)', tsdb,
                           'public.' || t.rows_table) USING edge;
            dropped := dropped + n;
        END IF;
        EXECUTE format('DELETE FROM public.%I WHERE ts < $1', t.rows_table) USING edge;
        GET DIAGNOSTICS n = ROW_COUNT;
        IF NOT (t.relkind = 'r' AND tsdb IS NOT NULL) THEN
            dropped := dropped + n;
        END IF;
    END LOOP;
    RETURN dropped;
END
$body$;
CREATE OR REPLACE FUNCTION public.collect_drop_rollups_before(width integer, cutoff bigint)
RETURNS bigint LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$
DECLARE
    edge bigint := cutoff;
    least_days double precision;
    n bigint;
BEGIN
    IF width NOT IN (60, 3600) THEN
        RAISE EXCEPTION 'not a width of the rollups: %', width;
    END IF;
    IF NOT pg_has_role(session_user, (SELECT relowner FROM pg_class
                                      WHERE oid = 'public.logs'::regclass), 'MEMBER') THEN
        SELECT max(r.least_days) INTO least_days FROM public.collect_retention r;
        IF least_days IS NULL THEN
            RAISE EXCEPTION 'only the admin drops rollups from this database'
                USING ERRCODE = 'insufficient_privilege',
                      HINT = 'snaplog collect --init-db --keep DAYS lets collectors drop what is older than DAYS';
        END IF;
        IF to_timestamp(edge) > now() - least_days * INTERVAL '1 day' + INTERVAL '1 hour' THEN
            RAISE EXCEPTION 'the admin keeps rollups for % days at least here', least_days
                USING ERRCODE = 'insufficient_privilege';
        END IF;
        edge := least(edge, extract(epoch FROM now() - least_days * INTERVAL '1 day')::bigint);
    END IF;
    IF width = 60 THEN
        DELETE FROM public.rollup_minutes WHERE bucket <= edge - 60;
    ELSE
        DELETE FROM public.rollup_hours WHERE bucket <= edge - 3600;
    END IF;
    GET DIAGNOSTICS n = ROW_COUNT;
    RETURN n;
END
$body$;
CREATE OR REPLACE FUNCTION public.collect_make_views(set_id bigint, names text[])
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$
DECLARE
    keys constant text := {keys};
    set_view text := 'set_' || set_id || '_values';
    set_sql text;
    long_sql text;
    -- The views to make: set_N_values (and of a set in parts set_N_2_values,
    -- ...), then tag_values.
    view_names text[] := '{}';
    view_bodies text[] := '{}';
    nparts integer;
    per integer;
    parts text[] := '{}';
    groups text[];
    grants text[];
    g text;
    c record;
    v record;
BEGIN
    -- One maker of views at a time, each seeing the sets committed before.
    PERFORM pg_advisory_xact_lock(7243051861);
    IF set_id IS NOT NULL THEN
        IF to_regclass('public.rows_' || set_id) IS NULL
           OR NOT EXISTS (SELECT 1 FROM public.column_sets WHERE id = set_id) THEN
            RAISE EXCEPTION 'column set % has no rows table', set_id;
        END IF;
        IF cardinality(names) IS DISTINCT FROM
           (SELECT count(*) FROM public.set_columns WHERE column_set = set_id) THEN
            RAISE EXCEPTION 'column set % has not % columns', set_id, cardinality(names);
        END IF;
        IF to_regclass('public.' || set_view) IS NOT NULL
           AND NOT pg_has_role(session_user, (SELECT relowner FROM pg_class
                                              WHERE oid = 'public.logs'::regclass), 'MEMBER') THEN
            RAISE EXCEPTION 'the view % is there; only the admin makes it anew', set_view
                USING ERRCODE = 'insufficient_privilege';
        END IF;
        -- A set in parts (column_sets.rows_table names them): one view a
        -- part, part p holding the columns (p - 1) x per to p x per - 1.
        SELECT cardinality(string_to_array(s.rows_table, ' ')), s.columns INTO nparts, per
            FROM public.column_sets s WHERE s.id = set_id;
        per := greatest(1, (per + nparts - 1) / nparts);
        FOR p IN 1 .. nparts LOOP
            set_sql := 'CREATE VIEW public.' ||
                       quote_ident(CASE WHEN p = 1 THEN set_view
                                        ELSE 'set_' || set_id || '_' || p || '_values' END) ||
                       ' AS SELECT ' || keys;
            FOR c IN SELECT * FROM public.set_columns WHERE column_set = set_id
                     AND position >= (p - 1) * per AND position < p * per ORDER BY position LOOP
                set_sql := set_sql || ', ' || public.collect_value_sql(c.position, c.type, c.bit,
                               c.scale, c."offset", c.decimals, false)
                           || ' AS ' || quote_ident(names[c.position + 1]);
            END LOOP;
            set_sql := set_sql || ' FROM public.' ||
                       quote_ident(CASE WHEN p = 1 THEN 'rows_' || set_id
                                        ELSE 'rows_' || set_id || '_' || p END);
            view_names := view_names || CASE WHEN p = 1 THEN set_view
                                             ELSE 'set_' || set_id || '_' || p || '_values' END;
            view_bodies := view_bodies || set_sql;
        END LOOP;
    END IF;
    FOR c IN SELECT k.*, CASE WHEN x.part = 1 THEN 'rows_' || s.id
                              ELSE 'rows_' || s.id || '_' || x.part END AS part_table
             FROM public.column_sets s JOIN public.set_columns k ON k.column_set = s.id
             CROSS JOIN LATERAL (SELECT cardinality(string_to_array(s.rows_table, ' ')) AS n) w
             CROSS JOIN LATERAL (SELECT k.position / greatest(1, (s.columns + w.n - 1) / w.n) + 1
                                        AS part) x
             WHERE to_regclass('public.rows_' || s.id) IS NOT NULL
             ORDER BY s.id, k.position LOOP
        parts := parts || format('SELECT %s, %s AS column_set, %L AS address, %L AS name, '
                                 '%L AS unit, %s AS value FROM public.%I', keys, c.column_set,
                                 c.address, c.name, c.unit,
                                 public.collect_value_sql(c.position, c.type, c.bit, c.scale,
                                                          c."offset", c.decimals, true),
                                 c.part_table);
    END LOOP;
    IF cardinality(parts) = 0 THEN
        parts := ARRAY['SELECT CAST(0 AS BIGINT) AS log, CAST(0 AS BIGINT) AS record, '
                       'CAST(0 AS BIGINT) AS time, CAST(NULL AS TIMESTAMPTZ) AS ts, '
                       'CAST(NULL AS TEXT) AS time_utc, 0 AS column_set, CAST(NULL AS TEXT) AS address, '
                       'CAST(NULL AS TEXT) AS name, CAST(NULL AS TEXT) AS unit, '
                       'CAST(NULL AS DOUBLE PRECISION) AS value FROM public.set_columns WHERE false'];
    END IF;
    -- Groups of at most 400 SELECTs, each a subquery, as often as it takes.
    WHILE cardinality(parts) > 400 LOOP
        groups := '{}';
        FOR k IN 0 .. (cardinality(parts) - 1) / 400 LOOP
            groups := groups || ('SELECT * FROM (' || array_to_string(parts[k * 400 + 1 : k * 400 + 400],
                                                                     ' UNION ALL ') || ') AS g');
        END LOOP;
        parts := groups;
    END LOOP;
    long_sql := 'CREATE VIEW public.tag_values AS ' || array_to_string(parts, ' UNION ALL ');
    view_names := view_names || 'tag_values'::text;
    view_bodies := view_bodies || long_sql;
    -- Each view replaced where its columns stay (what depends on it, and
    -- what was granted on it, stay with it), else dropped and made anew,
    -- granted again what was granted on it.
    FOR v IN SELECT * FROM unnest(view_names, view_bodies) WITH ORDINALITY AS x (name, body, k)
             ORDER BY k LOOP
        BEGIN
            EXECUTE 'CREATE OR REPLACE VIEW' || substr(v.body, length('CREATE VIEW') + 1);
            CONTINUE;
        EXCEPTION WHEN invalid_table_definition OR datatype_mismatch OR feature_not_supported
                       OR wrong_object_type THEN
            NULL; -- other columns: made anew below
        END;
        grants := ARRAY(SELECT format('GRANT %s ON public.%I TO %s', a.privilege_type, v.name,
                                      CASE WHEN a.grantee = 0 THEN 'PUBLIC'
                                           ELSE quote_ident(r.rolname) END)
                        FROM pg_class t CROSS JOIN LATERAL aclexplode(t.relacl) a
                        LEFT JOIN pg_roles r ON r.oid = a.grantee
                        WHERE t.oid = to_regclass('public.' || v.name) AND a.grantee <> t.relowner);
        EXECUTE format('DROP VIEW IF EXISTS public.%I', v.name);
        EXECUTE v.body;
        FOREACH g IN ARRAY grants LOOP
            EXECUTE g;
        END LOOP;
    END LOOP;
END
$body$;
REVOKE EXECUTE ON FUNCTION public.collect_add_rows_table(bigint, text[]),
    public.collect_add_partition(bigint, integer), public.collect_drop_before(bigint),
    public.collect_drop_rollups_before(integer, bigint),
    public.collect_make_views(bigint, text[]) FROM PUBLIC;
)sql";

// collect_value_sql(col, type, bit, scale, offset, decimals, as_double):
// the SQL of the engineering value of column c<col> of a rows table
// whose set_columns row holds the rest, as the views show it (an integer
// for a bit and an unscaled word without decimals unless `as_double`). Its
// forms, one per type, scaled or not and with decimals or not, are made by
// snaplog from the one maker of the views' values; the numbers go into a
// form as PostgreSQL writes them (exactly: extra_float_digits 1).
constexpr std::string_view value_function_head = R"sql(
CREATE OR REPLACE FUNCTION public.collect_value_sql(col integer, word_type text, bit_no integer,
    scale double precision, "offset" double precision, decimals integer, as_double boolean)
RETURNS text LANGUAGE plpgsql IMMUTABLE
SET search_path = pg_catalog, pg_temp SET extra_float_digits = 1 AS $body$
DECLARE
    kind text := CASE WHEN word_type IN ('unsigned', 'signed', 'float', 'bit') THEN word_type
                      ELSE 'unsigned' END;
    scaled boolean := NOT (scale = 1 AND "offset" = 0);
    rounded boolean := decimals IS NOT NULL AND decimals >= 0;
    form text;
BEGIN
    IF col IS NULL OR col < 0 OR (scaled AND (scale::text IN ('NaN', 'Infinity', '-Infinity')
            OR "offset"::text IN ('NaN', 'Infinity', '-Infinity'))) THEN
        RAISE EXCEPTION 'not a column of a view: % % %', col, scale, "offset";
    END IF;
    form := CASE kind || ' ' || scaled::text || ' ' || rounded::text
)sql";

constexpr std::string_view value_function_tail = R"sql(
    END;
    form := replace(form, '{raw}', quote_ident('c' || col));
    form := replace(form, '{bit}', coalesce(bit_no, 0)::text);
    form := replace(form, '{scale}', 'CAST(' || scale::text || ' AS DOUBLE PRECISION)');
    form := replace(form, '{offset}', 'CAST(' || "offset"::text || ' AS DOUBLE PRECISION)');
    form := replace(form, '{decimals}', coalesce(decimals, 0)::text);
    RETURN 'CAST(' || form || CASE WHEN kind <> 'float' AND NOT scaled AND NOT rounded AND NOT as_double
                                   THEN ' AS INT4)' ELSE ' AS DOUBLE PRECISION)' END;
END
$body$;
)sql";

} // namespace

const Dialect& postgresql_dialect() noexcept {
    static const Dialect d{
        "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY", "BIGINT", "DOUBLE PRECISION",
        "BYTEA", R"(to_char(to_timestamp({0}) AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'))",
        "", // the rows tables' key: (log, record, ts), see collect_add_rows_table
        "DOUBLE PRECISION",
        // float8 to numeric takes the double's 15 significant digits.
        "CAST(CAST({0} AS NUMERIC) AS DOUBLE PRECISION)",
        "{0}ts", // the partition key
        "TIMESTAMPTZ",
        postgresql_part_columns,
        "", // postgresql_identity_keys_sql()
        ""};
    return d;
}

std::string postgresql_view_sql(const std::string& sql) {
    static constexpr std::string_view cast = "CAST(";
    static constexpr std::string_view as_integer = " AS INTEGER)";
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = sql.find(cast, at)) != std::string::npos;) {
        // The CAST's own closing parenthesis: depth back to zero.
        std::size_t end = found + cast.size();
        for (int depth = 1; end < sql.size(); ++end) {
            depth += sql[end] == '(' ? 1 : sql[end] == ')' ? -1 : 0;
            if (depth == 0) {
                break;
            }
        }
        const std::size_t inner = end + 1 - as_integer.size();
        out.append(sql, at, found - at);
        if (end < sql.size() && end + 1 >= as_integer.size() + found + cast.size() &&
            sql.compare(inner, as_integer.size(), as_integer) == 0) {
            out += "trunc(" + postgresql_view_sql(sql.substr(found + cast.size(),
                                                             inner - found - cast.size())) +
                   ")";
            at = end + 1;
        } else {
            out.append(cast);
            at = found + cast.size();
        }
    }
    return out.append(sql, at, std::string::npos);
}

namespace {

// The key columns every view starts with (log, record, time, ts, time_utc),
// as the shared view SQL writes them.
std::string view_keys_sql() {
    const std::string view = set_view_sql(postgresql_dialect(), 0, {});
    constexpr std::string_view head = "CREATE VIEW set_0_values AS SELECT ";
    constexpr std::string_view tail = " FROM rows_0";
    return postgresql_view_sql(view.substr(head.size(), view.size() - head.size() - tail.size()));
}

} // namespace

std::string postgresql_definer_sql() {
    std::string sql(definer_sql);
    const std::string token = "@PART_COLUMNS@";
    const std::string width = std::to_string(postgresql_part_columns);
    for (std::size_t at; (at = sql.find(token)) != std::string::npos;) {
        sql.replace(at, token.size(), width);
    }
    const std::string keys = "{keys}";
    sql.replace(sql.find(keys), keys.size(), sql_text(view_keys_sql()));
    sql += value_function_head;
    for (const ValueKind kind : {ValueKind::word_unsigned, ValueKind::word_signed,
                                 ValueKind::floating, ValueKind::bit}) {
        const std::string word(kind_word(kind));
        for (const bool scaled : {false, true}) {
            for (const bool rounded : {false, true}) {
                ValueTerms t{"{raw}",
                             "'" + word + "'",
                             kind == ValueKind::bit ? "{bit}" : "NULL",
                             scaled ? "{scale}" : "1",
                             scaled ? "{offset}" : "0",
                             rounded ? "{decimals}" : "NULL"};
                sql += fmt::format(
                    "        WHEN {} THEN {}\n",
                    sql_text(fmt::format("{} {} {}", word, scaled, rounded)),
                    sql_text(postgresql_view_sql(engineering_value_sql(postgresql_dialect(), t))));
            }
        }
    }
    sql += value_function_tail;
    return sql;
}

std::string postgresql_identity_keys_sql() {
    return std::string(identity_keys_sql);
}

std::string postgresql_rollup_schema_sql() {
    return rollup_schema_sql(postgresql_dialect(), "to_timestamp({0})", "");
}

std::string postgresql_base_schema_sql() {
    std::string sql = base_schema_sql(postgresql_dialect());
    sql += identity_keys_sql;
    sql += postgresql_rollup_schema_sql();
    sql += postgresql_definer_sql();
    sql += operators_sql;
    sql += "SELECT public.collect_make_views(NULL, NULL);\n"; // an empty tag_values
    return sql;
}

std::string_view postgresql_column_type(const ColumnView& column) noexcept {
    return column.kind == ValueKind::floating ? "DOUBLE PRECISION" : "BIGINT";
}

std::int64_t month_of(std::int64_t unix_seconds) noexcept {
    using namespace std::chrono;
    const year_month_day date{floor<days>(sys_seconds{seconds{unix_seconds}})};
    return std::int64_t{static_cast<int>(date.year())} * 12 +
           static_cast<unsigned>(date.month()) - 1;
}

std::string partition_name(std::int64_t set, std::int64_t month) {
    const std::string first = month_text(month); // YYYY-MM-01
    return fmt::format("{}_p{}{}", rows_table_name(set), first.substr(0, 4), first.substr(5, 2));
}

std::string postgresql_grants_sql(const std::string& role) {
    const std::string r = quote_identifier(role);
    return fmt::format(
        "REVOKE CREATE ON SCHEMA public FROM {0};\n"
        "GRANT USAGE ON SCHEMA public TO {0};\n"
        "GRANT SELECT, INSERT ON collect_schema, column_sets, set_columns, logs, gaps TO {0};\n"
        "GRANT UPDATE (next_record, last_time, last_in_second) ON logs TO {0};\n"
        "GRANT UPDATE (first_missing), DELETE ON gaps TO {0};\n"
        "GRANT USAGE ON SEQUENCE column_sets_id_seq, logs_id_seq TO {0};\n"
        "GRANT EXECUTE ON FUNCTION collect_add_rows_table(bigint, text[]), "
        "collect_add_partition(bigint, integer), collect_drop_before(bigint), "
        "collect_make_views(bigint, text[]) TO {0};\n"
        "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT ON TABLES TO {0};\n",
        r) + postgresql_rollup_grants_sql(role);
}

std::string postgresql_rollup_grants_sql(const std::string& role) {
    // A batch's rollups go through a temporary table of its session.
    return fmt::format("GRANT SELECT, INSERT, UPDATE ON rollup_minutes, rollup_hours TO {0};\n"
                       "GRANT EXECUTE ON FUNCTION collect_drop_rollups_before(integer, bigint) "
                       "TO {0};\n"
                       "DO $grant$ BEGIN EXECUTE format('GRANT TEMPORARY ON DATABASE %I TO %s', "
                       "current_database(), {1}); END $grant$;\n",
                       quote_identifier(role), sql_text(quote_identifier(role)));
}

std::string postgresql_read_grants_sql(const std::string& role) {
    const std::string r = quote_identifier(role);
    return fmt::format("GRANT USAGE ON SCHEMA public TO {0};\n"
                       "GRANT SELECT ON ALL TABLES IN SCHEMA public TO {0};\n"
                       "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO {0};\n",
                       r);
}

} // namespace snaplog::cli
