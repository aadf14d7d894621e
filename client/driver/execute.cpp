// Statement execution: SQLPrepare, SQLExecute, SQLExecDirect, SQLBindParameter,
// SQLDescribeParam, SQLNumParams, SQLNativeSql, SQLMoreResults, SQLRowCount,
// SQLCancel, SQLCloseCursor; the statement prologue and the new-result-set step.
// Nothing runs locally: each call goes to the server's twin statement, with
// the bound parameters sent before an execution and the status arrays, counts
// and output parameters brought back after it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "remote.h"
#include "api.h"
#include "block_fetch.h"
#include "codepage_data.h"
#include "cursor_model.h"
#include "sql_types.h"
#include "statements.h"
#include "trace.h"

namespace kyvek::driver {

SQLRETURN StmtCall::fail(int32_t native, const char* state, const char* message, bool odbc3) const {
  post_client(&stmt->diags, dbc, native, state, odbc3, "%s", message);
  return SQL_ERROR;
}

SQLRETURN StmtCall::failf(int32_t native, const char* state, const char* fmt, ...) const {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return fail(native, state, text);
}

SQLRETURN stmt_enter(SQLHSTMT handle, StmtCall& call, const char* text2, const char* text3) {
  if (vekc_chk_handle(kStmt, handle)) return SQL_INVALID_HANDLE;
  call.stmt = static_cast<client_stmt*>(handle);
  call.x = call.stmt;
  call.lock = std::unique_lock<std::recursive_mutex>(call.x->lock);
  clear_errors(&call.stmt->diags);
  call.stmt->diag_row_count.reset();
  auto* dbc = static_cast<client_dbc*>(call.stmt->owner);
  if (vekc_chk_handle(kDbc, dbc)) {
    post_client(&call.stmt->diags, nullptr, 2, sqlstate::kHY000.state, false, "%s", text2);
    return SQL_ERROR;
  }
  call.dbc = dbc;
  if (!is_connected(dbc)) return call.fail(3, sqlstate::kHY000.state, text3 ? text3 : text2);
  if (dbc->dead) return call.fail(45, sqlstate::k08S01);
  return SQL_SUCCESS;
}

void vek_new_result_set(client_stmt* stmt, int metadata, SQLRETURN result) {
  auto* dbc = static_cast<client_dbc*>(stmt->owner);
  // Taken already when they were read behind the execution.
  const bool taken = diag_flags(&stmt->diags) & kDiagServerTaken;
  if (result == SQL_SUCCESS_WITH_INFO && !taken)
    retrieve_server_diags(dbc, kStmt, stmt, SQL_HANDLE_STMT, reinterpret_cast<uint64_t>(stmt->driver_stmt));
  ahead_forget(stmt);
  stmt->blocks_rowset_left = 0;
  stmt->execution_refused = false;
  stmt->blocks_app_rows_left = 0;
  stmt->blocks_past_end = false;
  // Block-fetch mode always ends locally, whatever the server says.
  if (stmt->flags & kStmtBlockFetchOn) block_fetch_stop(stmt);
  block_fetch_new_result(stmt);
  stmt->ahead_executed = false;
  stmt->ahead_text_learnt = false;
  stmt->result_text.clear();  // an execution names its own
  stmt->had_result = true;
  stmt->ahead_first_block = false;
  stmt->flags &= ~static_cast<uint32_t>(kStmtBlockFetchOn | kStmtBlockFetchTried);
  stmt->flags |= kStmtNewResult;
  stmt->described.clear();
  stmt->described_asked = false;
  stmt->described_by_application = false;
  stmt->described_from_copy.clear();
  stmt->described_told = 0;
  forget_count_before_positioning(stmt, false);
  stmt->getdata_count = 0;
  stmt->part_column = 0;
  stmt->left_in_part = false;
  ++stmt->row_moves;
  stmt->result_moves = stmt->row_moves;
  stmt->block_cursor = -1;
  // The column count is asked when first needed (fetch_column_descriptions):
  // most result sets never need it, and it saves a round trip per execution.
  // After a warning it is asked now: the call also clears the server's copy
  // of the records just taken over, so that they are not read twice.
  stmt->result_columns = -1;
  if (result == SQL_SUCCESS_WITH_INFO && !taken && dbc && dbc->rpc && !dbc->dead) {
    int16_t n = -1;
    for (int tries = 0; tries < 1000; ++tries)
      if (remote_sql_num_result_cols(dbc->rpc, stmt->driver_stmt, &n) != SQL_STILL_EXECUTING) break;
    stmt->result_columns = n;
  }
  if (metadata & 0x1) {
    stmt->flags |= kStmtMetadata;
    TRACE(kTraceDetail, "\tMetadata result-set\n");
  } else {
    stmt->flags &= ~static_cast<uint32_t>(kStmtMetadata);
  }
}

void forget_result_descriptions(client_stmt* stmt) {
  // What the execution brought of the result set (its column attributes,
  // counts and rows) goes with it: psqlODBC refuses SQLColAttribute past the
  // last result set ("No query has been executed with that handle").
  ahead_forget(stmt);
  // Asked, and none kept: every description goes to the target.
  stmt->described.clear();
  stmt->described_asked = true;
  stmt->result_columns = -1;
  forget_count_before_positioning(stmt, false);
}

void vek_execution_failed(client_stmt* stmt, bool result_kept) {
  // The rows read ahead of the result set before are gone with it: the next
  // fetch is the target's to answer (SQLite refuses it, where the driver
  // would have told the end of the old result set).
  ahead_forget(stmt);
  stmt->execution_refused = true;
  stmt->had_result = true;
  if ((stmt->flags & kStmtBlockFetchOn) && stmt->block) {
    const client_desc* cells = stmt->block->cells.desc();
    stmt->blocks_rowset_left = cells ? cells->array_size : 0;
    stmt->blocks_app_rows_left = 0;
    stmt->blocks_past_end = false;
  stmt->blocks_past_end = false;
  }
  if (stmt->flags & kStmtBlockFetchOn) block_fetch_stop(stmt);
  block_fetch_new_result(stmt);
  stmt->ahead_first_block = false;
  stmt->ahead_text_learnt = false;
  stmt->result_text.clear();
  stmt->flags &= ~static_cast<uint32_t>(kStmtBlockFetchOn | kStmtBlockFetchTried);
  ahead_counts_forget(stmt);
  // Where the target kept the result set before, it counts its rows as it
  // did: the count from before the driver's own positioning stays.
  if (!result_kept) forget_count_before_positioning(stmt, false);
  stmt->described.clear();
  stmt->described_asked = false;
  // The application's description was of the result set before: telling
  // the target of it now would have it describe columns it may not have
  // (SQLite refuses that, and its record turns up with the next call).
  // Where the target kept that result set, it is still the one described.
  if (!result_kept) {
    stmt->described_by_application = false;
    stmt->described_from_copy.clear();
    stmt->described_told = 0;
  }
  stmt->result_columns = -1;
}

}  // namespace kyvek::driver

using namespace kyvek::driver;

namespace {

bool odbc3(const client_dbc* dbc) { return !dbc->env || dbc->env->odbc_version >= 3; }

// Bytes of a statement text as sent: the length, or the text with its NUL.
int32_t text_bytes(const SQLCHAR* text, SQLINTEGER len) {
  if (len == SQL_NTS) return static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(text)) + 1);
  return len;
}

// Operation array of the APD, when the application set one.
SQLRETURN send_param_operations(StmtCall& c) {
  client_desc* apd = cur_desc(c.stmt, DESC_APD);
  if (!apd || !apd->array_status_ptr) return SQL_SUCCESS;
  TRACE(kTraceData, "\tsynching param operations array\n");
  SQLULEN n = apd->array_size < 1 ? 1 : apd->array_size;
  if (n * 2 > INT32_MAX) return c.fail(0, sqlstate::kHY001);
  return remote_synch_parameter_operations_array(c.rpc(), c.server(), static_cast<int32_t>(n * 2),
                                                 reinterpret_cast<const int16_t*>(apd->array_status_ptr));
}

SQLRETURN check_text(StmtCall& c, SQLCHAR* text, SQLINTEGER len) {
  if (!text) return c.fail(0, sqlstate::kHY009);
  if (len < 0 && len != SQL_NTS) return c.fail(0, sqlstate::kHY090);
  return SQL_SUCCESS;
}

// The exit line is the guard's (odbc_api.cpp).
SQLRETURN finish(const char*, SQLRETURN rc) { return rc; }

// Binds a parameter at the server. A binding the target accepted with
// SQL_SUCCESS before, the same in all the server sees (the buffers are the
// driver's own there), is accepted again: it leaves with the next call and
// nobody waits for it. pyodbc resets its parameters after every execution
// and binds them again, each time in a buffer of its own, before the next.
SQLRETURN bind_at_server(StmtCall& c, SQLUSMALLINT number, const client_stmt::ServerBinding& b) {
  auto& known = c.x->server_bindings;
  const size_t at = number - 1u;
  const bool quiet = c.dbc->async_enable == SQL_ASYNC_ENABLE_OFF && c.stmt->options[SQL_ASYNC_ENABLE] == SQL_ASYNC_ENABLE_OFF;
  if (quiet && at < known.size() && known[at] == b) {
    TRACE(kTraceDetail, "\tThe binding the target accepted before goes with the next call\n");
    return kyproc::client::post<kyproc::rows::sql_bind_parameter>(c.rpc(), c.server(), static_cast<int16_t>(number),
                                                                  b.io, b.c_type, b.sql_type, int32_t{b.value},
                                                                  b.size, b.digits, b.room, SQLLEN{b.indicator})
               ? SQL_SUCCESS
               : SQL_ERROR;
  }
  const SQLRETURN rc = remote_sql_bind_parameter(c.rpc(), c.server(), static_cast<int16_t>(number), b.io, b.c_type,
                                                 b.sql_type, b.value ? 1 : 0, b.size, b.digits, b.room,
                                                 b.indicator ? 1 : 0);
  constexpr size_t kMostKept = 1024;
  if (at < kMostKept) {
    if (known.size() <= at) known.resize(at + 1);
    known[at] = rc == SQL_SUCCESS ? b : client_stmt::ServerBinding{};
  }
  return rc;
}

// The parameter values sent with an execution failed (transfer): the server
// refused the execution, whose answer and follow-ups are read and dropped.
// The application sees the transfer's result and records, as when the
// values went alone and nothing followed them.
template <class Execution>
SQLRETURN values_refused(const char* name, SQLRETURN transfer, Execution& e, ExecutionFollowUps& f,
                         ExecutionAhead& ahead) {
  e.drop();
  f.drop();
  ahead.refused();
  TRACE(kTraceExit, "-%s()=%d (the parameter values failed; the execution was refused)\n", name, transfer);
  return finish(name, transfer);
}

}  // namespace

namespace kyvek::driver::api {

SQLRETURN prepare(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER len) {
  if (tracing(kTraceStatement) && text) {
    int n = len == SQL_NTS ? static_cast<int>(std::strlen(reinterpret_cast<char*>(text)))
                           : (len > 0 ? static_cast<int>(len) : 0);
    TRACE(kTraceStatement, "SQLPrepare:\n%.*s\n\n", n, reinterpret_cast<char*>(text));
  }
  TRACE(kTraceEntry, "SQLPrepare(%p,%p,%ld)\n", handle, static_cast<void*>(text), static_cast<long>(len));
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (Prepare)");
  if (rc != SQL_SUCCESS) return rc;
  c.stmt->flags &= ~static_cast<uint32_t>(kStmtParamCountAsked);
  if ((rc = check_text(c, text, len)) != SQL_SUCCESS) return rc;
  ahead_prepared(c.stmt);
  c.x->param_markers = count_param_markers(text, len);
  c.x->param_descs.clear();
  rc = remote_sql_prepare(c.rpc(), c.server(), text_bytes(text, len), text, len);
  if (rc_ok(rc)) {
    vek_new_result_set(c.stmt, 0, rc);
    if (!odbc3(c.dbc)) cache_param_descriptions(c);
  }
  return finish("SQLPrepare", rc);
}

namespace {

// An application that made no fetch on its result set may have it
// executed, prepared or replaced with the cursor open: its Driver Manager
// passes the call on and the target answers it (SQLite closes the cursor and
// goes on, psqlODBC refuses it and keeps the result set). Where rows read
// ahead with the execution took the server's cursor on, the server's Driver
// Manager would refuse the call for the rows fetched instead: the result set
// is made again, unfetched, so that the target answers the call on it.
void cursor_unfetched_again(StmtCall& c) {
  if (!ahead_rows_unseen(c.stmt) || asks_data_at_execution(c.stmt)) return;
  TRACE(kTraceDetail, "\tThe result set executed again, unfetched, for the call made on it\n");
  remote_sql_free_stmt(c.rpc(), c.server(), SQL_CLOSE);
  kyproc::client::Queued<kyproc::rows::sql_execute> e(c.rpc(), c.server());
  e.take();
}

// The code an execution's reply gave, as the application may see it:
// SQL_NEED_DATA only where a parameter asks for data at execution, and
// SQL_STILL_EXECUTING only on a statement that runs asynchronously. Any
// other is the server's fault: SQL_ERROR with HY000, so that it is neither
// kept as the last execution's status nor taken for the statement's state.
SQLRETURN execution_reply(StmtCall& c, SQLRETURN rc) {
  const client_dbc* dbc = c.dbc;
  const bool async = c.stmt->options[SQL_ASYNC_ENABLE] != SQL_ASYNC_ENABLE_OFF ||
                     dbc->async_enable != SQL_ASYNC_ENABLE_OFF;
  if ((rc != SQL_NEED_DATA || asks_data_at_execution(c.stmt)) && (rc != SQL_STILL_EXECUTING || async)) return rc;
  TRACE(kTraceDetail, "\tAn execution's reply gave %d\n", rc);
  return c.failf(0, sqlstate::kHY000.state, "General error: the server sent an invalid reply (return code %d)", rc);
}

}  // namespace

SQLRETURN exec_direct(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER len) {
  if (tracing(kTraceStatement) && text) log_text(len, reinterpret_cast<char*>(text), 0);
  TRACE(kTraceEntry, "SQLExecDirect(%p,%p,%ld)\n", handle, static_cast<void*>(text), static_cast<long>(len));
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (ExecDirect)");
  if (rc != SQL_SUCCESS) return rc;
  cursor_unfetched_again(c);
  c.stmt->flags &= ~static_cast<uint32_t>(kStmtParamCountAsked);
  if ((rc = check_text(c, text, len)) != SQL_SUCCESS) return rc;
  c.x->param_markers = count_param_markers(text, len);
  if ((rc = send_param_operations(c)) != SQL_SUCCESS) return rc;
  const int32_t bytes = text_bytes(text, len);
  const size_t text_len = static_cast<size_t>(len == SQL_NTS ? bytes - 1 : bytes);
  const std::string_view sql{reinterpret_cast<const char*>(text), text_len};
  ahead_direct_text(c.stmt, sql);
  QueryWait wait(c.dbc, c.x->options[SQL_QUERY_TIMEOUT]);
  ExecutionFollowUps follow_ups(c, false);
  ExecutionAhead ahead(c, false, sql);
  const ExecutionFollowUps* sent = nullptr;
  // An ODBC 2 application's statement with parameters goes as a prepare and
  // an execution (its parameters are described the ODBC 2 way). One without
  // goes as it came: prepared on the server, it would close a cursor the
  // target would have refused to replace, and leave the server's statement
  // prepared, where cursor attributes can no longer be set.
  if (!odbc3(c.dbc) && (c.dbc->client_flags & kFlagMapExecDirect) && c.x->param_markers != 0) {
    bool execute = c.x->last_exec_status == SQL_STILL_EXECUTING;
    QueuedValues values;
    if (!execute) {
      remote_sql_free_stmt(c.rpc(), c.server(), SQL_CLOSE);
      c.x->param_descs.clear();
      rc = remote_sql_prepare(c.rpc(), c.server(), bytes, text, len);
      if (rc_ok(rc)) {
        cache_param_descriptions(c);
        SQLRETURN prc = put_bound_parameters(c, 1, &values);
        if (prc != SQL_SUCCESS) return finish("SQLExecDirect", prc);
        execute = true;
      }
    }
    if (execute) {
      kyproc::client::Queued<kyproc::rows::sql_execute> e(c.rpc(), c.server());
      const SQLRETURN prc = values.take();
      if (prc != SQL_SUCCESS) {
        e.drop();
        return finish("SQLExecDirect", prc);
      }
      rc = execution_reply(c, e.take());
      c.x->last_exec_status = static_cast<int16_t>(rc);
    }
  } else {
    QueuedValues values;
    SQLRETURN prc = put_bound_parameters(c, 2, &values);
    if (prc != SQL_SUCCESS) {
      TRACE(kTraceExit, "-SQLExecDirect()=SQL_ERROR (put_bound_parameters failed)\n");
      return prc;
    }
    kyproc::client::Queued<kyproc::rows::sql_exec_direct> e(c.rpc(), c.server(), bytes, text);
    if (e.queued()) {
      follow_ups.queue();
      ahead.queue();
    }
    if ((prc = values.take()) != SQL_SUCCESS) return values_refused("SQLExecDirect", prc, e, follow_ups, ahead);
    rc = execution_reply(c, e.take());
    follow_ups.collect(rc);
    ahead.collect(rc);
    sent = &follow_ups;
  }
  if (rc == SQL_NEED_DATA) {
    c.stmt->need_data_source = NEED_DATA_EXEC_DIRECT;
    c.stmt->flags |= kStmtParamsReset;  // the target awaits data: see kStmtParamsReset
    TRACE(kTraceDetail, "\tNeed Data\n");
    return rc;
  }
  if (rc_ok(rc)) {
    vek_new_result_set(c.stmt, 0, rc);
    ahead.apply();
    ahead_note_text(c.stmt, sql);
    SQLRETURN orc = output_phase(c, false, sent);
    if (orc != SQL_SUCCESS) rc = orc;
  } else {
    vek_execution_failed(c.stmt, ahead.result_kept());
  }
  return finish("SQLExecDirect", rc);
}

SQLRETURN execute(SQLHSTMT handle) {
  TRACE(kTraceEntry, "SQLExecute(%p)\n", handle);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (Execute)");
  if (rc != SQL_SUCCESS) return rc;
  cursor_unfetched_again(c);
  if ((rc = send_param_operations(c)) != SQL_SUCCESS) return rc;
  QueuedValues values;
  if (c.x->last_exec_status != SQL_STILL_EXECUTING) {
    SQLRETURN prc = put_bound_parameters(c, 1, &values);
    if (prc != SQL_SUCCESS) return finish("SQLExecute", prc);
  } else {
    TRACE(kTraceDetail, "\tOmitting parameters - last status was SQL_STILL_EXECUTING\n");
  }
  QueryWait wait(c.dbc, c.x->options[SQL_QUERY_TIMEOUT]);
  ExecutionFollowUps follow_ups(c, true);
  ExecutionAhead ahead(c, true);
  {
    kyproc::client::Queued<kyproc::rows::sql_execute> e(c.rpc(), c.server());
    if (e.queued()) {
      follow_ups.queue();
      ahead.queue();
    }
    const SQLRETURN prc = values.take();
    if (prc != SQL_SUCCESS) return values_refused("SQLExecute", prc, e, follow_ups, ahead);
    rc = execution_reply(c, e.take());
    follow_ups.collect(rc);
    ahead.collect(rc);
  }
  c.x->last_exec_status = static_cast<int16_t>(rc);
  if (rc == SQL_NEED_DATA) {
    c.stmt->need_data_source = NEED_DATA_EXECUTE;
    c.stmt->flags |= kStmtParamsReset;  // the target awaits data: see kStmtParamsReset
    return rc;
  }
  if (!rc_ok(rc)) {
    vek_execution_failed(c.stmt, ahead.result_kept());
    TRACE(kTraceExit, "-SQLExecute()=%d (remote SQLExecute failed)\n", rc);
    return rc;
  }
  c.stmt->flags &= ~static_cast<uint32_t>(kStmtParamsReset);
  // A re-executed prepared statement starts a new result set like any other
  // execution: the block cache and the learnt column types of the last one go.
  vek_new_result_set(c.stmt, 0, rc);
  ahead.apply();
  SQLRETURN orc = output_phase(c, true, &follow_ups);
  if (orc != SQL_SUCCESS) rc = orc;
  return finish("SQLExecute", rc);
}

SQLRETURN bind_parameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT value_type,
                         SQLSMALLINT param_type, SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER value,
                         SQLLEN buflen, SQLLEN* ind) {
  TRACE(kTraceEntry, "SQLBindParameter(%p,%u,%s,%d,%d,%lu,%d,%p,%ld,%p)\n", handle, number,
        io_type == SQL_PARAM_INPUT    ? "Input"
        : io_type == SQL_PARAM_OUTPUT ? "Output"
                                      : "Input/Output",
        value_type, param_type, static_cast<unsigned long>(column_size), digits, value, static_cast<long>(buflen),
        static_cast<void*>(ind));
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (BindParameter)");
  if (rc != SQL_SUCCESS) return rc;
  if (number == 0) return c.fail(0, sqlstate::k07009);
  if (io_type != SQL_PARAM_INPUT && io_type != SQL_PARAM_INPUT_OUTPUT && io_type != SQL_PARAM_OUTPUT)
    return c.fail(0, sqlstate::kHY105, true);
  if (!value && !ind && io_type != SQL_PARAM_OUTPUT) return c.fail(0, sqlstate::kHY009);
  // A GUID travels in its own field arrays, as a GUID column does.
  if (value_type != SQL_C_GUID && is_valid_ctype(value_type) != 0) return c.fail(0, sqlstate::kHY003);
  if (is_valid_sqltype(param_type) != 0) return c.fail(0, sqlstate::kHY004);
  client_desc *apd = cur_desc(c.stmt, DESC_APD), *ipd = cur_desc(c.stmt, DESC_IPD);
  client_desc_rec* arec = vekc_expand_desc_recs(apd, number);
  client_desc_rec* irec = arec ? vekc_expand_desc_recs(ipd, number) : nullptr;
  if (!arec || !irec) return c.fail(0, sqlstate::kHY001);
  // The binding is sent unless nothing the server holds would change. The
  // decimal digits count too: a new scale or fraction precision must reach it,
  // and so does a binding of a parameter sent as data at execution since.
  const bool same = value && ind && !(c.stmt->flags & kStmtParamsReset) && !arec->dae_sent &&
                    irec->parameter_type == io_type &&
                    arec->concise_type == value_type && irec->concise_type == param_type &&
                    irec->length == column_size && irec->scale == digits && arec->octet_length == buflen &&
                    arec->data_ptr && arec->octet_length_ptr;
  TRACE(kTraceDetail, "\tPassthru:%d\n", same ? 0 : 1);
  SQLSMALLINT sent_type = param_type;
  rc = SQL_SUCCESS;
  if (!same) {
    if ((c.dbc->client_flags & kFlagDecAsNumeric) && param_type == SQL_DECIMAL) {
      TRACE(kTraceDetail, "\tMapping SQL_DECIMAL to SQL_NUMERIC\n");
      sent_type = SQL_NUMERIC;
    }
    const auto room =
        static_cast<SQLULEN>(codepage::parameter_room(c.dbc, io_type, value_type, column_size, buflen));
    const client_stmt::ServerBinding sent{io_type,    value_type, sent_type,     digits, column_size,
                                          room,       value != nullptr, ind != nullptr, true};
    rc = bind_at_server(c, number, sent);
    if (rc >= 2 || rc < 0) return rc;
    arec->dae_sent = false;
  }
  irec->parameter_type = io_type;
  arec->concise_type = value_type;
  arec->type = value_type;
  arec->datetime_sub = 0;
  if (is_datetime_type(value_type))
    split_datetime_type(value_type, &arec->type, nullptr, &arec->datetime_sub, 1);
  else if (is_interval_type(value_type))
    split_interval_type(value_type, &arec->type, nullptr, &arec->datetime_sub, 1);
  irec->concise_type = sent_type;
  irec->type = sent_type;
  irec->datetime_sub = 0;
  if (is_datetime_type(sent_type))
    split_datetime_type(sent_type, &irec->type, nullptr, &irec->datetime_sub, 1);
  else if (is_any_interval_type(sent_type))
    split_interval_type(sent_type, &irec->type, nullptr, &irec->datetime_sub, 1);
  irec->length = column_size;
  irec->scale = digits;
  const bool digits_are_precision = sent_type == SQL_TYPE_TIME || sent_type == SQL_TYPE_TIMESTAMP ||
                                    sent_type == SQL_NUMERIC || sent_type == SQL_DECIMAL ||
                                    is_any_interval_type(sent_type);
  irec->precision = static_cast<int16_t>(digits_are_precision ? digits : static_cast<SQLSMALLINT>(column_size));
  arec->data_ptr = value;
  arec->octet_length = buflen;
  arec->indicator_ptr = ind;
  arec->octet_length_ptr = ind;
  for (client_desc* d : {apd, ipd}) {
    if (number > d->bound_count)
      d->bound_count = static_cast<int16_t>(number);
    else
      vekc_release_desc_recs(d, 0, 0);
  }
  // The IPD keeps the record of every bound parameter (its type fields).
  if (ipd->bound_count < apd->bound_count) ipd->bound_count = apd->bound_count;
  return finish("SQLBindParameter", rc);
}

SQLRETURN describe_param(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                         SQLSMALLINT* nullable) {
  TRACE(kTraceEntry, "SQLDescribeParam(%p,%u)\n", handle, number);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (DescribeParam)");
  if (rc != SQL_SUCCESS) return rc;
  if (number == 0) return c.fail(0, sqlstate::k07009);
  if (retrieve_param_description(c, number, type, size, digits, nullable) == 0) return SQL_SUCCESS;
  int16_t t = 0, d = 0, n = 0;
  SQLULEN s = 0;
  rc = remote_sql_describe_param(c.rpc(), c.server(), static_cast<int16_t>(number), &t, &s, &d, &n);
  if (rc_ok(rc)) {
    if (type) *type = t;
    if (size) *size = s;
    if (digits) *digits = d;
    if (nullable) *nullable = n;
  } else {
    TRACE(kTraceServerFail, "\tServer/Driver's SQLDescribeParam failed\n");
  }
  return finish("SQLDescribeParam", rc);
}

SQLRETURN num_params(SQLHSTMT handle, SQLSMALLINT* count) {
  TRACE(kTraceEntry, "SQLNumParams(%p,%p)\n", handle, static_cast<void*>(count));
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (NumParams)");
  if (rc != SQL_SUCCESS) return rc;
  // Known from the server while the statement is not prepared again.
  if (c.stmt->flags & kStmtParamCountAsked) {
    if (count) *count = static_cast<SQLSMALLINT>(c.stmt->param_markers);
    diag_mark(c.diags(), kDiagAnsweredHere);
    return finish("SQLNumParams", SQL_SUCCESS);
  }
  int16_t n = 0;
  rc = remote_sql_num_params(c.rpc(), c.server(), &n);
  if (rc_ok(rc) && count) *count = n;
  if (rc == SQL_SUCCESS) {
    c.stmt->param_markers = n < 0 ? 0 : n;
    c.stmt->flags |= kStmtParamCountAsked;
  }
  return finish("SQLNumParams", rc);
}

SQLRETURN native_sql(SQLHDBC handle, SQLCHAR* in, SQLINTEGER in_len, SQLCHAR* out, SQLINTEGER out_max,
                     SQLINTEGER* out_len) {
  TRACE(kTraceEntry, "SQLNativeSql(%p,%p,%ld,%p,%ld,%p)\n", handle, static_cast<void*>(in), static_cast<long>(in_len),
        static_cast<void*>(out), static_cast<long>(out_max), static_cast<void*>(out_len));
  if (vekc_chk_handle(kDbc, handle)) return SQL_INVALID_HANDLE;
  auto* dbc = static_cast<client_dbc*>(handle);
  clear_errors(&dbc->diag);
  if (!is_connected(dbc)) return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY010);
  if (!in) return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY009);
  if (in_len < 0 && in_len != SQL_NTS) return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY090);
  const int32_t bytes = text_bytes(in, in_len);
  int32_t cap = out && out_max > 0 ? out_max : 0;
  int32_t got = cap;
  int32_t full = 0;
  SQLRETURN rc =
      remote_sql_native_sql(dbc->rpc, reinterpret_cast<void*>(dbc->server_dbc), bytes, in, &got, out, cap, &full);
  if (rc_ok(rc)) {
    if (out && cap > 0) out[got < cap ? got : cap - 1] = '\0';
    if (out_len) *out_len = full;
  }
  return rc;
}

SQLRETURN more_results(SQLHSTMT handle) {
  TRACE(kTraceEntry, "SQLMoreResults(%p)\n", handle);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (MoreResults)");
  if (rc != SQL_SUCCESS) return rc;
  // The rows of a block asked ahead belong to the result set left behind.
  block_fetch_drop_ahead(c.stmt);
  rc = remote_sql_more_results(c.rpc(), c.server());
  if (rc == SQL_NO_DATA) {
    // No result set is left: nor are rows of the last one in the cache.
    c.x->block_cursor = -1;
    block_fetch_closed(c.stmt);
    SQLRETURN frc = fetch_bound_parameters(c);
    if (frc >= 2 || frc < 0) rc = frc;
  }
  if (rc_ok(rc)) vek_new_result_set(c.stmt, 0, rc);
  // Past the last result set the target describes no columns (psqlODBC
  // refuses SQLDescribeCol there): each description is the target's.
  if (rc == SQL_NO_DATA) forget_result_descriptions(c.stmt);
  return finish("SQLMoreResults", rc);
}

SQLRETURN row_count(SQLHSTMT handle, SQLLEN* count) {
  TRACE(kTraceEntry, "SQLRowCount(%p,%p)\n", handle, static_cast<void*>(count));
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (RowCount)");
  if (rc != SQL_SUCCESS) return rc;
  SQLLEN n = 0;
  // A count the target left alone stays as the application left it.
  if (count_before_positioning(c.stmt, &n) || ahead_row_count(c, &n)) {
    if (count && n != KY_ROW_COUNT_UNWRITTEN) *count = n;
    diag_mark(c.diags(), kDiagAnsweredHere);
    return finish("SQLRowCount", SQL_SUCCESS);
  }
  position_for_count(c);
  if (count_after_positioning(c, &n)) {
    if (count) *count = n;
    diag_mark(c.diags(), kDiagAnsweredHere);
    return finish("SQLRowCount", SQL_SUCCESS);
  }
  rc = remote_sql_row_count(c.rpc(), c.server(), &n);
  if (rc_ok(rc) && count && n != KY_ROW_COUNT_UNWRITTEN) *count = n;
  return finish("SQLRowCount", rc);
}

namespace {

// A cancel with nothing to cancel. The Driver Manager then lists no record
// of the statement, but the target may still pass an earlier one to
// SQLGetDiagField of a record past that list: SQLite's driver its last
// record's state alone (it keeps that across calls that succeed, so the
// server's answers stand), psqlODBC's the last call's records whole. Those
// may since be the records of the calls behind the last execution, so the
// driver passes its copies of the last call's records (kept) instead. The
// count of records and the first's native code, asked in the cancel's send,
// show what the target does.
//
// The header's row count: psqlODBC's cancel leaves it, which the count read
// behind the execution still gives (the calls behind it changed the
// target's); SQLite's driver closes the statement, -1 from then on. The
// target's count asked before and after the cancel, in the same send,
// shows which: where the cancel changed it, *row_count is the target's new
// one.
SQLRETURN cancel_idle(StmtCall& c, diag_header* kept, std::optional<SQLLEN>* row_count) {
  using kyproc::client::Queued;
  using Ask = Queued<kyproc::rows::sql_get_diag_field_integer>;
  int32_t count = 0, native = 0, rows_before = 0, rows_after = 0;
  const auto header = [&](int16_t field, int32_t* out) {
    return Ask(c.rpc(), int16_t{SQL_HANDLE_STMT}, c.server(), int16_t{0}, field, out);
  };
  Ask counted_before = header(SQL_DIAG_ROW_COUNT, &rows_before);
  Queued<kyproc::rows::sql_cancel> cancelled(c.rpc(), c.server());
  Ask counted_after = header(SQL_DIAG_ROW_COUNT, &rows_after);
  Ask counted = header(SQL_DIAG_NUMBER, &count);
  Ask first(c.rpc(), int16_t{SQL_HANDLE_STMT}, c.server(), int16_t{1}, int16_t{SQL_DIAG_NATIVE}, &native);
  const int before_rc = counted_before.take();
  const auto rc = static_cast<SQLRETURN>(cancelled.take());
  const int after_rc = counted_after.take();
  const int count_rc = counted.take();
  const int first_rc = first.take();
  if (rc == SQL_SUCCESS && before_rc == SQL_SUCCESS && after_rc == SQL_SUCCESS && rows_before != rows_after &&
      rows_after >= -1)
    *row_count = rows_after;
  if (rc != SQL_SUCCESS || count_rc != SQL_SUCCESS || count != 0 || first_rc != SQL_SUCCESS ||
      kept->record_count == 0)
    return rc;
  TRACE(kTraceDetail, "\tThe target passes %d records of the last call past its list\n", kept->record_count);
  clear_errors(&c.stmt->passed.list);
  diag_move_records(&c.stmt->passed.list, kept);
  diag_mark(c.diags(), kDiagServerTaken | kDiagPassed);
  return rc;
}

}  // namespace

SQLRETURN cancel(SQLHSTMT handle) {
  TRACE(kTraceEntry, "SQLCancel(%p)\n", handle);
  auto* x = static_cast<client_stmt*>(handle);
  std::unique_lock<std::recursive_mutex> idle(x->lock, std::try_to_lock);
  if (!idle.owns_lock()) {
    // Another thread's call runs on the statement and owns its record: only
    // the server's statement is cancelled. The cancel leaves at once, while
    // that call waits for its answer; the server cancels the running target
    // call when it sees it, and answers it after the call it cancelled.
    auto* stmt = static_cast<client_stmt*>(handle);
    auto* dbc = static_cast<client_dbc*>(stmt->owner);
    if (vekc_chk_handle(kDbc, dbc) || !is_connected(dbc) || dbc->dead) return SQL_ERROR;
    TRACE(kTraceDetail, "\tCancelling a running call\n");
    return remote_sql_cancel(dbc->rpc, stmt->driver_stmt);
  }
  // A cancel may leave the target's header row count as the execution left
  // it (psqlODBC's stays -1 after a query): the count read behind the
  // execution then still answers (cancel_idle).
  std::optional<SQLLEN> count = x->diag_row_count;
  // With no data asked for there is nothing to cancel, and the records are
  // the target's to keep or clear: the driver's copies of the last call's
  // records are set aside until the target shows which it does.
  const bool exchange = x->need_data_number >= 0 || !x->put_pending.empty() || x->put_ahead;
  diag_header kept{};
  if (!exchange) diag_move_records(&kept, &x->diags);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (Cancel)");
  if (rc == SQL_SUCCESS) {
    put_data_before_cancel(c);
    rc = exchange ? remote_sql_cancel(c.rpc(), c.server()) : cancel_idle(c, &kept, &count);
    if (rc_ok(rc)) c.x->need_data_number = -1;
    if (rc == SQL_SUCCESS) c.stmt->diag_row_count = count;
  }
  clear_errors(&kept);
  return finish("SQLCancel", rc);
}

SQLRETURN close_cursor(SQLHSTMT handle) {
  TRACE(kTraceEntry, "SQLCloseCursor(%p)\n", handle);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (CloseCursor)");
  if (rc != SQL_SUCCESS) return rc;
  rc = remote_sql_close_cursor(c.rpc(), c.server());
  c.x->block_cursor = -1;
  if (rc_ok(rc)) ahead_forget(c.stmt);
  if (rc_ok(rc)) block_fetch_closed(c.stmt);
  if (rc_ok(rc)) forget_result_descriptions(c.stmt);
  return finish("SQLCloseCursor", rc);
}

}  // namespace kyvek::driver::api
