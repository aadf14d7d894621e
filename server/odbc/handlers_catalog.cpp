// Catalog handlers: the eleven catalog functions run on the statement's
// driver handle, their result set described into the IRD like any other.
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "handler_util.h"
#include "handlers.h"
#include "record_lists.h"
#include "trace_log.h"
#include "early_attributes.h"
#include "wide_text.h"

using namespace kyvek::server;

namespace {

// One name argument: the received block, and the length the application gave.
struct Name {
  // Points into the received block itself rather than a copy, so a Name is only valid while that
  // block is.
  SQLCHAR* text = nullptr;
  SQLSMALLINT length = 0;
  // When false, catalog posts HY090 before the driver is called.
  bool ok = true;
};

// The driver reads the name by its length: it never runs past the block, and
// SQL_NTS holds only with a NUL inside it. No block is a null name.
Name name_arg(int32_t block_length, char* text, int16_t length) {
  Name n;
  // No text or an empty block gives a null name of length 0 with ok still true, so the driver gets
  // a null argument rather than an error.
  if (text == nullptr || block_length <= 0) return n;
  n.text = reinterpret_cast<SQLCHAR*>(text);
  if (length == SQL_NTS) {
    // With SQL_NTS the driver scans for a NUL, so one must lie inside the block. For example, a
    // 5-byte block "abcde" with no NUL fails.
    n.ok = memchr(text, '\0', static_cast<size_t>(block_length)) != nullptr;
    n.length = SQL_NTS;
  } else {
    // An explicit length must fit the block. A length of 12 on a 10-byte block fails, as does any
    // negative length other than SQL_NTS.
    n.ok = length >= 0 && length <= block_length;
    n.length = length;
  }
  return n;
}

// A name sent as a block alone: its text up to a NUL or the block's end.
Name block_name(int32_t block_length, char* text) {
  Name n;
  if (text == nullptr || block_length <= 0) return n;
  n.text = reinterpret_cast<SQLCHAR*>(text);
  // The scan is bounded by the block and by 32767, so the count always fits SQLSMALLINT. A
  // 40000-byte block with no NUL yields 32767.
  n.length = static_cast<SQLSMALLINT>(strnlen(text, static_cast<size_t>(block_length) < 32767 ? block_length : 32767));
  return n;
}

// How a member traces: whether it writes an invalid-handle line, and whether
// its exit line after a driver failure says so ("(Drivers SQLTables failed)").
struct Lines {
  // False makes enter silent on a bad handle; only sql_column_privileges sets it so.
  bool invalid_handle = true;
  // Only sql_tables sets this, which is why the reason text names SQLTables.
  bool driver_failure = false;
};

// The common steps around one catalog call.
template <typename Call>
int16_t catalog(void* handle, const char* name, std::initializer_list<Name> names, Call call, Lines lines = {}) {
  // The statement's records are cleared on entry, so only this call's diagnostics remain. A handle
  // enter rejects returns SQL_INVALID_HANDLE without running the body.
  statement_t* stmt =
      enter<statement_t>(handle, name, Diags::clear, lines.invalid_handle ? InvalidLine::traced : InvalidLine::silent);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // Every path below returns through the Exit. A reason given to exit.because travels with that
  // return.
  return through_exit(name, [&](Exit& exit) -> SQLRETURN {
    connection_t* dbc = veks_stmt_dbc(stmt);
    // The statement's owning connection must itself check out as a DBC handle, or the call fails
    // with HY000 before any flag is touched.
    if (dbc == nullptr || veks_chk_handle(VEKS_DBC, dbc) != 0) {
      exit.because("invalid backwards DBC pointer");
      veks_post(&stmt->diags, nullptr, sqlstate::kHY000.state, 2, "General error: Internal server error (%s)", name);
      return SQL_ERROR;
    }
    // Cleared before the names are checked, so even a refused call drops the previous result's
    // described state.
    stmt->flags &= ~static_cast<uint32_t>(STMT_DESCRIBED | STMT_COLUMNS_ASKED);
    kyvek::server::early_attributes_forget(stmt);
    // All names are checked before anything reaches the driver; the first bad one ends the call
    // with HY090.
    for (const Name& n : names) {
      if (!n.ok) {
        exit.because("invalid NameLength");
        KY_POST_STMT(stmt, sqlstate::kHY090, 0);
        return SQL_ERROR;
      }
    }
    // The names go to the W function on a wide connection, where the narrow
    // one would pass them through a form that cannot hold them all.
    WideNames wide;
    // Starts from the connection's wide setting, and the && skips further conversions once one
    // name fails. A single name that cannot be converted therefore sends every name through the
    // narrow function with its original bytes.
    bool all_wide = wide_text_calls(dbc);
    for (const Name& n : names) all_wide = all_wide && wide.add(n.text, n.length);
    // The per-function lambda chooses the W function exactly when it gets a non-null WideNames.
    SQLRETURN rc = call(stmt->driver_stmt, all_wide ? &wide : nullptr);
    // The driver's own code goes back unchanged, and no result set is set up for a failed call.
    if (!succeeded(rc)) {
      if (lines.driver_failure) exit.because("Drivers SQLTables failed");
      return rc;
    }
    // The driver's code is passed in, so SQL_SUCCESS_WITH_INFO is kept in mind while the result
    // set is made.
    if (!succeeded(veks_new_result_set(stmt, rc))) {
      exit.because("veks_new_result_set failed");
      KY_POST_STMT(stmt, sqlstate::kHY000.state, 6, "General error: veks_new_result_set() failed");
      return SQL_ERROR;
    }
    // Returning the driver's code keeps a with-info success visible to the client.
    return rc;
  });
}

// Reads the trace setting on each call, so a change applies to the next handler entered.
bool entry_on() { return trace_on(kTraceEntry); }

}  // namespace

extern "C" int16_t sql_get_type_info(void* handle, int16_t type) {
  statement_t* stmt = as_stmt(handle);
  if (entry_on()) log_printf_tid("sql_get_type_info(%p,%d)\n", handle, type);
  // When as_stmt finds no statement, the type goes unmapped. catalog's own enter then decides
  // whether the handle is valid.
  const int16_t mapped = stmt != nullptr ? map_sql_type_odbc2(veks_stmt_dbc(stmt), type) : type;
  // No names are passed, so the wide choice never matters and the narrow SQLGetTypeInfo is always
  // used.
  return catalog(handle, "sql_get_type_info", {}, [&](SQLHSTMT h, WideNames* w) { return SQLGetTypeInfo(h, mapped); });
}

extern "C" int16_t sql_tables(void* handle, int32_t cl, char* c, int16_t cn, int32_t sl, char* s, int16_t sn,
                              int32_t tl, char* t, int16_t tn, int32_t yl, char* y, int16_t yn) {
  if (entry_on())
    log_printf_tid("sql_tables(%p,%ld,%p,%d,%ld,%p,%d,%ld,%p,%d,%ld,%p,%d)\n", handle, (long)cl, (void*)c, cn, (long)sl,
                   (void*)s, sn, (long)tl, (void*)t, tn, (long)yl, (void*)y, yn);
  // The order a, b, d, e fixes the wide indices 0 to 3 used in the lambda.
  Name a = name_arg(cl, c, cn), b = name_arg(sl, s, sn), d = name_arg(tl, t, tn), e = name_arg(yl, y, yn);
  // Lines{true, true} also makes a driver failure's exit line say so.
  return catalog(
      handle, "sql_tables", {a, b, d, e},
      [&](SQLHSTMT h, WideNames* w) {
        // w->text(i) follows the initializer-list order, so index 3 is the table type argument.
        if (w != nullptr)
          return SQLTablesW(h, w->text(0), w->length(0), w->text(1), w->length(1), w->text(2), w->length(2),
                            w->text(3), w->length(3));
        return SQLTables(h, a.text, a.length, b.text, b.length, d.text, d.length, e.text, e.length);
      },
      Lines{true, true});
}

extern "C" int16_t sql_special_columns(void* handle, int16_t id_type, int32_t cl, char* c, int16_t cn, int32_t sl,
                                       char* s, int16_t sn, int32_t tl, char* t, int16_t tn, int16_t scope,
                                       int16_t nullable) {
  if (entry_on())
    log_printf_tid("sql_special_columns(%p,%d,%ld,%p,%d,%ld,%p,%d%d,%ld,%p,%d,%d)\n", handle, id_type, (long)cl,
                   (void*)c, cn, (long)sl, (void*)s, sn, tn, (long)tl, (void*)t, scope, nullable);
  // id_type, scope and nullable go to the driver only cast to unsigned. For example, -1 arrives as
  // 65535 and the driver judges it.
  Name a = name_arg(cl, c, cn), b = name_arg(sl, s, sn), d = name_arg(tl, t, tn);
  return catalog(handle, "sql_special_columns", {a, b, d}, [&](SQLHSTMT h, WideNames* w) {
    if (w != nullptr)
      return SQLSpecialColumnsW(h, static_cast<SQLUSMALLINT>(id_type), w->text(0), w->length(0), w->text(1),
                                w->length(1), w->text(2), w->length(2), static_cast<SQLUSMALLINT>(scope),
                                static_cast<SQLUSMALLINT>(nullable));
    return SQLSpecialColumns(h, static_cast<SQLUSMALLINT>(id_type), a.text, a.length, b.text, b.length, d.text,
                             d.length, static_cast<SQLUSMALLINT>(scope), static_cast<SQLUSMALLINT>(nullable));
  });
}

extern "C" int16_t sql_statistics(void* handle, int32_t cl, char* c, int16_t cn, int32_t sl, char* s, int16_t sn,
                                  int32_t tl, char* t, int16_t tn, int16_t unique, int16_t reserved) {
  // unique and reserved are logged as unsigned 16-bit values, matching how they are passed on.
  if (entry_on())
    log_printf_tid("sql_statistics(%p,%ld,%p,%d,%ld,%p,%d,%ld,%p,%d,%u,%u)\n", handle, (long)cl, (void*)c, cn, (long)sl,
                   (void*)s, sn, (long)tl, (void*)t, tn, (unsigned)(uint16_t)unique, (unsigned)(uint16_t)reserved);
  // Catalog, schema and table names, each checked against its own block.
  Name a = name_arg(cl, c, cn), b = name_arg(sl, s, sn), d = name_arg(tl, t, tn);
  return catalog(handle, "sql_statistics", {a, b, d}, [&](SQLHSTMT h, WideNames* w) {
    if (w != nullptr)
      return SQLStatisticsW(h, w->text(0), w->length(0), w->text(1), w->length(1), w->text(2), w->length(2),
                            static_cast<SQLUSMALLINT>(unique), static_cast<SQLUSMALLINT>(reserved));
    // The two options go through as SQLUSMALLINT, like the wide call's.
    return SQLStatistics(h, a.text, a.length, b.text, b.length, d.text, d.length, static_cast<SQLUSMALLINT>(unique),
                         static_cast<SQLUSMALLINT>(reserved));
  });
}

extern "C" int16_t sql_primary_keys(void* handle, int32_t cl, char* c, int16_t cn, int32_t sl, char* s, int16_t sn,
                                    int32_t tl, char* t, int16_t tn) {
  if (entry_on())
    log_printf_tid("sql_primary_keys(%p,%ld,%p,%d,%ld,%p,%d,%ld,%p,%d)\n", handle, (long)cl, (void*)c, cn, (long)sl,
                   (void*)s, sn, (long)tl, (void*)t, tn);
  // Three names: catalog, schema and table.
  Name a = name_arg(cl, c, cn), b = name_arg(sl, s, sn), d = name_arg(tl, t, tn);
  return catalog(handle, "sql_primary_keys", {a, b, d},
                 [&](SQLHSTMT h, WideNames* w) {
                   if (w != nullptr)
                     return SQLPrimaryKeysW(h, w->text(0), w->length(0), w->text(1), w->length(1), w->text(2),
                                            w->length(2));
                   return SQLPrimaryKeys(h, a.text, a.length, b.text, b.length, d.text, d.length);
                 });
}

extern "C" int16_t sql_foreign_keys(void* handle, int32_t l1, char* t1, int16_t n1, int32_t l2, char* t2, int16_t n2,
                                    int32_t l3, char* t3, int16_t n3, int32_t l4, char* t4, int16_t n4, int32_t l5,
                                    char* t5, int16_t n5, int32_t l6, char* t6, int16_t n6) {
  if (entry_on())
    log_printf_tid("sql_foreign_keys(%p,%ld,%p,%d,%ld,%p,%d,%ld,%p,%d,%ld,%p,%d,%ld,%p,%d,%ld,%p,%d,)\n", handle,
                   (long)l1, (void*)t1, n1, (long)l2, (void*)t2, n2, (long)l3, (void*)t3, n3, (long)l4, (void*)t4, n4,
                   (long)l5, (void*)t5, n5, (long)l6, (void*)t6, n6);
  // The six names follow SQLForeignKeys: the primary-key table's catalog, schema and table, then
  // the foreign-key table's.
  Name a = name_arg(l1, t1, n1), b = name_arg(l2, t2, n2), c = name_arg(l3, t3, n3);
  Name d = name_arg(l4, t4, n4), e = name_arg(l5, t5, n5), f = name_arg(l6, t6, n6);
  // Any one of the six failing its check refuses the whole call with HY090.
  return catalog(handle, "sql_foreign_keys", {a, b, c, d, e, f}, [&](SQLHSTMT h, WideNames* w) {
    if (w != nullptr)
      return SQLForeignKeysW(h, w->text(0), w->length(0), w->text(1), w->length(1), w->text(2), w->length(2),
                             w->text(3), w->length(3), w->text(4), w->length(4), w->text(5), w->length(5));
    return SQLForeignKeys(h, a.text, a.length, b.text, b.length, c.text, c.length, d.text, d.length, e.text, e.length,
                          f.text, f.length);
  });
}

extern "C" int16_t sql_table_privileges(void* handle, int32_t cl, char* c, int16_t cn, int32_t sl, char* s, int16_t sn,
                                        int32_t tl, char* t, int16_t tn) {
  if (entry_on())
    log_printf_tid("sql_table_privileges(%p,%ld,%p,%d,%ld,%p,%d,%ld,%p,%d)\n", handle, (long)cl, (void*)c, cn, (long)sl,
                   (void*)s, sn, (long)tl, (void*)t, tn);
  // Three names, checked like the other table functions' names.
  Name a = name_arg(cl, c, cn), b = name_arg(sl, s, sn), d = name_arg(tl, t, tn);
  return catalog(handle, "sql_table_privileges", {a, b, d}, [&](SQLHSTMT h, WideNames* w) {
    if (w != nullptr)
      return SQLTablePrivilegesW(h, w->text(0), w->length(0), w->text(1), w->length(1), w->text(2), w->length(2));
    return SQLTablePrivileges(h, a.text, a.length, b.text, b.length, d.text, d.length);
  });
}

extern "C" int16_t sql_procedures(void* handle, int32_t cl, char* c, int16_t cn, int32_t sl, char* s, int16_t sn,
                                  int32_t pl, char* p, int16_t pn) {
  if (entry_on())
    log_printf_tid("sql_procedures(%p,%ld,%p,%ld,%p,%ld,%p)\n", handle, (long)cn, (void*)c, (long)sn, (void*)s,
                   (long)pn, (void*)p);
  // The third name is the procedure name, checked against its own block pl.
  Name a = name_arg(cl, c, cn), b = name_arg(sl, s, sn), d = name_arg(pl, p, pn);
  return catalog(handle, "sql_procedures", {a, b, d},
                 [&](SQLHSTMT h, WideNames* w) {
                   if (w != nullptr)
                     return SQLProceduresW(h, w->text(0), w->length(0), w->text(1), w->length(1), w->text(2),
                                           w->length(2));
                   return SQLProcedures(h, a.text, a.length, b.text, b.length, d.text, d.length);
                 });
}

extern "C" int16_t sql_procedure_columns(void* handle, int32_t cl, char* c, int16_t cn, int32_t sl, char* s, int16_t sn,
                                         int32_t pl, char* p, int16_t pn, int32_t ol, char* o, int16_t on) {
  if (entry_on())
    log_printf_tid("sql_procedure_columns(%p,%ld,%p,%ld,%p,%ld,%p,%ld,%p)\n", handle, (long)cn, (void*)c, (long)sn,
                   (void*)s, (long)pn, (void*)p, (long)on, (void*)o);
  // The fourth name is the column name pattern, wide index 3.
  Name a = name_arg(cl, c, cn), b = name_arg(sl, s, sn), d = name_arg(pl, p, pn), e = name_arg(ol, o, on);
  return catalog(handle, "sql_procedure_columns", {a, b, d, e}, [&](SQLHSTMT h, WideNames* w) {
    if (w != nullptr)
      return SQLProcedureColumnsW(h, w->text(0), w->length(0), w->text(1), w->length(1), w->text(2), w->length(2),
                                  w->text(3), w->length(3));
    return SQLProcedureColumns(h, a.text, a.length, b.text, b.length, d.text, d.length, e.text, e.length);
  });
}

extern "C" int16_t sql_columns(void* handle, int32_t cl, char* c, int16_t cn, int32_t sl, char* s, int16_t sn,
                               int32_t tl, char* t, int16_t tn, int32_t ol, char* o, int16_t on) {
  // The entry line carries no arguments.
  if (trace_on(kTraceEntry)) log_printf_tid("sql_columns()\n");
  Name a = name_arg(cl, c, cn), b = name_arg(sl, s, sn), d = name_arg(tl, t, tn), e = name_arg(ol, o, on);
  return catalog(handle, "sql_columns", {a, b, d, e}, [&](SQLHSTMT h, WideNames* w) {
    if (w != nullptr)
      return SQLColumnsW(h, w->text(0), w->length(0), w->text(1), w->length(1), w->text(2), w->length(2), w->text(3),
                         w->length(3));
    return SQLColumns(h, a.text, a.length, b.text, b.length, d.text, d.length, e.text, e.length);
  });
}

extern "C" int16_t sql_column_privileges(void* handle, int32_t cl, char* c, int32_t sl, char* s, int32_t tl, char* t,
                                         int32_t ol, char* o) {
  // No application lengths arrive here: block_name never fails, so these names never cause HY090,
  // and each length is measured up to a NUL.
  Name a = block_name(cl, c), b = block_name(sl, s), d = block_name(tl, t), e = block_name(ol, o);
  // Lines{false, false} keeps an invalid handle out of the trace and leaves a driver failure's
  // exit line without a reason.
  return catalog(
      handle, "sql_column_privileges", {a, b, d, e},
      [&](SQLHSTMT h, WideNames* w) {
        if (w != nullptr)
          return SQLColumnPrivilegesW(h, w->text(0), w->length(0), w->text(1), w->length(1), w->text(2), w->length(2),
                                      w->text(3), w->length(3));
        // The narrow call gets the measured lengths, never SQL_NTS.
        return SQLColumnPrivileges(h, a.text, a.length, b.text, b.length, d.text, d.length, e.text, e.length);
      },
      Lines{false, false});
}
