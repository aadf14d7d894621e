// Column transfer: the result set's column count and types, the rowset of all
// bound columns in one call ("fetch_bound_colswv"), the row status array, and
// the bound column values sent for positioned updates and inserts. Row-wise
// binding is served through column-wise transfer buffers of the ARD record;
// every value is scattered into its own row by the bind type and offset.
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "number_text.h"
#include "packing.h"
#include "remote.h"
#include "sql_types.h"
#include "block_fetch.h"
#include "bound_cells.h"
#include "statements.h"
#include "trace.h"

namespace kyvek::driver {

// Grows the record's scratch buffer number `which` to at least `bytes` and returns it. In this
// file 0 holds data, 1 octet lengths and 2 indicators. A request of zero becomes one byte so a
// usable pointer still comes back. A size past 32 bits, or a failed realloc, returns null and
// leaves the old buffer and its capacity in place. Capacity only grows, so a later smaller request
// reuses the same block.
void* transfer_buffer(client_desc_rec* rec, int which, uint64_t bytes) {
  if (bytes == 0) bytes = 1;
  if (!fits32(bytes)) return nullptr;
  if (rec->transfer_cap[which] < bytes) {
    void* p = std::realloc(rec->transfer[which], bytes);
    if (!p) return nullptr;
    rec->transfer[which] = p;
    rec->transfer_cap[which] = static_cast<uint32_t>(bytes);
  }
  return rec->transfer[which];
}

// Resolves SQL_C_DEFAULT through the IRD record's default C type. A numeric default is transferred
// as SQL_C_CHAR. No IRD record, or a default type of 0, falls back to SQL_C_BINARY. Any explicit
// type is returned unchanged.
int16_t bound_ctype(const client_desc_rec* arec, const client_desc_rec* irec) {
  int16_t t = arec->concise_type;
  if (t == SQL_C_DEFAULT) {
    t = irec ? irec->default_ctype : 0;
    if (t == SQL_C_NUMERIC) t = SQL_C_CHAR;
    if (t == 0) t = SQL_C_BINARY;
  }
  return t;
}

// Field arrays of one structured column, joined after the call.
struct ColumnPacket {
  int column;
  int16_t ctype;
  void* dst;
  uint64_t rows;
  // Field arrays the server fills for this column. They are sized once in plan_bound_columns
  // before their data() pointers go into the element list, and never resized afterwards, so those
  // pointers stay valid while the plan lives.
  std::vector<char> a, b, c;
  int32_t ia, ib, ic;  // entry indexes
};

// Tells whether p points into one of the plan's packet field arrays rather than into a buffer of
// the application's.
bool transfer_owns(const ColumnTransfer& t, const void* p) {
  for (const auto& k : t.packets)
    if (p == k->a.data() || p == k->b.data() || p == k->c.data()) return true;
  return false;
}

ColumnTransfer::ColumnTransfer() = default;
ColumnTransfer::~ColumnTransfer() = default;

// Rows one transfer covers: the ARD's rowset_size for SQLExtendedFetch, else its array_size, but
// no fewer than stmt->rowset_rows and never below 1. Example: an extended fetch with rowset_size
// 10 and rowset_rows 0 gives 10.
SQLULEN transfer_rows(const client_stmt* stmt) {
  const client_desc* ard = transfer_ard(stmt);
  if (!ard) return 1;
  SQLULEN r = std::max(stmt->fetch_kind == FETCH_EXTENDED ? ard->rowset_size : ard->array_size, stmt->rowset_rows);
  return r < 1 ? 1 : r;
}

// The widest rowset either size could ask for, at least 1. Example: array_size 5 and rowset_size
// 20 give 20.
SQLULEN rowset_reach(const client_desc* ard) {
  if (!ard) return 1;
  return std::max<SQLULEN>({ard->array_size, ard->rowset_size, 1});
}

// True unless both an ARD exists whose rowset_size and array_size differ and rowset_set_last is
// set.
bool fetch_rowset_certain(const client_desc* ard) {
  return !ard || ard->rowset_size == ard->array_size || !ard->rowset_set_last;
}

// Where fetched row statuses land. By default they go straight into the application's array, with
// room for rowset_reach entries. When the statement has a block status cache, the server writes
// into that cache instead, and the entry count is capped at what the cache holds.
StatusLanding status_landing(client_stmt* stmt, SQLUSMALLINT* app) {
  StatusLanding l;
  l.app = l.array = app;
  l.entries = rowset_reach(transfer_ard(stmt));
  if (SQLUSMALLINT* cache = block_status_cache(stmt)) {
    l.array = cache;
    l.entries = std::min(l.entries, block_status_entries(stmt));
  }
  return l;
}

// Sizes one array entry per column (names get kNameSlot bytes each) and queues the describe
// request. The byte counts are passed by address: the reply overwrites them with what the server
// filled, and take() checks them.
DescribeAll::DescribeAll(StmtCall& c, int16_t n)
    : n_(n),
      names_(static_cast<size_t>(n) * kNameSlot),
      types_(static_cast<size_t>(n)),
      digits_(static_cast<size_t>(n)),
      nulls_(static_cast<size_t>(n)),
      sizes_(static_cast<size_t>(n)) {
  names_len_ = static_cast<int32_t>(names_.size());
  // Two bytes per 16-bit entry and four per size entry. Example: n = 3 gives 6 bytes of types and
  // 12 bytes of sizes.
  types_b_ = n * 2, sizes_b_ = n * 4, digits_b_ = n * 2, nulls_b_ = n * 2;
  q_.emplace(c.rpc(), c.server(), n, &names_len_, names_.data(), &types_b_, types_.data(), &sizes_b_, sizes_.data(),
             &digits_b_, digits_.data(), &nulls_b_, nulls_.data());
}

DescribeAll::~DescribeAll() = default;

// Collects the queued reply. It fails when the call did not return SQL_SUCCESS or when any array
// came back with fewer than n entries.
bool DescribeAll::take(std::vector<DescribedColumn>& out) {
  const int n = n_;
  if (q_->take() != SQL_SUCCESS || types_b_ < n * 2 || sizes_b_ < n * 4 || digits_b_ < n * 2 || nulls_b_ < n * 2)
    return false;
  out.assign(static_cast<size_t>(n), DescribedColumn{});
  size_t at = 0;
  // Names arrive packed, each ending in a NUL, inside names_len_ bytes; a negative count is read
  // as zero. Example: names_len_ 7 holding "ab\0cde\0" with n = 2 yields "ab", then "cde", with
  // `at` moving from 0 to 3.
  const size_t end = std::min(static_cast<size_t>(std::max(names_len_, 0)), names_.size());
  for (int i = 0; i < n; ++i) {
    // The names ran out before n columns were read, so the reply is incomplete.
    if (at >= end) return false;
    const size_t len = strnlen(names_.data() + at, end - at);
    out[i].name.assign(names_.data() + at, len);
    at += len + 1;
    out[i].type = types_[i];
    // A negative column size is reported as 0.
    out[i].size = static_cast<SQLULEN>(sizes_[i] < 0 ? 0 : sizes_[i]);
    out[i].digits = digits_[i];
    out[i].nullable = nulls_[i];
  }
  return true;
}

void DescribeAll::drop() { q_->drop(); }

// Describes every result column once per statement. described_asked makes later calls return the
// cached vector, or null when the first attempt failed or found no columns, without asking the
// server again. The DBMS name, the descriptions and the optional attributes are all queued before
// any reply is taken.
const std::vector<DescribedColumn>* described_columns(StmtCall& c, bool with_dbms, bool with_attributes) {
  client_stmt* stmt = c.stmt;
  client_dbc* dbc = c.dbc;
  if (stmt->described_asked) return stmt->described.empty() ? nullptr : &stmt->described;
  stmt->described_asked = true;
  int16_t n = stmt->result_columns;
  if (n < 0) {
    if (remote_sql_num_result_cols(c.rpc(), c.server(), &n) != SQL_SUCCESS) return nullptr;
    stmt->result_columns = n;
  }
  if (n <= 0) return nullptr;
  char dbms[64] = {};
  // One byte of the zeroed buffer is kept back, so the name stays terminated even when the server
  // fills all the room it is given.
  int32_t dbms_len = sizeof dbms - 1;
  int16_t dbms_out = 0;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_get_info_string>> dbms_q;
  if (with_dbms && !dbc->target_dbms_known)
    dbms_q.emplace(c.rpc(), reinterpret_cast<void*>(dbc->server_dbc), int16_t{SQL_DBMS_NAME}, &dbms_len, dbms,
                   int16_t{sizeof dbms - 1}, &dbms_out);
  DescribeAll all(c, n);
  std::optional<AttributesBehindDescription> attributes;
  if (with_attributes) attributes.emplace(c, n);
  // The DBMS name is stored only when its request succeeded. Otherwise target_dbms_known stays
  // false and a later call asks again.
  if (dbms_q && rc_ok(dbms_q->take())) {
    dbc->target_dbms.assign(dbms, strnlen(dbms, sizeof dbms));
    dbc->target_dbms_known = true;
  }
  std::vector<DescribedColumn> out;
  const bool whole = all.take(out);
  // Attributes are told whether the descriptions arrived whole, so they can settle their own reply
  // either way.
  if (attributes) attributes->take(whole);
  if (!whole) return nullptr;
  stmt->described = std::move(out);
  return &stmt->described;
}

// Learns the result's column count and each column's default C type into the IRD. A statement
// whose result is not new and whose count is already known answers from the cache without
// contacting the server.
SQLRETURN fetch_column_descriptions(StmtCall& c, SQLSMALLINT* count) {
  if (!(c.stmt->flags & kStmtNewResult) && c.stmt->result_columns >= 0) {
    if (count) *count = c.stmt->result_columns;
    return SQL_SUCCESS;
  }
  client_desc *ard = cur_desc(c.stmt, DESC_ARD), *ird = cur_desc(c.stmt, DESC_IRD);
  if (vekc_chk_handle(kDesc, ard) || vekc_chk_handle(kDesc, ird))
    return c.fail(5, sqlstate::kHY000.state, "General error: Internal descriptor invalid (fetch_column_descriptions)");
  int16_t n = -1;
  // Marked unknown before asking, so a failed request does not leave a stale count behind.
  c.stmt->result_columns = -1;
  if (!rc_ok(remote_sql_num_result_cols(c.rpc(), c.server(), &n)))
    return c.fail(27, sqlstate::kHY000.state, "General error: Failed to obtain number of resultant columns");
  c.stmt->result_columns = n;
  if (count) *count = n;
  // No result columns: the new-result flag is cleared and there are no types to read.
  if (n < 1) {
    TRACE(kTraceDetail, "\t(no rows in result set)\n");
    c.stmt->flags &= ~static_cast<uint32_t>(kStmtNewResult);
    return SQL_SUCCESS;
  }
  if (!vekc_expand_desc_recs(ird, n)) return c.fail(0, sqlstate::kHY001);
  // One type per column plus the bookmark column 0, two bytes each. Example: n = 3 expects 4
  // types, that is 8 bytes. Any other byte count back is treated as a disagreement between client
  // and server.
  std::vector<int16_t> types(static_cast<size_t>(n) + 1);
  int32_t bytes = static_cast<int32_t>(types.size() * 2);
  SQLRETURN rc = remote_get_all_col_types(c.rpc(), c.server(), &bytes, types.data());
  if (!rc_ok(rc)) {
    c.fail(2, sqlstate::kHY000.state, "General error: retrieving column types (GetData)");
    return rc;
  }
  if (bytes != static_cast<int32_t>(types.size() * 2)) {
    TRACE(kTraceDetail, "\t\tget_all_col_types returns %ld columns but we calculated %d\n",
          static_cast<long>(bytes / 2), n + 1);
    return c.fail(36, sqlstate::kHY000.state,
                  "General error: retrieving column types client/server disagree (GetData)");
  }
  for (int i = 0; i <= n; ++i) {
    client_desc_rec* r = &ird->records[i];
    r->concise_type = types[static_cast<size_t>(i)];
    int16_t ct = 0;
    // Each SQL type maps to a default C type, used later to resolve SQL_C_DEFAULT bindings. An
    // unmappable type is an error, except on column 0.
    if (sqltype2ctype(r->concise_type, &ct) != 0) {
      // The bookmark column of a statement without bookmarks has no type.
      if (i == 0) {
        r->default_ctype = SQL_C_BINARY;
        continue;
      }
      return c.failf(8, sqlstate::kHY000.state,
                     "General error: unexpected sql type %d in IRD ConciseType (fetch_column_descriptions)",
                     r->concise_type);
    }
    r->default_ctype = ct;
  }
  // Cleared only once every type is stored, so a failure leaves the next call to ask again.
  c.stmt->flags &= ~static_cast<uint32_t>(kStmtNewResult);
  return SQL_SUCCESS;
}

// Builds the element list for one fetch_bound_colswv call. For each bound column up to bound_count
// it adds, in order, an octet-length array, an indicator array (unless it shares the octet array)
// and the data element or elements. Structured types get packets of field arrays that join_packets
// unpacks after the call. Column-wise text and length buffers are snapshotted for settle_kept.
SQLRETURN plan_bound_columns(StmtCall& c, int only_column, ColumnTransfer& plan, bool quiet) {
  // Quiet: a plan that would post or ask the server leaves it to the caller.
  auto failed = [&](SQLRETURN rc) { return quiet ? kPlanLater : rc; };
  client_desc *ard = transfer_ard(c.stmt), *ird = cur_desc(c.stmt, DESC_IRD);
  plan.wv.clear();
  plan.packets.clear();
  plan.columns.clear();
  plan.only_column = only_column;
  plan.kept_fixed.clear();
  // Nothing is bound, not even a bookmark, so the plan stays empty and fetch_bound_columns sends
  // nothing.
  if (!ard || ard->n_descrec < 1) return SQL_SUCCESS;
  if (ard->bound_count < 1 && !ard->records[0].data_ptr) return SQL_SUCCESS;
  // Column types are needed only to resolve SQL_C_DEFAULT bindings.
  for (int col = 0; col <= ard->bound_count && col < ard->n_descrec; ++col)
    if (ard->records[col].concise_type == SQL_C_DEFAULT) {
      // Resolving SQL_C_DEFAULT would need a server round trip when the column types are not known
      // yet. A quiet plan defers that to the caller. When the types are known,
      // fetch_column_descriptions answers from the cache.
      if (quiet && ((c.stmt->flags & kStmtNewResult) || c.stmt->result_columns < 0)) return kPlanLater;
      SQLRETURN rc = fetch_column_descriptions(c, nullptr);
      // Only SQL_SUCCESS (0) and SQL_SUCCESS_WITH_INFO (1) go on. SQL_NO_DATA and negative error
      // codes return.
      if (rc >= 2 || rc < 0) return rc;
      break;
    }
  const uint64_t R = transfer_rows(c.stmt);
  std::vector<wvarray>& wv = plan.wv;
  // At most five elements per column: octet lengths, indicators, and up to three packet field
  // arrays.
  wv.reserve(static_cast<size_t>(ard->bound_count + 1) * 5);
  std::vector<std::unique_ptr<ColumnPacket>>& packets = plan.packets;
  // Appends one element and returns its index. A null pointer is sent with length 0, so the server
  // writes nothing for it.
  auto add = [&](void* p, uint64_t n, int32_t kind) {
    wv.push_back({p, p ? static_cast<int32_t>(n) : 0, kind});
    return static_cast<int32_t>(wv.size() - 1);
  };
  const int last = ard->bound_count;
  for (int col = 0; col <= last && col < ard->n_descrec; ++col) {
    client_desc_rec* arec = &ard->records[col];
    client_desc_rec* irec = desc_rec(ird, col);
    // Both records must carry the "DESR" tag before their fields are trusted.
    if (std::memcmp(arec->tag, "DESR", 4) || (irec && std::memcmp(irec->tag, "DESR", 4)))
      return failed(c.fail(5, sqlstate::kHY000.state, "General error: Internal descriptor record invalid"));
    // A record with no buffers still takes two empty elements, which keeps later columns in their
    // places in the list.
    if (!arec->data_ptr && !arec->octet_length_ptr && !arec->indicator_ptr) {
      add(nullptr, 0, RPC_ARG_DESC);
      add(nullptr, 0, RPC_ARG_DESC);
      continue;
    }
    if (only_column >= 0 && col != only_column) {
      // Left as it is: empty elements take nothing from the server.
      add(nullptr, 0, RPC_ARG_SQLLEN_ARRAY);
      if (arec->indicator_ptr != arec->octet_length_ptr) add(nullptr, 0, RPC_ARG_SQLULEN_ARRAY);
      add(nullptr, 0, RPC_ARG_DESC);
      continue;
    }
    const int16_t t = bound_ctype(arec, irec);
    const SQLLEN off = offset_of(ard, arec);
    const bool row_wise = bind_type_of(ard, arec) != SQL_BIND_BY_COLUMN;
    uint64_t n = 0, elem = 0;
    // A type of fixed length sizes each cell itself. A type length of 0 takes the record's octet
    // length instead. Example: SQL_C_CHAR with octet_length 21 and R = 10 gives elem 21 and n =
    // 210.
    if (arec->data_ptr) {
      const int64_t fixed = get_type_len(t, arec->octet_length, 0);
      if (fixed < 0)
        return quiet ? kPlanLater
                     : c.failf(5, sqlstate::kHY000.state,
                               "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)", t,
                               static_cast<long>(arec->octet_length), "fetch_bound_columns");
      elem = fixed > 0 ? static_cast<uint64_t>(fixed)
                       : (arec->octet_length > 0 ? static_cast<uint64_t>(arec->octet_length) : 0);
      n = R * elem;
    }
    // When indicator and octet length share one pointer, only the octet array is sent and the
    // indicator element is left out.
    const bool shared = arec->indicator_ptr == arec->octet_length_ptr;
    // Eight bytes per row for each length array.
    const uint64_t ob = arec->octet_length_ptr ? R * 8 : 0;
    const uint64_t ib = arec->indicator_ptr && !shared ? R * 8 : 0;
    if (!fits32(n) || !fits32(ob)) return failed(c.fail(0, sqlstate::kHY001));
    void* data;
    SQLLEN *oct, *ind;
    // Row-wise bindings are received column-wise into the record's transfer buffers, which
    // finish_bound_columns scatters into rows by bind type. Column-wise bindings receive directly
    // into the application's arrays at the bind offset.
    if (row_wise) {
      data = arec->data_ptr ? transfer_buffer(arec, 0, n) : nullptr;
      oct = ob ? static_cast<SQLLEN*>(transfer_buffer(arec, 1, ob)) : nullptr;
      ind = ib ? static_cast<SQLLEN*>(transfer_buffer(arec, 2, ib)) : nullptr;
      if ((arec->data_ptr && !data) || (ob && !oct) || (ib && !ind)) return failed(c.fail(0, sqlstate::kHY001));
    } else {
      data = plus(arec->data_ptr, off);
      oct = plus(arec->octet_length_ptr, off);
      ind = shared ? nullptr : plus(arec->indicator_ptr, off);
    }
    // Octet lengths as an SQLLEN array, indicators as an SQLULEN array: the
    // reverse of parameters (params.cpp says why both pairings stay).
    TransferColumn where;
    where.column = col;
    where.ctype = t;
    where.elem = elem;
    where.oct = add(oct, ob, RPC_ARG_SQLLEN_ARRAY);
    if (!shared) where.ind = add(ind, ib, RPC_ARG_SQLULEN_ARRAY);
    // Lengths only, with no data pointer: an empty data element keeps the column's place in the
    // list.
    if (!data) {
      add(nullptr, 0, RPC_ARG_DESC);
      plan.columns.push_back(where);
      continue;
    }
    // Counts taken before the data elements are added. They tell afterwards whether this column's
    // data went into a packet or into a plain element.
    const size_t packets_before = packets.size();
    const size_t elements_before = wv.size();
    // Creates a packet owned by the plan, with field arrays of the given byte sizes, whose
    // unpacked values go to `data`. The unique_ptr keeps the packet's address fixed when the
    // packets vector grows.
    auto packet = [&](uint64_t a, uint64_t b, uint64_t cc) {
      auto p = std::make_unique<ColumnPacket>();
      p->column = col;
      p->ctype = t;
      p->dst = data;
      p->rows = R;
      p->a.resize(a);
      p->b.resize(b);
      p->c.resize(cc);
      ColumnPacket* raw = p.get();
      packets.push_back(std::move(p));
      return raw;
    };
    switch (t) {
      case SQL_C_LONG:
      case SQL_C_ULONG:
      // One row travels as a scalar, more rows as an array.
      case SQL_C_SLONG: add(data, n, R < 2 ? RPC_ARG_INT32 : RPC_ARG_INT32_ARRAY); break;
      case SQL_C_SHORT:
      case SQL_C_USHORT:
      case SQL_C_SSHORT: add(data, n, R < 2 ? RPC_ARG_INT16 : RPC_ARG_INT16_ARRAY); break;
      case SQL_C_FLOAT: add(data, n, RPC_ARG_FLOAT_ARRAY); break;
      case SQL_C_DOUBLE: add(data, n, RPC_ARG_DOUBLE_ARRAY); break;
      case SQL_C_SBIGINT:
      case SQL_C_UBIGINT: add(data, n, R < 2 ? RPC_ARG_INT64 : RPC_ARG_INT64_ARRAY); break;
      case SQL_C_NUMERIC: {
        // Numerics come as 19 bytes per row. Times come as three 16-bit fields. Dates come as a
        // 16-bit year plus a 16-bit pair. Timestamps come as a year, five 16-bit fields and a
        // 32-bit fraction. GUIDs come as a 32-bit part, a 16-bit pair and 8 raw bytes.
        ColumnPacket* p = packet(R * 19, 0, 0);
        p->ia = add(p->a.data(), R * 19, RPC_ARG_DESC);
        break;
      }
      case SQL_C_TIME:
      case SQL_C_TYPE_TIME: {
        ColumnPacket* p = packet(R * 6, 0, 0);
        p->ia = add(p->a.data(), R * 6, RPC_ARG_INT16_ARRAY);
        break;
      }
      case SQL_C_DATE:
      case SQL_C_TYPE_DATE: {
        ColumnPacket* p = packet(R * 2, R * 4, 0);
        p->ia = add(p->a.data(), R * 2, RPC_ARG_INT16_ARRAY);
        p->ib = add(p->b.data(), R * 4, RPC_ARG_INT16_ARRAY);
        break;
      }
      case SQL_C_TIMESTAMP:
      case SQL_C_TYPE_TIMESTAMP: {
        ColumnPacket* p = packet(R * 2, R * 10, R * 4);
        p->ia = add(p->a.data(), R * 2, RPC_ARG_INT16_ARRAY);
        p->ib = add(p->b.data(), R * 10, RPC_ARG_INT16_ARRAY);
        p->ic = add(p->c.data(), R * 4, RPC_ARG_INT32_ARRAY);
        break;
      }
      case SQL_C_GUID: {
        ColumnPacket* p = packet(R * 4, R * 4, R * 8);
        p->ia = add(p->a.data(), R * 4, RPC_ARG_INT32_ARRAY);
        p->ib = add(p->b.data(), R * 4, RPC_ARG_INT16_ARRAY);
        p->ic = add(p->c.data(), R * 8, RPC_ARG_DESC);
        break;
      }
      default:
        if (t == SQL_C_INTERVAL_YEAR || t == SQL_C_INTERVAL_MONTH || t == SQL_C_INTERVAL_YEAR_TO_MONTH) {
          // A year-month interval comes as pairs and a word stream; a
          // day-time one as the structures the target wrote, in one element.
          ColumnPacket* p = packet(R * 4, R * 20, 0);
          p->ia = add(p->a.data(), R * 4, RPC_ARG_INT16_ARRAY);
          p->ib = add(p->b.data(), R * 20, RPC_ARG_INT32_ARRAY);
        } else if (is_interval_type(t) || t == SQL_C_CHAR || t == SQL_C_BINARY || t == SQL_C_WCHAR ||
                   t == SQL_C_TINYINT || t == SQL_C_STINYINT || t == SQL_C_UTINYINT || t == SQL_C_BIT) {
          // Day-time intervals, text, binary and one-byte types land in their cells as raw bytes.
          add(data, n, RPC_ARG_DESC);
        } else {
          // A C type outside every case above: a quiet plan defers, otherwise an error is posted.
          return quiet ? kPlanLater
                       : c.failf(8, sqlstate::kHY000.state, "General error: Unknown SQL C type %d (fetch_bound_column)",
                                 t);
        }
        break;
    }
    // A text without a length lands up to its terminator.
    if (!row_wise && (oct || ind || t == SQL_C_CHAR || t == SQL_C_WCHAR)) {
      ColumnTransfer::KeptFixed k;
      k.ctype = t;
      k.app = static_cast<char*>(data);
      k.oct = oct;
      k.ind = ind;
      k.oct_bound = oct ? arec->octet_length_ptr : nullptr;
      k.ind_bound = ind ? arec->indicator_ptr : nullptr;
      k.elem = elem;
      k.rows = R;
      plan.kept_fixed.push_back(std::move(k));
    }
    // A column records either the index of its packet or the index of its single data element. The
    // length elements were added before elements_before was taken, so that index is the data.
    if (packets.size() > packets_before)
      where.packet = static_cast<int>(packets_before);
    else if (wv.size() > elements_before)
      where.data = static_cast<int32_t>(elements_before);
    plan.columns.push_back(where);
  }
  // The element count goes to the server as a 32-bit count.
  if (!fits32(wv.size())) return failed(c.fail(0, sqlstate::kHY001));
  // The snapshot is taken after every buffer is chosen and before any remote call writes into
  // them; taking it later would capture the server's values instead.
  plan.keep_fixed_now();
  return SQL_SUCCESS;
}

namespace {

// rows lengths of an array of the application's.
std::vector<SQLLEN> lengths_of(const SQLLEN* p, uint64_t rows) {
  // Copies `rows` lengths out of the application's array; zero rows give an empty vector.
  std::vector<SQLLEN> out(rows);
  std::memcpy(out.data(), p, rows * sizeof(SQLLEN));
  return out;
}

}  // namespace

// Saves, for each kept column, rows*elem bytes of data and `rows` entries of each length array,
// exactly as they are before the call.
void ColumnTransfer::keep_fixed_now() {
  for (KeptFixed& k : kept_fixed) {
    if (k.app) k.before.assign(k.app, k.app + k.rows * k.elem);
    if (k.oct) k.oct_before = lengths_of(k.oct, k.rows);
    if (k.ind) k.ind_before = lengths_of(k.ind, k.rows);
  }
}

// A value counts as written unless a length array is given whose decoded code says the target left
// the value alone. Absent arrays do not veto.
bool cell_value_written(const SQLLEN* oct_sent, const SQLLEN* ind_sent) {
  return (!oct_sent || kyvek::cells::decode(get_len(oct_sent)).value_written) &&
         (!ind_sent || kyvek::cells::decode(get_len(ind_sent)).value_written);
}

// The decoded length when the target wrote one; otherwise `kept`, the value the application had.
SQLLEN cell_length(SQLLEN sent, SQLLEN kept) {
  const kyvek::cells::Cell c = kyvek::cells::decode(sent);
  return c.length_written ? static_cast<SQLLEN>(c.length) : kept;
}

// Some codes tell a length meant for the bound pointer itself rather than for a row's slot. Only
// then is *bound set.
void land_bind_length(SQLLEN* bound, const SQLLEN* sent) {
  if (!bound || !sent) return;
  const kyvek::cells::Cell c = kyvek::cells::decode(get_len(sent));
  if (c.at_bind) set_len(bound, static_cast<SQLLEN>(c.length));
}

// How a received cell lands: head bytes taken from the cell, and the range [from, to) zeroed. An
// empty result means the codes tell bytes outside the cell. Landing{} means the value was not
// written, and Landing{0, 0, elem} zeroes the whole cell.
std::optional<kyvek::cells::Landing> cell_landing(int16_t ctype, const char* cell, uint64_t elem,
                                                  const SQLLEN* oct_sent, const SQLLEN* ind_sent) {
  using kyvek::cells::Landing;
  if (!cell_value_written(oct_sent, ind_sent)) return Landing{};
  const std::optional<kyvek::cells::Cell> oct =
      oct_sent ? std::optional(kyvek::cells::decode(get_len(oct_sent))) : std::nullopt;
  const std::optional<kyvek::cells::Cell> ind =
      ind_sent ? std::optional(kyvek::cells::decode(get_len(ind_sent))) : std::nullopt;
  // A value written as zero bytes lands as zeros in place of the cell's.
  if ((oct && oct->zeroed) || (ind && ind->zeroed)) return Landing{0, 0, elem};
  // A null is told by the indicator; the value's length by the octet length
  // where the target wrote one, else by the indicator. Its code tells the
  // zero bytes the target wrote past the value's span, and bytes of the span
  // it left alone.
  const kyvek::cells::Cell* told = ind && ind->length_written && ind->length == SQL_NULL_DATA ? &*ind
                                   : oct && oct->length_written                               ? &*oct
                                   : ind && ind->length_written                               ? &*ind
                                                                                              : nullptr;
  // No written length at all: the value spans up to its terminator in the cell.
  if (!told) return Landing{kyvek::cells::span_to_terminator(ctype, cell, elem), 0, 0};
  return kyvek::cells::landing(ctype, elem, *told);
}

// Lands one row of a row-wise transfer. It copies the landing's head bytes from the transfer cell
// into the application's row, zeroes the landing's range within elem, and sets each length through
// cell_length, so a length the target did not write keeps the application's value.
void land_cell(int16_t ctype, char* data, const char* cell, uint64_t elem, SQLLEN* oct, const SQLLEN* oct_sent,
               SQLLEN* ind, const SQLLEN* ind_sent) {
  const kyvek::cells::Landing l = cell_landing(ctype, cell, elem, oct_sent, ind_sent).value_or(kyvek::cells::Landing{});
  if (data && cell && elem) std::memcpy(data, cell, std::min(elem, l.head));
  if (data && l.to > l.from && l.to <= elem) std::memset(data + l.from, 0, l.to - l.from);
  if (oct && oct_sent) set_len(oct, cell_length(get_len(oct_sent), get_len(oct)));
  if (ind && ind_sent) set_len(ind, cell_length(get_len(ind_sent), get_len(ind)));
}

namespace {

// The rows of a column that landed in the application's buffers as the
// server sent them, settled: what the target left unwritten goes back to
// what the application had (of a text or binary value, the bytes of the
// cell outside the value's span and the zeros the target wrote past it).
void settle_kept(const ColumnTransfer::KeptFixed& k) {
  // Rows are capped at what every snapshot holds, so a shorter snapshot is never read past its
  // end.
  const uint64_t rows =
      std::min<uint64_t>({k.rows, k.oct ? k.oct_before.size() : k.rows, k.ind ? k.ind_before.size() : k.rows,
                          k.app && k.elem ? k.before.size() / k.elem : k.rows});
  for (uint64_t r = 0; r < rows; ++r) {
    // The lengths the server sent are read into locals before k.oct and k.ind are overwritten
    // below, because cell_landing needs the sent codes.
    const SQLLEN oct = k.oct ? get_len(k.oct + r) : 0, ind = k.ind ? get_len(k.ind + r) : 0;
    const SQLLEN* oct_sent = k.oct ? &oct : nullptr;
    const SQLLEN* ind_sent = k.ind ? &ind : nullptr;
    if (k.app && k.elem) {
      char* cell = k.app + r * k.elem;
      const kyvek::cells::Landing l =
          cell_landing(k.ctype, cell, k.elem, oct_sent, ind_sent).value_or(kyvek::cells::Landing{});
      const uint64_t head = std::min(k.elem, l.head);
      // Bytes past the head go back to the snapshot. Example: elem 10 and head 4 restore bytes 4
      // to 9 of that row from `before`. The landing's zero range is then written over them.
      std::memcpy(cell + head, k.before.data() + r * k.elem + head, k.elem - head);
      if (l.to > l.from && l.to <= k.elem) std::memset(cell + l.from, 0, l.to - l.from);
    }
    if (k.oct) set_len(k.oct + r, cell_length(oct, k.oct_before[r]));
    if (k.ind) set_len(k.ind + r, cell_length(ind, k.ind_before[r]));
    // Bind-level lengths are told once, from the first row's codes.
    if (r == 0) {
      land_bind_length(k.oct_bound, oct_sent);
      land_bind_length(k.ind_bound, ind_sent);
    }
  }
}

}  // namespace

// Sends packet number `packet`'s unpacked values to dst instead of the buffer chosen when
// planning.
void redirect_packet(ColumnTransfer& t, int packet, void* dst) { t.packets[static_cast<size_t>(packet)]->dst = dst; }

// After the call, unpacks each packet's field arrays into its destination, passing each element's
// byte length alongside. The default case is the year-month interval packet, the only remaining
// kind that packets are made for.
void join_packets(StmtCall& c, ColumnTransfer& plan) {
  const std::vector<wvarray>& wv = plan.wv;
  diag_header* errp = c.diags();
  for (const auto& p : plan.packets) {
    const wvarray& a = wv[static_cast<size_t>(p->ia)];
    // Date, timestamp, GUID and year-month interval packets have a second array, and timestamp and
    // GUID a third. These pointers are non-null exactly for those cases.
    const wvarray* b = p->b.empty() ? nullptr : &wv[static_cast<size_t>(p->ib)];
    const wvarray* cc = p->c.empty() ? nullptr : &wv[static_cast<size_t>(p->ic)];
    int urc = 0;
    switch (p->ctype) {
      case SQL_C_NUMERIC:
        urc = unpack_numerics(errp, p->dst, p->rows * KY_NUMERIC_SIZE, p->rows, p->a.data(), a.iovec_len);
        break;
      case SQL_C_TIME:
      case SQL_C_TYPE_TIME:
        urc = unpack_times(errp, p->dst, p->rows * KY_TIME_SIZE, p->rows, reinterpret_cast<int16_t*>(p->a.data()),
                           a.iovec_len);
        break;
      case SQL_C_DATE:
      case SQL_C_TYPE_DATE:
        urc = unpack_dates(errp, p->dst, p->rows * KY_DATE_SIZE, p->rows, reinterpret_cast<int16_t*>(p->a.data()),
                           a.iovec_len, reinterpret_cast<int16_t*>(p->b.data()), b->iovec_len);
        break;
      case SQL_C_TIMESTAMP:
      case SQL_C_TYPE_TIMESTAMP:
        urc = unpack_timestamps(errp, p->dst, p->rows * KY_TIMESTAMP_SIZE, p->rows,
                                reinterpret_cast<int16_t*>(p->a.data()), a.iovec_len,
                                reinterpret_cast<int16_t*>(p->b.data()), b->iovec_len,
                                reinterpret_cast<int32_t*>(p->c.data()), cc->iovec_len);
        break;
      case SQL_C_GUID:
        urc = unpack_guids(errp, p->dst, p->rows, reinterpret_cast<int32_t*>(p->a.data()), a.iovec_len,
                           reinterpret_cast<int16_t*>(p->b.data()), b->iovec_len, p->c.data(), cc->iovec_len);
        break;
      default:
        urc =
            unpack_intervals(errp, p->dst, p->rows * KY_INTERVAL_SIZE, p->rows, reinterpret_cast<int16_t*>(p->a.data()),
                             a.iovec_len, reinterpret_cast<int32_t*>(p->b.data()), b->iovec_len);
        break;
    }
    // A partial last rowset leaves later rows empty; the rows fetched are whole.
    (void)urc;
  }
}


// The lengths and indicators of the rows the call wrote are the null mark,
// no total or a length, a text that fitted its buffer ends there (its
// terminator came), and a value of fixed size is no longer than it.
bool transfer_lengths_consistent(const ColumnTransfer& plan) {
  // Checks only the rows the call wrote, first_row through first_row + rows_written - 1.
  for (const TransferColumn& tc : plan.columns) {
    const wvarray* data = tc.data >= 0 ? &plan.wv[static_cast<size_t>(tc.data)] : nullptr;
    const bool variable = tc.ctype == SQL_C_CHAR || tc.ctype == SQL_C_WCHAR || tc.ctype == SQL_C_BINARY;
    const uint64_t term = tc.ctype == SQL_C_CHAR ? 1 : tc.ctype == SQL_C_WCHAR ? 2 : 0;
    // A null value is told by the indicator alone: a length array of its
    // own keeps whatever it held for that row.
    const wvarray* ind = tc.ind >= 0 && tc.ind != tc.oct && plan.wv[static_cast<size_t>(tc.ind)].iovec_base
                             ? &plan.wv[static_cast<size_t>(tc.ind)]
                             : nullptr;
    // Entries the indicator array actually holds, so null_row never reads past it.
    const uint64_t ind_count = ind ? static_cast<uint64_t>(std::max(ind->iovec_len, 0)) / sizeof(SQLLEN) : 0;
    auto null_row = [&](uint64_t r) {
      return ind && r < ind_count &&
             kyvek::cells::decode(get_len(static_cast<const SQLLEN*>(ind->iovec_base) + r)).length == SQL_NULL_DATA;
    };
    for (const int32_t which : {tc.oct, tc.ind}) {
      if (which < 0 || !plan.wv[static_cast<size_t>(which)].iovec_base) continue;
      const wvarray& e = plan.wv[static_cast<size_t>(which)];
      const auto* v = static_cast<const SQLLEN*>(e.iovec_base);
      const uint64_t count = static_cast<uint64_t>(std::max(e.iovec_len, 0)) / sizeof(SQLLEN);
      for (uint64_t r = plan.first_row; r < plan.first_row + plan.rows_written && r < count; ++r) {
        // The bytes the lengths' codes tell lie inside the cell.
        const SQLLEN* told_ind = ind && r < ind_count ? static_cast<const SQLLEN*>(ind->iovec_base) + r : nullptr;
        // The landing check runs once per row, on the array that tells the length: the octet array
        // when present, else the indicator.
        if (variable && tc.elem && which == (tc.oct >= 0 ? tc.oct : tc.ind) &&
            !cell_landing(tc.ctype, nullptr, tc.elem, which == tc.oct ? v + r : nullptr, told_ind))
          return false;
        // What the target left unwritten is the application's own.
        const kyvek::cells::Cell cell = kyvek::cells::decode(get_len(v + r));
        if (!cell.length_written) continue;
        if (cell.length == SQL_NULL_DATA || cell.length == SQL_NO_TOTAL) continue;
        if (which == tc.oct && null_row(r)) continue;
        // A negative length other than the null and no-total codes cannot be a length.
        if (cell.length < 0) return false;
        const auto len = static_cast<uint64_t>(cell.length);
        if (which != tc.oct || tc.elem == 0) continue;
        // A value of fixed size longer than its cell is invalid.
        if (!variable && len > tc.elem) return false;
        if (!cell.value_written) continue;
        // Only text whose length plus terminator fits its cell is checked for the terminator. A
        // longer value was cut and holds none at that place.
        if (!variable || term == 0 || len + term > tc.elem || !data || !data->iovec_base) continue;
        // Example: SQL_C_CHAR with elem 10, row 2 and length 4 needs a zero at byte 24.
        // SQL_C_WCHAR needs zeros at bytes 24 and 25.
        const uint64_t at = r * tc.elem + len;
        const auto* bytes = static_cast<const char*>(data->iovec_base);
        if (at + term > static_cast<uint64_t>(std::max(data->iovec_len, 0)) || bytes[at] != '\0' ||
            (term == 2 && bytes[at + 1] != '\0'))
          return false;
      }
    }
  }
  return true;
}

// Checks the reply, joins the packets, settles column-wise cells, then scatters row-wise columns
// into their rows. Settling comes after joining, so the unpacked values are what it keeps.
SQLRETURN finish_bound_columns(StmtCall& c, ColumnTransfer& plan) {
  if (!transfer_lengths_consistent(plan)) {
    // Even a rejected reply settles the column-wise buffers back to the application's bytes before
    // the error is returned.
    for (const ColumnTransfer::KeptFixed& k : plan.kept_fixed) settle_kept(k);
    return c.fail(0, sqlstate::kHY000.state, "General error: the server sent an invalid reply (column lengths)");
  }
  client_desc *ard = transfer_ard(c.stmt), *ird = cur_desc(c.stmt, DESC_IRD);
  const uint64_t R = transfer_rows(c.stmt);
  const SQLLEN off = offset_of(ard);
  const bool row_wise = ard->bind_type != SQL_BIND_BY_COLUMN;
  const int last = ard->bound_count;
  const int only_column = plan.only_column;
  join_packets(c, plan);
  for (const ColumnTransfer::KeptFixed& k : plan.kept_fixed) settle_kept(k);
  if (row_wise) {
    // Scatter each column into the application's rows.
    for (int col = 0; col <= last && col < ard->n_descrec; ++col) {
      client_desc_rec* arec = &ard->records[col];
      if (!arec->data_ptr && !arec->octet_length_ptr && !arec->indicator_ptr) continue;
      if (only_column >= 0 && col != only_column) continue;
      if (arec->staged) continue;  // the transfer wrote its cells
      const int16_t t = bound_ctype(arec, desc_rec(ird, col));
      const int64_t fixed = get_type_len(t, arec->octet_length, 0);
      const uint64_t elem = fixed > 0 ? static_cast<uint64_t>(fixed)
                                      : (arec->octet_length > 0 ? static_cast<uint64_t>(arec->octet_length) : 0);
      const bool shared = arec->indicator_ptr == arec->octet_length_ptr;
      TRACE(kTraceDetail, "\tUsing row size %lu\n", static_cast<unsigned long>(ard->bind_type));
      const auto* octs = static_cast<const SQLLEN*>(arec->octet_length_ptr ? arec->transfer[1] : nullptr);
      const auto* inds = static_cast<const SQLLEN*>(arec->indicator_ptr && !shared ? arec->transfer[2] : nullptr);
      for (uint64_t r = 0; r < R; ++r) {
        // Row r sits at offset + r * bind_type, bind_type being the row size. Example: offset 0,
        // bind_type 48 and row 2 give 96.
        const auto step = static_cast<SQLLEN>(off + r * ard->bind_type);
        land_cell(t, arec->data_ptr ? plus(static_cast<char*>(arec->data_ptr), step) : nullptr,
                  arec->transfer[0] ? static_cast<const char*>(arec->transfer[0]) + r * elem : nullptr, elem,
                  octs ? plus(arec->octet_length_ptr, step) : nullptr, octs ? octs + r : nullptr,
                  inds ? plus(arec->indicator_ptr, step) : nullptr, inds ? inds + r : nullptr);
      }
      if (R > 0) {
        land_bind_length(octs ? arec->octet_length_ptr : nullptr, octs);
        land_bind_length(inds ? arec->indicator_ptr : nullptr, inds);
      }
    }
  }
  return SQL_SUCCESS;
}

// Saves every bound buffer and length of every row but `row` (1-based), and writes them back when
// destroyed, so an operation on one row leaves the other rows as they were. A row of 0 saves
// nothing.
OtherRowsKept::OtherRowsKept(StmtCall& c, SQLSETPOSIROW row) {
  client_desc *ard = cur_desc(c.stmt, DESC_ARD), *ird = cur_desc(c.stmt, DESC_IRD);
  if (!ard || row == 0) return;
  const uint64_t R = transfer_rows(c.stmt);
  for (int col = 0; col <= ard->bound_count && col < ard->n_descrec; ++col) {
    client_desc_rec* arec = &ard->records[col];
    if (!arec->data_ptr && !arec->octet_length_ptr && !arec->indicator_ptr) continue;
    const SQLLEN off = offset_of(ard, arec);
    const uint64_t bt = bind_type_of(ard, arec);
    const int16_t t = bound_ctype(arec, desc_rec(ird, col));
    const int64_t fixed = get_type_len(t, arec->octet_length, 0);
    const uint64_t elem = fixed > 0 ? static_cast<uint64_t>(fixed)
                                    : (arec->octet_length > 0 ? static_cast<uint64_t>(arec->octet_length) : 0);
    const bool shared = arec->indicator_ptr == arec->octet_length_ptr;
    for (uint64_t r = 0; r < R; ++r) {
      if (r == row - 1) continue;
      const auto rs = static_cast<SQLLEN>(r);
      if (arec->data_ptr && elem)
        keep(plus(static_cast<char*>(arec->data_ptr), off + rs * static_cast<SQLLEN>(bt ? bt : elem)), elem);
      const SQLLEN len_step = off + rs * static_cast<SQLLEN>(bt ? bt : sizeof(SQLLEN));
      if (arec->octet_length_ptr) keep(plus(arec->octet_length_ptr, len_step), sizeof(SQLLEN));
      if (arec->indicator_ptr && !shared) keep(plus(arec->indicator_ptr, len_step), sizeof(SQLLEN));
    }
  }
}

// Records the slot and appends its bytes to saved_. The destructor walks the slots in the same
// order and advances the same running offset.
void OtherRowsKept::keep(void* at, size_t bytes) {
  slots_.push_back({at, bytes});
  const auto* from = static_cast<const char*>(at);
  saved_.insert(saved_.end(), from, from + bytes);
}

OtherRowsKept::~OtherRowsKept() {
  size_t at = 0;
  for (const Slot& s : slots_) {
    std::memcpy(s.at, saved_.data() + at, s.bytes);
    at += s.bytes;
  }
}

// Plans, keeps the written-row window for the consistency check, sends one call, then finishes. An
// empty element list returns without contacting the server. A failure while finishing wins;
// otherwise the call's own code, possibly with info, is returned.
SQLRETURN fetch_bound_columns(StmtCall& c, int only_column, uint64_t first_row, uint64_t rows_written) {
  ColumnTransfer t;
  SQLRETURN rc = plan_bound_columns(c, only_column, t, false);
  t.first_row = first_row;
  t.rows_written = rows_written;
  if (rc != SQL_SUCCESS || t.wv.empty()) return rc;
  rc = remote_fetch_bound_colswv(c.rpc(), c.server(), static_cast<int32_t>(t.wv.size()), t.wv.data());
  if (!rc_ok(rc)) {
    TRACE(kTraceExit, "\tremote fetch_bound_colswv failed\n");
    return rc;
  }
  SQLRETURN frc = finish_bound_columns(c, t);
  return frc != SQL_SUCCESS ? frc : rc;
}

SQLRETURN fetch_row_status_array(StmtCall& c) {
  client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  SQLUSMALLINT* array = nullptr;
  // SQLExtendedFetch reports into the IRD's extended status pointer; other fetches report into the
  // array status pointer.
  if (c.stmt->fetch_kind == FETCH_EXTENDED) {
    array = ird ? ird->ext_status_ptr : nullptr;
    TRACE(kTraceDetail, "\tLAST_EXTENDED_FETCH - using status %p\n", static_cast<void*>(array));
  } else {
    array = ird ? ird->array_status_ptr : nullptr;
    TRACE(kTraceDetail, "\tLAST_FETCH - using status %p\n", static_cast<void*>(array));
  }
  if (!array)
    return c.fail(5, sqlstate::kHY000.state, "General error: Inconsistent Row Status Array (fetch_row_status_array)\n");
  // The server sends the entries the target wrote, no more than asked. In
  // block mode the server's rowset is the whole block: its statuses go to
  // the block's cache, and the application's one-row array gets the first.
  const StatusLanding l = status_landing(c.stmt, array);
  if (!fits32(l.entries * 2)) return c.fail(0, sqlstate::kHY001);
  int32_t bytes = static_cast<int32_t>(l.entries * 2);
  // Reset first, so a failed request leaves no stale count.
  c.stmt->statuses_received = 0;
  SQLRETURN rc = remote_fetch_row_status(c.rpc(), c.server(), &bytes, reinterpret_cast<int16_t*>(l.array));
  if (!rc_ok(rc)) return rc;
  // The reply's byte count becomes the entry count. Example: room for 50 entries with 60 bytes
  // returned gives 30 statuses.
  c.stmt->statuses_received = static_cast<SQLULEN>(std::max(bytes, 0) / 2);
  // With a block cache, the application's one-row array gets the first cached status.
  if (l.array != l.app && c.stmt->statuses_received > 0) l.app[0] = l.array[0];
  return rc;
}

namespace {

// Sends one column's values (A rows, gathered column-wise).
SQLRETURN synch_a_bound_col(StmtCall& c, int col, int16_t t, void* data, uint64_t len, uint64_t A, SQLLEN* oct,
                            SQLLEN* ind) {
  RpcHandle* h = c.rpc();
  void* s = c.server();
  const auto num = static_cast<int16_t>(col);
  const int32_t ob = oct ? static_cast<int32_t>(A * 8) : 0, ib = ind ? static_cast<int32_t>(A * 8) : 0;
  const auto* o = reinterpret_cast<const SQLULEN*>(oct);
  const auto l = static_cast<int32_t>(len);
  diag_header* errp = c.diags();
  const uint64_t src = data ? len : 0;
  if (!data || len == 0) return remote_synch_bound_colin(h, s, num, 0, nullptr, ob, o, ib, ind);
  switch (t) {
    case SQL_C_NUMERIC: {
      char* recs = nullptr;
      int32_t rb = 0;
      if (pack_numerics(errp, data, src, A, &recs, &rb, 0) != 0) return SQL_ERROR;
      SQLRETURN rc = remote_synch_bound_colin_numeric(h, s, num, rb, recs, ob, o, ib, ind);
      std::free(recs);
      return rc;
    }
    case SQL_C_LONG:
    case SQL_C_ULONG:
    case SQL_C_SLONG:
      return remote_synch_bound_colin_integer(h, s, num, l, static_cast<int32_t*>(data), ob, o, ib, ind);
    case SQL_C_SHORT:
    case SQL_C_USHORT:
    case SQL_C_SSHORT:
      return remote_synch_bound_colin_smallint(h, s, num, l, static_cast<int16_t*>(data), ob, o, ib, ind);
    case SQL_C_FLOAT:
      return remote_synch_bound_colin_float(h, s, num, l / 4, static_cast<float*>(data), ob, o, ib, ind);
    case SQL_C_DOUBLE:
      return remote_synch_bound_colin_double(h, s, num, l / 8, static_cast<double*>(data), ob, o, ib, ind);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
      int16_t *years = nullptr, *pairs = nullptr;
      int32_t yb = 0, pb = 0;
      if (pack_dates(errp, data, src, A, &years, &yb, &pairs, &pb, 0) != 0) return SQL_ERROR;
      SQLRETURN rc = remote_synch_bound_colin_date(h, s, num, yb, years, pb, pairs, ob, o, ib, ind);
      std::free(years), std::free(pairs);
      return rc;
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
      int16_t* tr = nullptr;
      int32_t tb = 0;
      if (pack_times(errp, data, src, A, &tr, &tb, 0) != 0) return SQL_ERROR;
      SQLRETURN rc = remote_synch_bound_colin_time(h, s, num, tb, tr, ob, o, ib, ind);
      std::free(tr);
      return rc;
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      int16_t *q = nullptr, *y = nullptr;
      int32_t* f = nullptr;
      int32_t qb = 0, yb = 0, fb = 0;
      SQLRETURN rc = SQL_ERROR;
      if (pack_timestamps(errp, data, src, A, &q, &qb, &y, &yb, &f, &fb, 0) == 0)
        rc = remote_synch_bound_colin_timestamp(h, s, num, qb, q, yb, y, fb, f, ob, o, ib, ind);
      std::free(q), std::free(y), std::free(f);
      return rc;
    }
    default: break;
  }
  if (is_interval_type(t)) {
    int32_t* stream = nullptr;
    int16_t* pairs = nullptr;
    int32_t sb = 0, pb = 0;
    int prc = pack_intervals(errp, data, src, A, &stream, &sb, &pairs, &pb, 0);
    // A return of -2 from pack_intervals gets its own message; any other nonzero result fails
    // without one.
    if (prc == -2) return c.fail(14, sqlstate::kHY000.state, "General error: Invalid interval type");
    if (prc != 0) return SQL_ERROR;
    SQLRETURN rc = remote_synch_bound_colin_interval(h, s, num, sb, stream, pb, pairs, ob, o, ib, ind);
    std::free(stream), std::free(pairs);
    return rc;
  }
  // The first indicator of text or binary must be non-negative, one of the listed codes, or at
  // most -100 (the range of lengths made by SQL_LEN_DATA_AT_EXEC). Any other value gives HY090.
  if ((t == SQL_C_CHAR || t == SQL_C_BINARY) && ind) {
    const SQLLEN v = get_len(ind);
    if (v < 0 && v != SQL_NULL_DATA && v != SQL_DATA_AT_EXEC && v != SQL_NTS && v != SQL_DEFAULT_PARAM &&
        v != SQL_COLUMN_IGNORE && v > -100)
      return c.fail(0, sqlstate::kHY090);
  }
  return remote_synch_bound_colin(h, s, num, l, data, ob, o, ib, ind);
}

// rows: 0 sends all rows of the rowset, k > 0 row k alone.
SQLRETURN synch_columns(StmtCall& c, SQLSETPOSIROW row, bool bookmarks_in) {
  // The column count limits which records are sent, and resolves SQL_C_DEFAULT types.
  SQLSMALLINT cols = 0;
  SQLRETURN rc = fetch_column_descriptions(c, &cols);
  if (rc >= 2 || rc < 0) return rc;
  client_desc *ard = cur_desc(c.stmt, DESC_ARD), *ird = cur_desc(c.stmt, DESC_IRD);
  if (!ard) return SQL_SUCCESS;
  // A specific row sends one row; otherwise the ARD's array_size rows, at least 1.
  const uint64_t A = row ? 1 : (ard->array_size < 1 ? 1 : ard->array_size);
  // The bookmark column goes only where it is input; elsewhere its buffers
  // may hold anything (an add writes the new bookmarks there).
  for (int col = bookmarks_in ? 0 : 1; col <= ard->bound_count && col < ard->n_descrec && col <= cols; ++col) {
    client_desc_rec* arec = &ard->records[col];
    if (std::memcmp(arec->tag, "DESR", 4))
      return c.fail(5, sqlstate::kHY000.state, "General error: Internal descriptor record invalid");
    // Data bound without an octet length pointer cannot be sized, so it is refused.
    if (arec->data_ptr && !arec->octet_length_ptr)
      return c.fail(30, sqlstate::kHY000.state, "General error: No OctetLengthPtr (synch_bound_columns)");
    if (!arec->data_ptr && !arec->octet_length_ptr && !arec->indicator_ptr) {
      TRACE(kTraceDetail, "\tno bound data for column\n");
      continue;
    }
    const int16_t t = bound_ctype(arec, desc_rec(ird, col));
    const SQLLEN off = offset_of(ard, arec);
    const uint64_t bt = bind_type_of(ard, arec);
    const int64_t fixed = get_type_len(t, arec->octet_length, 0);
    if (fixed < 0)
      return c.failf(5, sqlstate::kHY000.state,
                     "General error: Cannot determine length of datatype %d, OctetLength=%ld (synch_bound_columns)", t,
                     static_cast<long>(arec->octet_length));
    const uint64_t elem = fixed > 0 ? static_cast<uint64_t>(fixed)
                                    : (arec->octet_length > 0 ? static_cast<uint64_t>(arec->octet_length) : 0);
    // The first row sent: row k, or row 1.
    const uint64_t first_row = row ? row - 1 : 0;
    // Row-wise bindings step every buffer by bt. Column-wise bindings step data by elem and
    // lengths by sizeof(SQLLEN). Example: column-wise with elem 8 and off 0 puts row 2's data at
    // 16 and its length at 16.
    const SQLLEN row_step = bt ? static_cast<SQLLEN>(bt) : 0;
    auto data_at = [&](uint64_t r) -> char* {
      if (!arec->data_ptr) return nullptr;
      return plus(static_cast<char*>(arec->data_ptr),
                  off + static_cast<SQLLEN>(r) * (bt ? row_step : static_cast<SQLLEN>(elem)));
    };
    auto len_at = [&](SQLLEN* p, uint64_t r) -> SQLLEN* {
      if (!p) return nullptr;
      return plus(p, off + static_cast<SQLLEN>(r) * (bt ? row_step : static_cast<SQLLEN>(sizeof(SQLLEN))));
    };
    const bool shared = arec->indicator_ptr == arec->octet_length_ptr;
    // The whole gathered data must fit a 32-bit count.
    if (!fits32(A * (elem ? elem : 1))) return c.fail(0, sqlstate::kHY001);
    uint64_t len = 0;
    void* data = nullptr;
    SQLLEN *oct = nullptr, *ind = nullptr;
    // One column-wise row goes straight from the application's buffers. An ignored or null value
    // sends 0 bytes. SQL_NTS on a variable type is measured up to the terminator, bounded by elem,
    // or by UINT32_MAX when elem is 0. Any other value sends elem bytes.
    if (A == 1 && !bt) {
      data = data_at(first_row);
      oct = len_at(arec->octet_length_ptr, first_row);
      ind = shared ? nullptr : len_at(arec->indicator_ptr, first_row);
      if (data) {
        const SQLLEN v = oct ? get_len(oct) : 0;
        if (v == SQL_COLUMN_IGNORE || v == SQL_NULL_DATA)
          len = 0;
        else if (v == SQL_NTS && fixed == 0)
          len = nts_bytes(t, data, elem ? elem : UINT32_MAX);
        else
          len = elem;
      }
    } else {
      // Every row goes, each in a slot of its own (a NULL or SQL_NTS first
      // row does not size the others).
      auto* gd = arec->data_ptr ? static_cast<char*>(transfer_buffer(arec, 0, A * elem)) : nullptr;
      auto* go = arec->octet_length_ptr ? static_cast<SQLLEN*>(transfer_buffer(arec, 1, A * 8)) : nullptr;
      auto* gi = arec->indicator_ptr && !shared ? static_cast<SQLLEN*>(transfer_buffer(arec, 2, A * 8)) : nullptr;
      if ((arec->data_ptr && !gd) || (arec->octet_length_ptr && !go) || (arec->indicator_ptr && !shared && !gi))
        return c.fail(0, sqlstate::kHY001);
      // Zeroed first, so the unused tail of a short or null row is sent as zeros.
      if (gd) std::memset(gd, 0, A * elem);
      for (uint64_t r = 0; r < A; ++r) {
        const uint64_t src_row = first_row + r;
        const SQLLEN ro = go ? get_len(len_at(arec->octet_length_ptr, src_row)) : 0;
        uint64_t n = elem;
        if (go && (ro == SQL_COLUMN_IGNORE || ro == SQL_NULL_DATA))
          n = 0;
        else if (go && ro == SQL_NTS && fixed == 0)
          n = nts_bytes(t, data_at(src_row), elem);  // a value of fixed size has its size
        // A measured text never spills into the next slot. Example: A = 3 and elem 8 give 24
        // bytes, each row starting at r * 8.
        if (n > elem) n = elem;
        if (gd && n) std::memcpy(gd + r * elem, data_at(src_row), n);
        if (go) go[r] = ro;
        if (gi) gi[r] = get_len(len_at(arec->indicator_ptr, src_row));
      }
      data = gd;
      oct = go;
      ind = gi;
      len = gd ? A * elem : 0;
    }
    // With a shared pointer, the octet array is sent as the indicator too.
    rc = synch_a_bound_col(c, col, t, data, len, A, oct, shared ? oct : ind);
    if (rc != SQL_SUCCESS) {
      TRACE(kTraceInternal | kTraceExit, "\t-^%s()=%d (synch_a_bound_col(%d) failed)\n", "synch_bound_columns", rc,
            col);
      return rc;
    }
  }
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN synch_bound_columns(StmtCall& c, bool bookmarks_in) { return synch_columns(c, 0, bookmarks_in); }

// A single row never sends the bookmark column.
SQLRETURN synch_bound_columns_specific_row(StmtCall& c, SQLSETPOSIROW row) { return synch_columns(c, row, false); }

// Builds 16-byte SQLGUIDs from three field arrays: 4 bytes of Data1, a 16-bit Data2/Data3 pair (4
// bytes) and 8 bytes of Data4 per GUID. It fails only when count is 0, an array or dst is null.
int unpack_guids(diag_header* errp, void* dst, uint64_t count, const int32_t* data1, int32_t data1_bytes,
                 const int16_t* pairs, int32_t pairs_bytes, const char* data4, int32_t data4_bytes) {
  if (count == 0 || !data1 || !pairs || !data4) {
    post_error(errp, VENDOR_COMMON, CLASS_ISO, 0, nullptr, "", 7, 0, "ISO 9075", sqlstate::kHY000.state,
               "general error: unpack_guids, no data to unpack");
    set_return_code(errp, SQL_ERROR);
    return -1;
  }
  if (!dst) {
    post_error(errp, VENDOR_COMMON, CLASS_ISO, 0, nullptr, "", 7, 0, "ISO 9075", sqlstate::kHY000.state,
               "general error: unpack_guids, nowhere to unpack");
    set_return_code(errp, SQL_ERROR);
    return -1;
  }
  // Only whole elements that every field array holds.
  uint64_t n = count;
  // Only GUIDs that every array holds in full are written; later entries of dst stay untouched.
  // Example: count 10 with 40, 32 and 80 bytes writes 8 GUIDs, and still returns 0.
  n = std::min<uint64_t>(n, static_cast<uint64_t>(data1_bytes > 0 ? data1_bytes : 0) / 4);
  n = std::min<uint64_t>(n, static_cast<uint64_t>(pairs_bytes > 0 ? pairs_bytes : 0) / 4);
  n = std::min<uint64_t>(n, static_cast<uint64_t>(data4_bytes > 0 ? data4_bytes : 0) / 8);
  for (uint64_t i = 0; i < n; ++i) {
    SQLGUID g;
    g.Data1 = static_cast<uint32_t>(data1[i]);
    g.Data2 = static_cast<uint16_t>(pairs[2 * i]);
    g.Data3 = static_cast<uint16_t>(pairs[2 * i + 1]);
    std::memcpy(g.Data4, data4 + 8 * i, 8);
    std::memcpy(static_cast<char*>(dst) + 16 * i, &g, 16);
  }
  return 0;
}

}  // namespace kyvek::driver
