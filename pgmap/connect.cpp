// Connecting to a map on a PostgreSQL server: the location's form, the
// wait for a server that does not answer yet, the map's lock, its schema.
#include "pgmap/pgmap.h"

#include "pgmap/engine.h"
#include "pgmap/schema.h"

#include "host/signals.h"
#include "ovw/ovw.h"

#include <cstdint>

namespace pgmap {

bool isServerLocation(const std::string &location)
{
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string displayUri(const std::string &uri)
{
    // postgresql://user:password@host/...: the password is left out.
    const size_t scheme = uri.find("://");
    const size_t at = uri.find('@');
    if (scheme == std::string::npos || at == std::string::npos)
        return uri;
    const size_t colon = uri.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at)
        return uri;
    return uri.substr(0, colon) + uri.substr(at);
}

namespace {

// Longest pause between two tries to reach a server that does not answer.
constexpr int kLongestPauseMs = 2000;

std::string trimmed(const char *text)
{
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Whether libpq can read the URI; else why not in err.
bool wellFormed(const std::string &uri, std::string &err)
{
    char *parseError = nullptr;
    PQconninfoOption *options = PQconninfoParse(uri.c_str(), &parseError);
    if (options == nullptr) {
        err = "malformed URI: " + trimmed(parseError != nullptr ? parseError : "cannot be read");
        PQfreemem(parseError);
        return false;
    }
    PQconninfoFree(options);
    return true;
}

}  // namespace

int openMap(const std::string &uri, const WaitReport &wait, std::unique_ptr<mapdb::Engine> &out, std::string &err)
{
    if (!wellFormed(uri, err))
        return OVw_MAP_SERVER_REFUSED;
    // A server that does not answer (not started, starting, restarting) is
    // waited for; one that answers and refuses is refused at once.
    int64_t waitedMs = 0;
    int pauseMs = 50;
    PGconn *conn = nullptr;
    for (;;) {
        conn = PQconnectdb(uri.c_str());
        if (PQstatus(conn) == CONNECTION_OK)
            break;
        const std::string why = trimmed(PQerrorMessage(conn));
        PQfinish(conn);
        conn = nullptr;
        const PGPing ping = PQping(uri.c_str());
        if (ping == PQPING_OK || ping == PQPING_NO_ATTEMPT) {
            err = why;
            if (waitedMs > 0)
                wait(waitedMs, true);
            return OVw_MAP_SERVER_REFUSED;
        }
        if (stopRequested()) {
            err = "stopped while waiting for the server: " + why;
            return OVw_MAP_SERVER_UNREACHABLE;
        }
        sleepUnlessStopped(pauseMs);
        waitedMs += pauseMs;
        pauseMs = pauseMs * 2 > kLongestPauseMs ? kLongestPauseMs : pauseMs * 2;
        wait(waitedMs, false);
    }
    if (waitedMs > 0)
        wait(waitedMs, true);
    // Messages of the server at notice level stay out of the program's output.
    PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
    // The stream's texts are bytes, kept as they come: the database must
    // take any (SQL_ASCII), as a map file does.
    const char *encoding = PQparameterStatus(conn, "server_encoding");
    if (encoding == nullptr || std::string(encoding) != "SQL_ASCII") {
        err = std::string("its database's encoding is ") + (encoding != nullptr ? encoding : "unknown") +
              ", not SQL_ASCII: a map keeps the texts of the stream byte for byte (create the database with"
              " ENCODING 'SQL_ASCII' TEMPLATE template0)";
        PQfinish(conn);
        return OVw_MAP_SERVER_REFUSED;
    }
    // The map's lock: one key from the database and the schema names.
    PGresult *r = PQexec(conn, "SELECT hashtextextended(current_database() || '/' || coalesce(current_schema(), ''), 0)");
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        err = trimmed(PQresultErrorMessage(r));
        PQclear(r);
        PQfinish(conn);
        return OVw_STORAGE_FAILURE;
    }
    const int64_t key = std::stoll(PQgetvalue(r, 0, 0));
    PQclear(r);
    auto engine = std::make_unique<PgEngine>(conn, uri, key);
    std::string lockError;
    if (!engine->lock(lockError)) {
        err = lockError.empty() ? "another daemon has this map open" : trimmed(lockError.c_str());
        return lockError.empty() ? OVw_MAP_IN_USE : OVw_STORAGE_FAILURE;
    }
    if (const int code = ensureSchema(*engine, err))
        return code;
    engine->listen("tq_map_events");
    out = std::move(engine);
    return 0;
}

int openReader(const std::string &uri, std::unique_ptr<mapdb::Engine> &out, std::string &err)
{
    if (!wellFormed(uri, err))
        return OVw_MAP_SERVER_REFUSED;
    PGconn *conn = PQconnectdb(uri.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        err = trimmed(PQerrorMessage(conn));
        PQfinish(conn);
        return OVw_MAP_SERVER_REFUSED;
    }
    PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
    auto engine = std::make_unique<PgEngine>(conn, uri, 0, false);
    if (const int code = ensureSchema(*engine, err, false))
        return code;
    out = std::move(engine);
    return 0;
}

}  // namespace pgmap
