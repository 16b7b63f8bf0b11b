// PostgreSQL's client library, loaded when a run first opens a PostgreSQL
// database.
//
// The programs do not link libpq: it brings some twenty shared libraries
// (OpenSSL, Kerberos, LDAP, GnuTLS, ...) that every start would load and
// relocate, also for the runs on an SQLite file. The functions the backend
// calls are defined here under their own names; the first call loads the
// library and each calls its namesake in it. Without the library a
// connection fails, and its error text says that the library is missing.
#include <libpq-fe.h>

#include "platform/lazy_library.h"

namespace {

template <typename F>
F Find(F like, const char* name) {
  static qelba::LazyLibrary library{"libpq.so.5", "libpq.so"};
  return library.Find(like, name);
}

char* Missing() {
  static char text[] = "PostgreSQL's client library (libpq.so.5) cannot be loaded\n";
  return text;
}

}  // namespace

// Each: the real function, or `fail` when the library or the name is missing.
#define QELBA_PQ(ret, name, params, args, fail)     \
  extern "C" ret name params {                      \
    static const auto real = Find(&::name, #name);  \
    if (real == nullptr) return fail;               \
    return real args;                               \
  }
#define QELBA_PQ_VOID(name, params, args)           \
  extern "C" void name params {                     \
    static const auto real = Find(&::name, #name);  \
    if (real != nullptr) real args;                 \
  }

QELBA_PQ(PGconn*, PQconnectdbParams, (const char* const* keywords, const char* const* values, int expand_dbname),
         (keywords, values, expand_dbname), nullptr)
QELBA_PQ_VOID(PQfinish, (PGconn * conn), (conn))
QELBA_PQ(ConnStatusType, PQstatus, (const PGconn* conn), (conn), CONNECTION_BAD)
QELBA_PQ(char*, PQerrorMessage, (const PGconn* conn), (conn), Missing())
QELBA_PQ(PQconninfoOption*, PQconninfoParse, (const char* conninfo, char** errmsg), (conninfo, errmsg),
         (errmsg != nullptr ? (*errmsg = nullptr, nullptr) : nullptr))
QELBA_PQ_VOID(PQconninfoFree, (PQconninfoOption * options), (options))
QELBA_PQ_VOID(PQfreemem, (void* ptr), (ptr))
QELBA_PQ(PGresult*, PQexec, (PGconn * conn, const char* query), (conn, query), nullptr)
QELBA_PQ(PGresult*, PQexecParams,
         (PGconn * conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
          const int* paramLengths, const int* paramFormats, int resultFormat),
         (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat), nullptr)
QELBA_PQ(PGresult*, PQprepare,
         (PGconn * conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes),
         (conn, stmtName, query, nParams, paramTypes), nullptr)
QELBA_PQ(PGresult*, PQexecPrepared,
         (PGconn * conn, const char* stmtName, int nParams, const char* const* paramValues, const int* paramLengths,
          const int* paramFormats, int resultFormat),
         (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat), nullptr)
QELBA_PQ_VOID(PQclear, (PGresult * res), (res))
QELBA_PQ(ExecStatusType, PQresultStatus, (const PGresult* res), (res), PGRES_FATAL_ERROR)
QELBA_PQ(char*, PQresultErrorMessage, (const PGresult* res), (res), Missing())
QELBA_PQ(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode), nullptr)
QELBA_PQ(int, PQntuples, (const PGresult* res), (res), 0)
QELBA_PQ(int, PQnfields, (const PGresult* res), (res), 0)
QELBA_PQ(char*, PQfname, (const PGresult* res, int field_num), (res, field_num), nullptr)
QELBA_PQ(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num), nullptr)
QELBA_PQ(int, PQgetlength, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num), 0)
QELBA_PQ(int, PQgetisnull, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num), 1)
QELBA_PQ(const char*, PQparameterStatus, (const PGconn* conn, const char* paramName), (conn, paramName), nullptr)
QELBA_PQ(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn * conn, PQnoticeProcessor proc, void* arg),
         (conn, proc, arg), nullptr)

// Pipeline mode: many statements sent before their answers are read.
QELBA_PQ(int, PQsendQueryParams,
         (PGconn * conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
          const int* paramLengths, const int* paramFormats, int resultFormat),
         (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat), 0)
QELBA_PQ(int, PQsendPrepare,
         (PGconn * conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes),
         (conn, stmtName, query, nParams, paramTypes), 0)
QELBA_PQ(int, PQsendQueryPrepared,
         (PGconn * conn, const char* stmtName, int nParams, const char* const* paramValues, const int* paramLengths,
          const int* paramFormats, int resultFormat),
         (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat), 0)
QELBA_PQ(PGresult*, PQgetResult, (PGconn * conn), (conn), nullptr)
QELBA_PQ(int, PQenterPipelineMode, (PGconn * conn), (conn), 0)
QELBA_PQ(int, PQexitPipelineMode, (PGconn * conn), (conn), 0)
QELBA_PQ(int, PQpipelineSync, (PGconn * conn), (conn), 0)
QELBA_PQ(PGpipelineStatus, PQpipelineStatus, (const PGconn* conn), (conn), PQ_PIPELINE_OFF)

#undef QELBA_PQ
#undef QELBA_PQ_VOID
