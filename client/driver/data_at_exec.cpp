// Data at execution: SQLParamData names the parameter (or column) the server
// waits for, SQLPutData sends its value, in as many pieces as the application
// likes, until SQLParamData ends the exchange. The driver keeps only which
// call started it and which number is current, the small pieces it gathers
// and the answer of the bytes last sent; the server keeps the rest.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "packing.h"
#include "remote.h"
#include "api.h"
#include "sql_types.h"
#include "statements.h"
#include "trace.h"

using namespace kyvek::driver;

namespace kyvek::driver {

// Bytes of a text or binary value sent ahead of their answer
// (RPCQueueAhead), the records of the server's statement asked right behind
// them: the bytes of one call travel while the answer of those before them is
// read, so that a long value put in pieces keeps the link busy instead of
// waiting a round trip per piece. The answer, a failure with the target's own
// records, is the outcome of the call that sends the next bytes, or of
// SQLParamData.
struct PutAhead {
  std::optional<kyproc::client::Queued<kyproc::rows::sql_put_data>> put;
  std::optional<QueuedDiags> records;
};

void put_data_forget(client_stmt* stmt) {
  stmt->put_pending.clear();
  stmt->put_ahead.reset();
}

}  // namespace kyvek::driver

namespace {

bool on_columns(const client_stmt* stmt) {
  return stmt->need_data_source == NEED_DATA_SETPOS || stmt->need_data_source == NEED_DATA_BULK;
}

// Small pieces of a text or binary value are gathered up to this many bytes
// before they leave: each remote call costs a round trip, and a program may
// put a long value in pieces of a few hundred bytes.
constexpr size_t kGatherBytes = size_t{1} << 20;

// Whether a value of C type t for SQL type sql may come in several pieces,
// so that gathering them (within the length declared for the value) changes
// nothing the target sees but their number.
bool pieces_allowed(int16_t t, int16_t sql) {
  if (t != SQL_C_CHAR && t != SQL_C_WCHAR && t != SQL_C_BINARY) return false;
  switch (sql) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

// The length the application declared for the value SQLPutData feeds next
// (SQL_LEN_DATA_AT_EXEC(length)); with an array, the least declared in its
// rows. -1 where none is. A target may hand the bytes put past that length
// to the next value it waits for, piece by piece as they came (SQLite's
// driver does), so pieces are gathered only up to it.
int64_t declared_put_length(const client_stmt* stmt, bool columns, int n) {
  const client_desc* d = cur_desc(stmt, columns ? DESC_ARD : DESC_APD);
  if (!d || n < 1 || n >= d->n_descrec) return -1;
  int64_t least = -1;
  any_row_length(d, d->records[n], [&least](SQLLEN v) {
    if (v > SQL_LEN_DATA_AT_EXEC_OFFSET) return false;
    const int64_t declared = static_cast<int64_t>(SQL_LEN_DATA_AT_EXEC_OFFSET) - v;
    if (least < 0 || declared < least) least = declared;
    return false;
  });
  return least;
}

// The answer to the bytes sent ahead, if any: SQL_SUCCESS, or the target's
// outcome with the records its statement had right after them, posted on the
// statement as the records of this call.
SQLRETURN take_put_ahead(StmtCall& c) {
  const std::shared_ptr<PutAhead> a = std::move(c.x->put_ahead);
  if (!a) return SQL_SUCCESS;
  const auto rc = static_cast<SQLRETURN>(a->put->take());
  if (rc == SQL_SUCCESS) return rc;
  TRACE(kTraceDetail, "\tThe bytes sent ahead were answered %d\n", rc);
  // A link that failed has posted its own records; the target's come here.
  if (a->records && !c.dbc->dead) {
    a->records->take(c.diags());
    set_return_code(c.diags(), rc);
  }
  return rc;
}

// Sends n bytes of the current value (the application's length len) ahead
// of their answer, and reads the answer to the bytes sent before, which came
// in while these left: that answer is this call's. The bytes have left when
// RPCQueueAhead returns; data is not kept.
SQLRETURN send_ahead(StmtCall& c, const void* data, int32_t n, SQLLEN len) {
  auto a = std::make_shared<PutAhead>();
  a->put.emplace(kyproc::client::Queued<kyproc::rows::sql_put_data>::Ahead{}, c.rpc(), c.server(), n, data, len);
  if (!a->put->queued()) {
    // Not sent (the link failed, say): sent again as a call that waits, which
    // reports why.
    const SQLRETURN before = take_put_ahead(c);
    if (!rc_ok(before)) return before;
    return remote_sql_put_data(c.rpc(), c.server(), n, data, len);
  }
  a->records.emplace(QueuedDiags::Ahead{}, c.dbc, int16_t{SQL_HANDLE_STMT}, reinterpret_cast<uint64_t>(c.server()));
  const SQLRETURN rc = take_put_ahead(c);
  c.x->put_ahead = std::move(a);
  return rc;
}

// Sends the gathered SQLPutData bytes of the current value, if any, ahead of
// their answer. A failure comes back with the target's records, at the call
// that sends the next bytes or ends the exchange.
SQLRETURN flush_put_data(StmtCall& c) {
  std::vector<char>& p = c.x->put_pending;
  if (p.empty()) return SQL_SUCCESS;
  const auto n = static_cast<int32_t>(p.size());
  TRACE(kTraceDetail, "\tSending %ld gathered bytes\n", static_cast<long>(n));
  const SQLRETURN rc = send_ahead(c, p.data(), n, n);
  p.clear();
  return rc;
}

// Sends what is gathered and reads every answer: before a call that waits.
// A warning's records stay first, and the server's records of the call that
// follows are listed after them.
SQLRETURN settle_put_data(StmtCall& c) {
  const SQLRETURN rc = flush_put_data(c);
  if (!rc_ok(rc)) {
    // The first failure is the one told; the answer to the bytes sent after
    // it is dropped.
    c.x->put_ahead.reset();
    return rc;
  }
  const SQLRETURN last = take_put_ahead(c);
  if (!rc_ok(last)) return last;
  if (rc == SQL_SUCCESS && last == SQL_SUCCESS) return rc;
  diag_mark(c.diags(), 0, kDiagServerTaken);
  return SQL_SUCCESS_WITH_INFO;
}

// The outcome of a call that waited after a warning of the bytes sent ahead.
SQLRETURN with_warning(StmtCall& c, SQLRETURN settled, SQLRETURN rc) {
  if (settled != SQL_SUCCESS_WITH_INFO || rc != SQL_SUCCESS) return rc;
  set_return_code(c.diags(), SQL_SUCCESS_WITH_INFO);
  return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

namespace kyvek::driver::api {

SQLRETURN param_data(SQLHSTMT handle, SQLPOINTER* value) {
  TRACE(kTraceEntry, "%s(%p,%p)\n", "SQLParamData", handle, static_cast<void*>(value));
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (ParamData)");
  if (rc != SQL_SUCCESS) return rc;
  const SQLRETURN settled = settle_put_data(c);
  if (!rc_ok(settled)) return settled;
  int16_t number = 0;
  rc = with_warning(c, settled, remote_sql_param_data(c.rpc(), c.server(), &number));
  const bool columns = on_columns(c.stmt);
  if (rc == SQL_NEED_DATA) {
    if (columns) TRACE(kTraceDetail, "\tLast API SQLSetPos/SQLBulkOperations\n");
    client_desc* d = cur_desc(c.stmt, columns ? DESC_ARD : DESC_APD);
    if (vekc_chk_handle(kDesc, d)) return c.fail(5, sqlstate::kHY000.state, "General error: Internal AxD invalid");
    const int n = static_cast<uint16_t>(number);
    if (n > d->bound_count || n >= d->n_descrec)
      return c.failf(18, sqlstate::kHY000.state, "General error: Parameter/Column %u not bound (ParamData)", n);
    client_desc_rec* rec = &d->records[n];
    if (std::memcmp(rec->tag, "DESR", 4))
      return c.fail(5, sqlstate::kHY000.state, "General error: Internal descriptor record invalid");
    if (value) *value = rec->data_ptr;
    c.x->need_data_number = n;
    c.x->put_declared = declared_put_length(c.stmt, columns, n);
    c.x->put_total = 0;
    // With a parameter array the count tells the application which set the
    // value is for, and the statuses how the sets before it went: keep them
    // current while the data goes in.
    client_desc* ipd = cur_desc(c.stmt, DESC_IPD);
    if (!columns && ipd && ipd->rows_processed_ptr) fetch_processed_counts(c, nullptr, ipd->rows_processed_ptr);
    if (!columns && ipd && ipd->array_status_ptr) fetch_parameter_status_array(c);
    TRACE(kTraceDetail, "\tSaving paramdata column/parameter %d\n", n);
    return rc;
  }
  if (rc_ok(rc) || rc == SQL_ERROR || rc == SQL_NO_DATA) {
    client_desc *ird = cur_desc(c.stmt, DESC_IRD), *ipd = cur_desc(c.stmt, DESC_IPD);
    if (!rc_ok(rc)) {
      // The exchange ended in failure: the count and the statuses still tell
      // which sets ran and how; the records stay the execution's.
      if (!columns && ipd && ipd->rows_processed_ptr) fetch_processed_counts(c, nullptr, ipd->rows_processed_ptr);
      if (!columns && ipd && ipd->array_status_ptr) fetch_parameter_status_array(c);
    } else if (columns) {
      if (ird && ((c.stmt->fetch_kind == FETCH_EXTENDED && ird->ext_status_ptr) ||
                  (c.stmt->fetch_kind != FETCH_EXTENDED && ird->array_status_ptr))) {
        SQLRETURN src = fetch_row_status_array(c);
        if (src >= 2 || src < 0) return src;
      }
      if (ird && ird->rows_processed_ptr) {
        SQLRETURN prc = fetch_processed_counts(c, ird->rows_processed_ptr, nullptr);
        if (prc >= 2 || prc < 0) return prc;
      }
      rc = operation_replies_checked(c, rc);
    } else {
      vek_new_result_set(c.stmt, 0, rc);
      SQLRETURN step = SQL_SUCCESS;
      if (ipd && ipd->rows_processed_ptr) step = fetch_processed_counts(c, nullptr, ipd->rows_processed_ptr);
      if (step == SQL_SUCCESS && ipd && ipd->array_status_ptr) step = fetch_parameter_status_array(c);
      // Output parameters come back after data-at-execution inputs too.
      if (step == SQL_SUCCESS) step = fetch_bound_parameters(c);
      if (step != SQL_SUCCESS) rc = step;
    }
    c.x->need_data_number = -1;
  }
  TRACE(kTraceExit, "-%s()=%d (returned parameter: %p)\n", "SQLParamData", rc, value ? *value : nullptr);
  return rc;
}

SQLRETURN put_data(SQLHSTMT handle, SQLPOINTER data, SQLLEN len) {
  TRACE(kTraceEntry, "%s(%p,%p,%ld)\n", "SQLPutData", handle, data, static_cast<long>(len));
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (PutData)");
  if (rc != SQL_SUCCESS) return rc;
  if (data) {
    if (len < 0 && len != SQL_NTS && len != SQL_NULL_DATA) return c.fail(0, sqlstate::kHY090);
  } else if (len != 0 && len != SQL_DEFAULT_PARAM && len != SQL_NULL_DATA) {
    return c.fail(0, sqlstate::kHY009);
  }
  if (c.x->need_data_number < 0) return c.fail(0, sqlstate::kHY010);
  const bool columns = on_columns(c.stmt);
  client_desc* ad = cur_desc(c.stmt, columns ? DESC_ARD : DESC_APD);
  client_desc* id = cur_desc(c.stmt, columns ? DESC_IRD : DESC_IPD);
  if (vekc_chk_handle(kDesc, ad) || vekc_chk_handle(kDesc, id))
    return c.failf(5, sqlstate::kHY000.state, "General error: Internal descriptor invalid %p/%p (ParamData)",
                   static_cast<void*>(ad), static_cast<void*>(id));
  const int n = c.x->need_data_number;
  if (n > ad->bound_count || n >= ad->n_descrec)
    return c.fail(16, sqlstate::kHY000.state, "General error: Parameter not bound (ParamData)");
  if (!columns) c.stmt->flags |= kStmtParamsReset;
  client_desc_rec* arec = &ad->records[n];
  client_desc_rec* irec = desc_rec(id, n);
  if (std::memcmp(arec->tag, "DESR", 4) || !irec || std::memcmp(irec->tag, "DESR", 4))
    return c.failf(5, sqlstate::kHY000.state, "General error: Internal descriptor record %p/%p (ParamData)",
                   static_cast<void*>(arec), static_cast<void*>(irec));
  int16_t t = arec->concise_type;
  uint64_t bytes = 0;
  SQLLEN sent_len = len;
  const bool no_value = len == SQL_NULL_DATA || len == SQL_DEFAULT_PARAM;
  if (t == SQL_C_DEFAULT && sqltype2ctype(irec->concise_type, &t) != 0) t = SQL_C_DEFAULT;
  if (no_value) {
    bytes = 0;
  } else if (len == SQL_NTS) {
    // The text with its terminator (a 16-bit unit for wide text).
    bytes = nts_bytes(t, data, UINT32_MAX);
  } else {
    const int64_t fixed = get_type_len(t, len, 0);
    if (fixed < 0)
      return c.failf(5, sqlstate::kHY000.state,
                     "General error: Cannot determine length of datatype %d, OctetLength=%ld (SQLPutData)", t,
                     static_cast<long>(len));
    // Character, binary and wide character data: the application's length.
    bytes = fixed > 0 ? static_cast<uint64_t>(fixed) : static_cast<uint64_t>(len);
  }
  if (bytes > INT32_MAX) return c.fail(0, sqlstate::kHY001);
  // A piece that starts past the declared length, to a target that reads
  // that length, goes on its own and waits for its answer, as directly: the
  // target may refuse it or take it for the next value it waits for.
  const bool past_declared = c.x->put_declared >= 0 && c.x->put_total >= static_cast<uint64_t>(c.x->put_declared) &&
                             target_reads_declared_length(c.dbc);
  c.x->put_total += bytes;
  const bool gathers = !no_value && len != SQL_NTS && bytes > 0 && !past_declared && pieces_allowed(t, irec->concise_type);
  if (gathers && bytes < kGatherBytes) {
    // Gathered; sent once there is enough, or by the next call that needs it.
    std::vector<char>& p = c.x->put_pending;
    if (p.size() + bytes > kGatherBytes) {
      rc = flush_put_data(c);
      if (!rc_ok(rc)) return rc;
    }
    if (p.capacity() == 0) p.reserve(kGatherBytes);
    p.insert(p.end(), static_cast<const char*>(data), static_cast<const char*>(data) + bytes);
    if (p.size() < kGatherBytes) return rc;
    return flush_put_data(c);
  }
  if (gathers) {
    // A long piece leaves as it is, ahead of its answer, after what is gathered.
    rc = flush_put_data(c);
    if (!rc_ok(rc)) return rc;
    const SQLRETURN sent = send_ahead(c, data, static_cast<int32_t>(bytes), sent_len);
    return rc == SQL_SUCCESS_WITH_INFO && rc_ok(sent) ? rc : sent;
  }
  const SQLRETURN settled = settle_put_data(c);
  if (!rc_ok(settled)) return settled;
  RpcHandle* h = c.rpc();
  void* s = c.server();
  // Fixed-size values without a value travel as zeros; nothing is read.
  alignas(8) char zero[32] = {};
  const void* v = data && !no_value ? data : zero;
  diag_header* errp = c.diags();
  switch (no_value && arec->concise_type == SQL_C_DEFAULT ? SQL_C_DEFAULT : t) {
    case SQL_C_NUMERIC: {
      char* recs = nullptr;
      int32_t rb = 0;
      if (pack_numerics(errp, v, KY_NUMERIC_SIZE, 1, &recs, &rb, 0) != 0) return SQL_ERROR;
      rc = remote_put_data_numeric(h, s, rb, recs, sent_len);
      std::free(recs);
      break;
    }
    case SQL_C_LONG:
    case SQL_C_ULONG:
    case SQL_C_SLONG: {
      int32_t x;
      std::memcpy(&x, v, 4);
      rc = remote_put_data_integer(h, s, x, sent_len);
      break;
    }
    case SQL_C_SHORT:
    case SQL_C_USHORT:
    case SQL_C_SSHORT: {
      int16_t x;
      std::memcpy(&x, v, 2);
      rc = remote_put_data_smallint(h, s, x, sent_len);
      break;
    }
    case SQL_C_FLOAT: {
      float x;
      std::memcpy(&x, v, 4);
      rc = remote_put_data_float(h, s, x, sent_len);
      break;
    }
    case SQL_C_DOUBLE: {
      double x;
      std::memcpy(&x, v, 8);
      rc = remote_put_data_double(h, s, x, sent_len);
      break;
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
      SQL_DATE_STRUCT d;
      std::memcpy(&d, v, sizeof d);
      const int16_t md[2] = {static_cast<int16_t>(d.month), static_cast<int16_t>(d.day)};
      rc = remote_put_data_date(h, s, d.year, md, sent_len);
      break;
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
      SQL_TIME_STRUCT d;
      std::memcpy(&d, v, sizeof d);
      const int16_t f[3] = {static_cast<int16_t>(d.hour), static_cast<int16_t>(d.minute),
                            static_cast<int16_t>(d.second)};
      rc = remote_put_data_time(h, s, f, sent_len);
      break;
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT d;
      std::memcpy(&d, v, sizeof d);
      const int16_t f[5] = {static_cast<int16_t>(d.month), static_cast<int16_t>(d.day), static_cast<int16_t>(d.hour),
                            static_cast<int16_t>(d.minute), static_cast<int16_t>(d.second)};
      rc = remote_put_data_timestamp(h, s, d.year, f, static_cast<int32_t>(d.fraction), sent_len);
      break;
    }
    default:
      if (is_interval_type(t)) {
        SQL_INTERVAL_STRUCT iv;
        std::memcpy(&iv, v, sizeof iv);
        if (no_value) iv.interval_type = static_cast<SQLINTERVAL>(t - 100);
        int32_t* stream = nullptr;
        int16_t* pairs = nullptr;
        int32_t sb = 0, pb = 0;
        int prc = pack_intervals(errp, &iv, sizeof iv, 1, &stream, &sb, &pairs, &pb, 0);
        if (prc == -2) return c.fail(14, sqlstate::kHY000.state, "General error: Invalid interval type");
        if (prc != 0) return SQL_ERROR;
        rc = remote_put_data_interval(h, s, stream, pairs, sent_len);
        std::free(stream), std::free(pairs);
      } else {
        rc = remote_sql_put_data(h, s, static_cast<int32_t>(bytes), bytes ? data : nullptr, sent_len);
      }
      break;
  }
  return with_warning(c, settled, rc);
}

}  // namespace kyvek::driver::api

namespace kyvek::driver {

void put_data_before_cancel(StmtCall& c) {
  if (!c.x->put_pending.empty() || c.x->put_ahead) settle_put_data(c);
  put_data_forget(c.x);
}

}  // namespace kyvek::driver
