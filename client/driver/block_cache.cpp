// Block fetch, the rowset cache: its columns and cells, sized from the
// columns' descriptions and mirrored in the ARD, and the rows and values it
// serves to SQLFetch, SQLExtendedFetch and SQLGetData.
//
// While the mode is on, every result column is bound on the server to a
// column-wise cache of block-size cells (ARD records mirror those bindings,
// so the ordinary bound-column transfer fills the cache), and the server's
// row array size is the block size. Cells are sized in bytes; a text column
// of n characters gets 4n bytes (UTF-8), at least kMinVariableSlot.
#include "block_fetch.h"


#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "block_fetch_parts.h"
#include "cursor_model.h"
#include "convert_parts.h"
#include "remote.h"
#include "sql_types.h"
#include "statements.h"
#include "trace.h"
#include "wide.h"


namespace kyvek::driver {

namespace blockfetch {

// Clears the cells' bindings.
void clear_ard_bindings(client_desc* ard, int n) {
  if (!ard) return;
  for (int i = 1; i <= n && i < ard->n_descrec; ++i) {
    client_desc_rec& r = ard->records[i];
    r.data_ptr = nullptr;
    r.octet_length_ptr = r.indicator_ptr = nullptr;
    r.concise_type = r.type = r.datetime_sub = 0;
    r.octet_length = 0;
  }
  ard->bound_count = 0;
  ard->array_size = ard->rowset_size = 1;
}

void reset_pieces(BlockCache& cache) {
  for (BlockColumn& col : cache.columns) col.piece = PieceState{};
  cache.read_column = cache.target_column = 0;
  cache.target_behind = false;
}

namespace {

bool is_character_sql_type(int16_t t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
         t == SQL_WLONGVARCHAR;
}

bool is_long_type(int16_t t) { return t == SQL_LONGVARBINARY || t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR; }

}  // namespace

// Points the cells' binding of a column at its cells in the cache.
void mirror_column(client_desc* ard, int column, BlockColumn& col) {
  if (column < 1 || column >= ard->n_descrec) return;
  client_desc_rec& r = ard->records[column];
  r.data_ptr = col.data.data();
  r.octet_length = col.slot;
  r.octet_length_ptr = r.indicator_ptr = col.ind.data();
  r.concise_type = r.type = col.c_type;
  r.datetime_sub = 0;
  if (is_datetime_type(col.c_type))
    split_datetime_type(col.c_type, &r.type, nullptr, &r.datetime_sub, 0x1);
  else if (is_interval_type(col.c_type))
    split_interval_type(col.c_type, &r.type, nullptr, &r.datetime_sub, 0x1);
}

// The cache's columns from the columns' descriptions (and the IRD records
// filled from them). SQL_ERROR when the result set cannot be cached: a long
// column, no cell size to trust, a type the cache cannot convert from; a
// record is posted only for a type the driver does not know.
SQLRETURN cache_columns(client_dbc* dbc, client_stmt* stmt, int n, const int16_t* types, const int32_t* sizes,
                        const int16_t* digits, const int16_t* nulls, std::vector<BlockColumn>& columns,
                        bool quiet) {
  client_desc* ird = cur_desc(stmt, DESC_IRD);
  int failed_type = 0;
  bool failed = false;
  for (int i = 0; i < n; ++i) {
    int16_t t = types[i];
    if (dbc->client_flags & kFlagDisguiseWide) {
      int16_t d = t == SQL_WLONGVARCHAR ? SQL_LONGVARCHAR
                  : t == SQL_WVARCHAR   ? SQL_VARCHAR
                  : t == SQL_WCHAR      ? SQL_CHAR
                                        : t;
      if (d != t) TRACE(kTraceData, "\t%d disguised as %d\n", t, d);
      t = d;
    }
    if (is_long_type(t)) {
      TRACE(kTraceDetail, "\tFound SQL LONG type column, disabling block-fetch-mode\n");
      return SQL_ERROR;
    }
    int16_t c = 0;
    if (sqltype2ctype(t, &c) != 0) {
      failed = true;
      failed_type = t;
      continue;
    }
    BlockColumn& col = columns[i];
    col.sql_type = t;
    col.natural_type = c;
    // Integers travel as 64 bits whatever their declared width: some drivers
    // (SQLite's) hold wider values than the declared type, and a narrower
    // cell would wrap them silently. The conversions range-check instead.
    col.c_type = source_class_of(c) == kClassInteger && c != SQL_C_BIT ? SQL_C_SBIGINT : c;
    // Reals travel as doubles too: a float cell would round what a driver
    // holds as a double (SQLite's REAL).
    if (c == SQL_C_FLOAT) col.c_type = SQL_C_DOUBLE;
    col.column_size = sizes[i] < 0 ? 0 : static_cast<SQLULEN>(sizes[i]);
    col.digits = digits[i];
    col.nullable = nulls[i];
    col.slot = block_slot_bytes(col.c_type, col.column_size);
    // Cells of the target's text where its C structure holds less: a time
    // of day keeps its fraction only as text, and SQLite holds its reals as
    // the text it shows (a double read from it can overflow: 15 digits of
    // the largest double). Both texts are short (a time with nine fraction
    // digits and a zone, "-1.79769313486232e+308"): the cells hold
    // kMinDisplayChars characters, so that the blocks stay as long.
    if (source_class_of(c) == kClassTime || (source_class_of(c) == kClassReal && dbc->target_dbms == "SQLite")) {
      col.c_type = SQL_C_CHAR;
      col.slot = kMinDisplayChars + 1;
    }
    client_desc_rec& r = ird->records[i + 1];
    r.concise_type = t;
    r.default_ctype = c;
    r.scale = digits[i];
    r.length = col.column_size;
    if (col.slot < 0) {
      // No cell size to trust (no size, or too large), or a type the cache
      // cannot convert from (GUID): the result set is served remotely.
      TRACE(kTraceDetail, "\tColumn %d (type %d, size %lu) cannot be cached, disabling block-fetch-mode\n", i + 1, t,
            static_cast<unsigned long>(col.column_size));
      return SQL_ERROR;
    }
  }
  if (failed && quiet) return SQL_ERROR;
  if (failed) {
    post_client(&stmt->diags, dbc, 8, sqlstate::kHY000.state, false,
                "General error: Unexpected sql type %d in IRD ConciseType (start_block_fetch_mode)", failed_type);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// Bytes of a terminator the target writes after text of the C type.
SQLLEN terminator_bytes(int16_t c_type) {
  return c_type == SQL_C_CHAR ? 1 : c_type == SQL_C_WCHAR ? 2 : 0;
}

// Whether the typed text or binary cell of row r holds less than the value.
bool cell_cut(const BlockColumn& col, int32_t r) {
  if (!col.typed || (col.c_type != SQL_C_CHAR && col.c_type != SQL_C_WCHAR && col.c_type != SQL_C_BINARY))
    return false;
  const SQLLEN ind = col.ind[static_cast<size_t>(r)];
  return ind == SQL_NO_TOTAL || ind > col.slot - terminator_bytes(col.c_type);
}

// The first row of the block with a typed text or binary cell the value did
// not fit (the target reported a longer length, or none), or -1.
int32_t first_cut_row(const BlockCache& cache, int32_t from) {
  for (int32_t r = from < 0 ? 0 : from; r < static_cast<int32_t>(cache.rows); ++r)
    for (const BlockColumn& col : cache.columns)
      if (cell_cut(col, r)) return r;
  return -1;
}

// Whether the lengths of the rows a block brought agree with their cells:
// the null mark, no total, or a length; a text that fitted its cell ends
// there, and a value of fixed size is no longer than its cell.
bool block_cells_consistent(const BlockCache& cache) {
  for (const BlockColumn& col : cache.columns) {
    const bool variable = col.c_type == SQL_C_CHAR || col.c_type == SQL_C_WCHAR || col.c_type == SQL_C_BINARY;
    const SQLLEN term = terminator_bytes(col.c_type);
    for (SQLULEN r = 0; r < cache.rows && r < col.ind.size(); ++r) {
      const SQLLEN ind = col.ind[r];
      if (ind == SQL_NULL_DATA || ind == SQL_NO_TOTAL) continue;
      if (ind < 0 || (!variable && ind > col.slot)) return false;
      if (!variable || term == 0 || ind + term > col.slot) continue;
      const size_t at = r * static_cast<size_t>(col.slot) + static_cast<size_t>(ind);
      if (at + static_cast<size_t>(term) > col.data.size() || col.data[at] != 0 || (term == 2 && col.data[at + 1] != 0))
        return false;
    }
  }
  return true;
}

namespace {

// A read in another C type than the cell's: the driver's own conversion,
// from the value the cell holds (a typed wide cell read as UTF-8 text).
SQLRETURN convert_cell(const BlockCache& cache, BlockColumn& col, const unsigned char* cell, SQLLEN slot,
                              SQLLEN cell_ind, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen, SQLLEN* ind,
                              PieceState* piece, ConvDiag* diag) {
  CachedValue v;
  if (col.typed && col.c_type == SQL_C_WCHAR) {
    v = cached_value_from_cell(SQL_C_CHAR, nullptr, slot, cell_ind, static_cast<int16_t>(col.column_size),
                               col.digits);
    if (cell_ind != SQL_NULL_DATA) {
      const SQLLEN held = slot - 2;
      const SQLLEN bytes = cell_ind == SQL_NO_TOTAL || cell_ind > held ? held : cell_ind;
      size_t bad = 0;
      col.wide_text.clear();
      wide::to_utf8(reinterpret_cast<const SQLWCHAR*>(cell), bytes / 2, &col.wide_text, &bad);
      v.data = reinterpret_cast<const unsigned char*>(col.wide_text.data());
      v.length = static_cast<SQLLEN>(col.wide_text.size());
      // A cut cell stays cut: the conversion refuses it.
      v.indicator = bytes < cell_ind || cell_ind == SQL_NO_TOTAL ? v.length + 1 : v.length;
    }
  } else {
    v = cached_value_from_cell(col.c_type, cell, slot, cell_ind, static_cast<int16_t>(col.column_size), col.digits);
    if (!col.typed && col.c_type != SQL_C_CHAR) {
      // A widened integer keeps its column's class (and raw size).
      v.c_type = col.natural_type;
      v.source_class = source_class_of(col.natural_type);
    }
  }
  v.real_style = cache.real_style;
  return convert_cached_value(v, type, target, buflen, ind, piece, diag);
}

// Where row `row` of a column holds its value: the value read whole for a
// cut cell, else the cell.
struct CellAt {
  const unsigned char* cell;
  SQLLEN slot, ind;
};
CellAt cell_at(const BlockColumn& col, int32_t row) {
  if (col.whole_row == row) {
    const SQLLEN slot = static_cast<SQLLEN>(col.whole.size());
    return {col.whole.data(), slot, slot - terminator_bytes(col.c_type)};
  }
  return {col.data.data() + static_cast<size_t>(row) * static_cast<size_t>(col.slot), col.slot,
          col.ind[static_cast<size_t>(row)]};
}

// One value for the application: the target's bytes from a cell of the
// type asked, else the driver's conversion.
SQLRETURN read_value(const BlockCache& cache, BlockColumn& col, const CellAt& at, SQLSMALLINT type, SQLPOINTER target,
                     SQLLEN buflen, SQLLEN* ind, PieceState* piece, ConvDiag* diag) {
  if (type == SQL_C_DEFAULT || type == SQL_ARD_TYPE)
    type = col.natural_type == SQL_C_NUMERIC ? SQL_C_CHAR : col.natural_type;
  if (col.typed && type == col.c_type)
    return serve_typed_cell(col.c_type, at.cell, at.slot, at.ind, target, buflen, ind, piece, diag);
  return convert_cell(cache, col, at.cell, at.slot, at.ind, type, target, buflen, ind, piece, diag);
}

// One value of the served row for the application.
SQLRETURN read_cell(const BlockCache& cache, BlockColumn& col, int32_t row, SQLSMALLINT type, SQLPOINTER target,
                    SQLLEN buflen, SQLLEN* ind, PieceState* piece, ConvDiag* diag) {
  return read_value(cache, col, cell_at(col, row), type, target, buflen, ind, piece, diag);
}

void learn_cut(StmtCall& c, CutKind kind);

bool cut_after(diag_header* hdr, int32_t from);

bool cut_untold(StmtCall& c, SQLRETURN r, const ConvDiag& diag);

// Posts a conversion's record where its result carries one: a value cut to
// the buffer with the target's own 01004 of that kind of call, asked of the
// target where the connection has not learnt it yet. A fetch tells its cuts
// once, however many cells of its rowset were cut (as the targets do).
void post_read(StmtCall& c, SQLRETURN r, const ConvDiag& diag, CutKind kind) {
  if (!diag.sqlstate || (r != SQL_ERROR && r != SQL_SUCCESS_WITH_INFO)) return;
  if (std::strcmp(diag.sqlstate, "01004") == 0) {
    if (kind == CutKind::kBoundFetch && cut_after(&c.stmt->diags, 0)) return;
    learn_cut(c, kind);
    if (post_learnt_record(&c.stmt->diags, c.dbc, "01004", kind)) return;
  }
  post_client(&c.stmt->diags, c.dbc, 0, diag.sqlstate, diag.odbc3, "%s", diag.message);
}

// What a read from a cell changes, kept to undo it: the application's text
// buffer and indicator and the column's pieces read.
class ReadUndo {
 public:
  ReadUndo(const PieceState& piece, SQLPOINTER target, SQLLEN buflen, const SQLLEN* ind)
      : piece_(piece), target_(static_cast<char*>(target)), had_ind_(ind != nullptr), ind_(ind ? get_len(ind) : 0) {
    if (target_ && buflen > 0) bytes_.assign(target_, target_ + buflen);
  }
  void undo(PieceState* piece, SQLLEN* ind) const {
    *piece = piece_;
    if (target_ && !bytes_.empty()) std::memcpy(target_, bytes_.data(), bytes_.size());
    if (had_ind_) set_len(ind, ind_);
  }

 private:
  PieceState piece_;
  char* target_;
  bool had_ind_;
  SQLLEN ind_;
  std::vector<char> bytes_;
};

// A read of `column` after another column's: psqlODBC gives the other
// columns' values again from their start, whole or in part; SQLite keeps
// each column's state (a value given whole gives SQL_NO_DATA once, a value
// in part goes on from where the part ended).
void read_column_switch(const StmtCall& c, BlockCache& cache, SQLUSMALLINT column) {
  if (cache.read_column == column) return;
  if (c.dbc->target_dbms != "SQLite") {
    for (size_t i = 0; i < cache.columns.size(); ++i)
      if (i + 1 != column) cache.columns[i].piece = PieceState{};
  }
  // The target sees none of the reads the cells answer.
  if (cache.target_column != 0 && column != cache.target_column) cache.target_behind = true;
  cache.read_column = column;
}

// SQLite's state of a value after a read from a cell: a value in a fixed C
// type is given again on every read, a text or binary value given whole
// gives SQL_NO_DATA once, then starts again from its start, and an empty one
// read into no room (buffer length 0) is not given yet.
void keep_targets_piece(const StmtCall& c, PieceState& piece, SQLSMALLINT type, SQLLEN buflen, SQLRETURN rc) {
  if (c.dbc->target_dbms != "SQLite") return;
  const bool text = type == SQL_C_CHAR || type == SQL_C_WCHAR || type == SQL_C_BINARY;
  if (rc == SQL_NO_DATA) {
    piece = PieceState{};
  } else if (rc_ok(rc) && (!text || (rc == SQL_SUCCESS && buflen == 0))) {
    piece.done = false;
  }
}

// Notes the C type of a read from a cell and the bytes of that type it gave,
// which a read of the target repeats before its own.
void note_cell_read(PieceState& piece, SQLSMALLINT type, SQLRETURN rc, const void* target, SQLLEN buflen,
                    const SQLLEN* ind) {
  if (!rc_ok(rc) || rc == SQL_NO_DATA) return;
  if (piece.read_type != type) piece.given = 0;
  piece.read_type = type;
  if (rc != SQL_SUCCESS_WITH_INFO || !target || !ind) return;
  const SQLLEN told = get_len(ind);
  if (told == SQL_NULL_DATA) return;
  // A text or binary value cut to the buffer: what the buffer took.
  if (type == SQL_C_BINARY) {
    piece.given += told == SQL_NO_TOTAL ? buflen : std::min(buflen, told);
  } else if (type == SQL_C_CHAR) {
    piece.given += static_cast<SQLLEN>(strnlen(static_cast<const char*>(target), static_cast<size_t>(buflen)));
  } else if (type == SQL_C_WCHAR) {
    const auto* w = static_cast<const unsigned char*>(target);
    const auto unit_at = [w](SQLLEN i) {
      SQLWCHAR u;
      std::memcpy(&u, w + i * static_cast<SQLLEN>(sizeof u), sizeof u);
      return u;
    };
    SQLLEN units = 0;
    while (units < buflen / 2 && unit_at(units)) ++units;
    piece.given += units * 2;
  }
}

// The worse of two fetch results.
SQLRETURN worse(SQLRETURN a, SQLRETURN b) {
  if (a == SQL_ERROR || b == SQL_ERROR) return SQL_ERROR;
  return a == SQL_SUCCESS_WITH_INFO || b == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Whether a cut (01004) is among the records after the first `from`.
bool cut_after(diag_header* hdr, int32_t from) {
  DiagLock held(hdr);
  for (int32_t i = from + 1; i <= hdr->record_count; ++i) {
    const error_record* rec = diag_record(hdr, i);
    if (rec && rec->sqlstate && std::strncmp(rec->sqlstate, "01004", 5) == 0) return true;
  }
  return false;
}

// Whether the records after the first `from` are all cuts (01004).
bool only_cuts_after(diag_header* hdr, int32_t from) {
  DiagLock held(hdr);
  for (int32_t i = from + 1; i <= hdr->record_count; ++i) {
    const error_record* rec = diag_record(hdr, i);
    if (!rec || !rec->sqlstate || std::strncmp(rec->sqlstate, "01004", 5) != 0) return false;
  }
  return true;
}

// Whether every record after the first `from` repeats one of them (state,
// native code and text).
bool only_repeats_after(diag_header* hdr, int32_t from) {
  DiagLock held(hdr);
  const auto same = [](const error_record* a, const error_record* b) {
    return a && b && a->native_error == b->native_error && a->sqlstate && b->sqlstate &&
           std::strncmp(a->sqlstate, b->sqlstate, 5) == 0 &&
           std::strcmp(a->message_text ? a->message_text : "", b->message_text ? b->message_text : "") == 0;
  };
  for (int32_t i = from + 1; i <= hdr->record_count; ++i) {
    const error_record* rec = diag_record(hdr, i);
    bool told = false;
    for (int32_t j = 1; j <= from && !told; ++j) told = same(rec, diag_record(hdr, j));
    if (!told) return false;
  }
  return true;
}

// The cuts (01004) among the records after the first `from` given the
// learnt record's native code and text.
void reword_cuts(diag_header* hdr, int32_t from, const std::optional<LearntRecords::Record>& learnt) {
  if (!learnt) return;
  DiagLock held(hdr);
  for (int32_t i = from + 1; i <= hdr->record_count; ++i) {
    auto* rec = const_cast<error_record*>(diag_record(hdr, i));
    if (!rec || !rec->sqlstate || std::strncmp(rec->sqlstate, "01004", 5) != 0) continue;
    char* text = strdup(learnt->text.c_str());
    if (!text) continue;
    std::free(rec->message_text);
    rec->message_text = text;
    rec->native_error = learnt->native;
  }
}

// The target's record of a value cut in a call of `kind` (a fetch into bound
// columns, or SQLGetData), learnt where the connection has none yet: a
// statement of its own fetches the first row of the target's type list with
// its name bound to a 2-byte buffer, or read into one. For a fetch, the
// status of that row and whether the next row, its name bound with no room,
// is told cut too.
void learn_cut(StmtCall& c, CutKind kind) {
  const bool bound = kind == CutKind::kBoundFetch;
  if (c.dbc->dead || (c.dbc->learnt.find("01004", kind) &&
                      (!bound || (c.dbc->cut_row_status.load() >= 0 && c.dbc->no_room_cut_told.load() >= 0))))
    return;
  const ProbeStatement probe_statement(c);
  if (!probe_statement) return;
  RpcHandle* rpc = c.rpc();
  void* probe = probe_statement.handle();
  const auto cut = [&] {
    if (!rc_ok(remote_sql_get_type_info(rpc, probe, SQL_ALL_TYPES))) return false;
    if (bound)
      return rc_ok(remote_sql_set_stmt_attr_integer(rpc, probe, SQL_ATTR_ROW_STATUS_PTR, SQLLEN{1}, 0)) &&
             rc_ok(remote_sql_bind_col(rpc, probe, 1, SQL_C_CHAR, 1, SQLULEN{2}, 1)) &&
             remote_sql_fetch(rpc, probe) == SQL_SUCCESS_WITH_INFO;
    char name[2] = {};
    auto len = static_cast<int32_t>(sizeof name);
    SQLLEN got = 0;
    return remote_sql_fetch(rpc, probe) == SQL_SUCCESS &&
           remote_sql_get_data(rpc, probe, 1, SQL_C_CHAR, &len, name, sizeof name, &got) == SQL_SUCCESS_WITH_INFO;
  };
  if (cut()) {
    LearntRecords::Record r;
    if (probe_statement.first_record(&r) && r.state == "01004") {
      const CutKindScope scope(kind);
      c.dbc->learnt.learn("01004", r.native, r.text.c_str());
    }
    // How the target marks the row in its status array (SQLite's driver as
    // fetched with a warning, psqlODBC's as fetched).
    int16_t status = -1;
    int32_t bytes = static_cast<int32_t>(sizeof status);
    // Only a status a fetched row may have is kept: the server's reply goes
    // to the application's array.
    if (bound && rc_ok(remote_fetch_row_status(rpc, probe, &bytes, &status)) && bytes == sizeof status &&
        (status == SQL_ROW_SUCCESS || status == SQL_ROW_SUCCESS_WITH_INFO))
      c.dbc->cut_row_status.store(status);
    if (bound) {
      const bool rebound = rc_ok(remote_sql_bind_col(rpc, probe, 1, SQL_C_CHAR, 1, SQLULEN{0}, 1));
      const int fetched = rebound ? remote_sql_fetch(rpc, probe) : SQL_ERROR;
      c.dbc->no_room_cut_told.store(fetched == SQL_SUCCESS ? 0 : 1);
    }
  }
}

// A bound column of row `row` of the driver's own blocks in a C type its cell
// does not hold: the target's conversion, read on the server's rowset where
// it is still the row's block (the row positioned there once: *positioned),
// with the target's records; refused where the server's cursor has left it.
SQLRETURN bound_at_target(StmtCall& c, BlockCache& cache, SQLUSMALLINT column, int16_t type, int32_t row,
                          SQLPOINTER target, SQLLEN buflen, SQLLEN* ind, bool* positioned) {
  if (!target_reaches_block_row(c, cache, row)) return refuse_beyond_reach(c, column, "SQLFetch");
  if (!*positioned) {
    const int put = position_counted(c, static_cast<int16_t>(row + 1));
    if (!rc_ok(put)) return refuse_beyond_reach(c, column, "SQLFetch");
    *positioned = true;
    cache.positioned_at = 0;  // the single-row reads position again
    cache.rowset.positioned = SIZE_MAX;
  }
  bool replied = true;
  const SQLRETURN r = api::get_data_at_target(c, column, type, target, buflen, ind, &replied, false);
  if (replied && r != SQL_SUCCESS && r != SQL_NO_DATA) {
    // The target's records are those of a read: its cut of a bound column
    // is worded as the connection learnt it of a fetch, where it did.
    const int32_t before = c.stmt->diags.record_count;
    const bool cut_told = cut_after(&c.stmt->diags, 0);
    {
      const CutKindScope read(CutKind::kRead);
      retrieve_server_diags(c.dbc, kStmt, c.stmt, SQL_HANDLE_STMT, reinterpret_cast<uint64_t>(c.server()));
    }
    // A fetch tells its cuts once, however many cells of its rowset were
    // cut, and any other record once, however many rows it failed on: the
    // targets keep one record of a kind on a statement (psqlODBC's 07006 of
    // a conversion it refuses, on every row of the rowset).
    if ((cut_told && only_cuts_after(&c.stmt->diags, before)) || only_repeats_after(&c.stmt->diags, before))
      diag_keep_first(&c.stmt->diags, before);
    if (cut_after(&c.stmt->diags, before)) learn_cut(c, CutKind::kBoundFetch);
    reword_cuts(&c.stmt->diags, before, c.dbc->learnt.find("01004", CutKind::kBoundFetch));
  }
  return r == SQL_NO_DATA ? SQL_SUCCESS : r;
}

// The application's bindings filled from row `row` of the block, as row
// `index` of its rowset: its bind offset moves every buffer, its bind type
// gives the step between rows (a row's struct, or by column each buffer's
// length and one SQLLEN).
SQLRETURN fill_rowset_row(StmtCall& c, BlockCache& cache, const std::vector<BlockCache::AppBinding>& binds,
                          int32_t row, SQLULEN index, bool* cut) {
  SQLRETURN out = SQL_SUCCESS;
  const client_desc* ard = cur_desc(c.stmt, DESC_ARD);
  const SQLLEN off = ard ? offset_of(ard) : 0;
  const SQLULEN by_row = ard ? ard->bind_type : SQL_BIND_BY_COLUMN;
  const auto step = static_cast<SQLLEN>(index);
  bool positioned = false;
  for (const BlockCache::AppBinding& b : binds) {
    if (b.column < 1 || b.column > cache.columns.size()) continue;
    BlockColumn& col = cache.columns[b.column - 1];
    // By column, a buffer's elements are of its C type's size, or of its length.
    const int16_t t = b.type == SQL_C_DEFAULT || b.type == SQL_ARD_TYPE ? col.natural_type : b.type;
    const int64_t fixed = get_type_len(t, b.buflen, 0);
    const SQLLEN data_step = by_row != SQL_BIND_BY_COLUMN ? static_cast<SQLLEN>(by_row)
                             : fixed > 0                  ? static_cast<SQLLEN>(fixed)
                                                          : b.buflen;
    const SQLLEN ind_step = by_row != SQL_BIND_BY_COLUMN ? static_cast<SQLLEN>(by_row) : SQLLEN{sizeof(SQLLEN)};
    SQLPOINTER data = b.target ? plus(b.target, off + step * data_step) : nullptr;
    auto* ind = b.ind ? static_cast<SQLLEN*>(plus(b.ind, off + step * ind_step)) : nullptr;
    // BLOCKFETCHSIZE cells the driver cannot convert as the target does: the
    // target's conversion while its rowset is still the row's block.
    if (cache.automatic ? !cell_is_targets(col, b.type, row)
                        : !cell_answers_as_target(col, t, row) && target_reaches_block_row(c, cache, row)) {
      // Not the cell's C type: the target converts it, on its rowset.
      const int16_t asked = b.type == SQL_C_DEFAULT && t == SQL_C_NUMERIC ? SQL_C_CHAR : t;
      out = worse(out, bound_at_target(c, cache, b.column, asked, row, data, b.buflen, ind, &positioned));
      continue;
    }
    // The server's cursor has left the row: a value other than a text or
    // bytes bound as SQL_C_BINARY is each target's own (bytes of its own, or
    // a refusal), never the cell's: the target's refusal of that read asked
    // with the first blocks ahead answers (psqlODBC refuses a double, a date
    // or a timestamp so on every row), else the driver refuses it.
    if (!cache.automatic && !driver_may_convert(col, t) && !cell_is_null(col, row)) {
      SQLRETURN refused = SQL_ERROR;
      if (!blocks_binary_refusal(c, b.column, t, &refused)) refused = refuse_beyond_reach(c, b.column, "SQLFetch");
      out = worse(out, refused);
      continue;
    }
    PieceState piece;
    ConvDiag diag;
    SQLRETURN r = read_cell(cache, col, row, b.type, data, b.buflen, ind, &piece, &diag);
    if (b.buflen == 0 && cut_untold(c, r, diag)) {
      r = SQL_SUCCESS;
      diag = ConvDiag{};
    }
    post_read(c, r, diag, CutKind::kBoundFetch);
    if (r == SQL_SUCCESS_WITH_INFO && diag.sqlstate && std::strcmp(diag.sqlstate, "01004") == 0) *cut = true;
    out = worse(out, r);
  }
  return out;
}

// A value cut to a bound buffer with no room (length 0), which the target
// may not tell (SQLite's driver gives the length alone): whether it does,
// learnt once with its record of a cut.
bool cut_untold(StmtCall& c, SQLRETURN r, const ConvDiag& diag) {
  if (r != SQL_SUCCESS_WITH_INFO || !diag.sqlstate || std::strcmp(diag.sqlstate, "01004") != 0) return false;
  learn_cut(c, CutKind::kBoundFetch);
  return c.dbc->no_room_cut_told.load() == 0;
}

// A row the server fetched whole whose bound columns the driver cut to their
// buffers: marked as the target marks such a row (learnt with its record of
// the cut).
SQLUSMALLINT row_status_of_fill(const client_dbc* dbc, SQLUSMALLINT fetched, bool cut) {
  const int32_t marked = dbc->cut_row_status.load();
  return cut && fetched == SQL_ROW_SUCCESS && marked >= 0 ? static_cast<SQLUSMALLINT>(marked) : fetched;
}

// Keeps row `row` of the block as row `index` of the application's rowset.
void keep_rowset_row(BlockCache& cache, int32_t row, size_t index) {
  BlockCache::AppRowset& rs = cache.rowset;
  if (rs.rows.size() <= index) rs.rows.resize(index + 1);
  if (rs.numbers.size() <= index) rs.numbers.resize(index + 1);
  std::vector<BlockCache::AppRowset::Cell>& cells = rs.rows[index];
  cells.resize(cache.columns.size());
  for (size_t i = 0; i < cache.columns.size(); ++i) {
    const CellAt at = cell_at(cache.columns[i], row);
    cells[i].bytes.assign(at.cell, at.cell + at.slot);
    cells[i].ind = at.ind;
  }
  rs.numbers[index] = cache.base_row > 0 ? cache.base_row + row : 0;
  if (rs.at.size() <= index) rs.at.resize(index + 1);
  rs.at[index] = {cache.base_row, row};
}

}  // namespace

// The application's bindings kept aside, filled for the row just served:
// the fetch's result as a bound fetch of the row gives it.
std::vector<BlockCache::AppBinding> app_bindings(const client_stmt* stmt, const BlockCache& cache) {
  std::vector<BlockCache::AppBinding> out = cache.app_binds;
  const client_desc* ard = cur_desc(stmt, DESC_ARD);
  if (!ard) return out;
  for (int i = 1; i <= ard->bound_count && i < ard->n_descrec; ++i) {
    const client_desc_rec& r = ard->records[i];
    if (r.data_dropped || (!r.data_ptr && !r.indicator_ptr && !r.octet_length_ptr)) continue;
    const bool kept = std::any_of(out.begin(), out.end(), [i](const BlockCache::AppBinding& b) { return b.column == i; });
    if (!kept)
      out.push_back({static_cast<SQLUSMALLINT>(i), r.concise_type, r.data_ptr, r.octet_length,
                     r.indicator_ptr ? r.indicator_ptr : r.octet_length_ptr});
  }
  return out;
}

bool app_rowset_changed(const client_stmt* stmt, const BlockCache& cache) {
  if (cache.app_array_size_set && cache.app_array_size != 1) return true;
  return cache.app_rowset_size_set && !fetch_rowset_certain(cur_desc(stmt, DESC_ARD));
}

bool app_bindings_set(const client_stmt* stmt, const BlockCache& cache) {
  const client_desc* ard = cur_desc(stmt, DESC_ARD);
  return !cache.app_binds.empty() || cache.app_ard_kept || (ard && ard->bound_count > 0);
}

bool bindings_convert_as_target(const client_stmt* stmt, const BlockCache& cache) {
  if (!app_bindings_set(stmt, cache)) return true;
  for (const BlockCache::AppBinding& b : app_bindings(stmt, cache)) {
    if (b.column < 1) continue;
    // A column past the result's: no cell holds what a target writes there
    // (SQLite a length of 0 on every row, psqlODBC nothing).
    if (b.column > cache.columns.size()) return false;
    const BlockColumn& col = cache.columns[b.column - 1];
    const SQLSMALLINT type = b.type == SQL_C_DEFAULT ? col.natural_type : b.type;
    if (!cell_converts_as_target(col, type)) return false;
  }
  return true;
}

bool cell_is_targets(const BlockColumn& col, SQLSMALLINT type, const unsigned char* cell, SQLLEN ind) {
  // SQL_C_DEFAULT is the column's own C type, where the cell is of it.
  if (type == SQL_C_DEFAULT) type = col.natural_type == SQL_C_NUMERIC ? SQL_C_CHAR : col.natural_type;
  if (type == col.c_type) return true;
  // A whole number of an integer column, held whole (64 bits), read as an
  // integer type it fits: every target gives the number itself (a NULL as
  // NULL). Beyond the type's range targets clamp, wrap or refuse.
  const bool integer_column =
      col.sql_type == SQL_TINYINT || col.sql_type == SQL_SMALLINT || col.sql_type == SQL_INTEGER ||
      col.sql_type == SQL_BIGINT;
  if (!integer_column || col.c_type != SQL_C_SBIGINT || !cell) return false;
  int64_t lo = 0, hi = 0;
  switch (type) {
    case SQL_C_SBIGINT: lo = INT64_MIN, hi = INT64_MAX; break;
    case SQL_C_SLONG:
    case SQL_C_LONG: lo = INT32_MIN, hi = INT32_MAX; break;
    case SQL_C_ULONG: lo = 0, hi = UINT32_MAX; break;
    case SQL_C_SSHORT:
    case SQL_C_SHORT: lo = INT16_MIN, hi = INT16_MAX; break;
    case SQL_C_USHORT: lo = 0, hi = UINT16_MAX; break;
    case SQL_C_STINYINT:
    case SQL_C_TINYINT: lo = INT8_MIN, hi = INT8_MAX; break;
    case SQL_C_UTINYINT: lo = 0, hi = UINT8_MAX; break;
    default: return false;
  }
  if (ind == SQL_NULL_DATA) return true;
  if (ind != static_cast<SQLLEN>(sizeof(int64_t)) && ind != 0) return false;
  int64_t v = 0;
  std::memcpy(&v, cell, sizeof v);
  return v >= lo && v <= hi;
}

bool cell_is_targets(const BlockColumn& col, SQLSMALLINT type, int32_t row) {
  const CellAt at = cell_at(col, row);
  return cell_is_targets(col, type, at.cell, at.ind);
}

bool cell_answers_as_target(const BlockColumn& col, SQLSMALLINT type, const unsigned char* cell, SQLLEN ind) {
  if (!cell_converts_as_target(col, type)) return false;
  const auto whole_number = [](int k) { return k == kClassInteger || k == kClassBigint; };
  if (type == col.natural_type || !whole_number(source_class_of(col.natural_type)) ||
      !whole_number(source_class_of(type)))
    return true;
  return cell_is_targets(col, type, cell, ind);
}

bool cell_answers_as_target(const BlockColumn& col, SQLSMALLINT type, int32_t row) {
  const CellAt at = cell_at(col, row);
  return cell_answers_as_target(col, type, at.cell, at.ind);
}

bool integer_text_is_targets(const BlockColumn& col, SQLSMALLINT type, const unsigned char* cell, SQLLEN ind,
                             const void* target, SQLLEN buflen) {
  if (type != SQL_C_CHAR && type != SQL_C_WCHAR) return false;
  // The cell holds the number whole: it is the target's answer as a 64-bit
  // integer (the C types of that answer are the text's too).
  if (!cell_is_targets(col, SQL_C_SBIGINT, cell, ind) || ind == SQL_NULL_DATA || !cell || !target) return false;
  if (col.piece.offset != 0 || col.piece.done) return false;
  int64_t v = 0;
  std::memcpy(&v, cell, sizeof v);
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  if (ec != std::errc{}) return false;
  const SQLLEN n = end - digits;
  const SQLLEN unit = type == SQL_C_WCHAR ? static_cast<SQLLEN>(sizeof(SQLWCHAR)) : 1;
  return buflen >= (n + 1) * unit;
}

bool integer_text_is_targets(const BlockColumn& col, SQLSMALLINT type, int32_t row, const void* target,
                             SQLLEN buflen) {
  const CellAt at = cell_at(col, row);
  return integer_text_is_targets(col, type, at.cell, at.ind, target, buflen);
}

bool cell_is_null(const BlockColumn& col, int32_t row) { return cell_at(col, row).ind == SQL_NULL_DATA; }

SQLRETURN fill_app_bindings(StmtCall& c, BlockCache& cache, int32_t row, SQLUSMALLINT* status) {
  bool cut = false;
  const SQLRETURN out = fill_rowset_row(c, cache, app_bindings(c.stmt, cache), row, 0, &cut);
  if (out != SQL_SUCCESS) set_return_code(&c.stmt->diags, out);
  if (status) *status = row_status_of_fill(c.dbc, *status, cut);
  return out;
}

bool serve_app_rowset(StmtCall& c, BlockCache& cache, SQLRETURN* rc) {
  int32_t& cursor = c.x->block_cursor;
  const auto row_unread = [&] { return cursor >= 0 && static_cast<SQLULEN>(cursor) + 1 < cache.rows; };
  const auto block_on_its_way = [&] { return cache.ahead && cache.ahead->in_flight() > 0; };
  if (!row_unread() && !block_on_its_way()) return false;
  const SQLULEN size = cache.app_array_size;
  const client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  SQLULEN* fetched = ird ? ird->rows_processed_ptr : nullptr;
  SQLUSMALLINT* status = ird ? ird->array_status_ptr : nullptr;
  const std::vector<BlockCache::AppBinding> binds = app_bindings(c.stmt, cache);
  const SQLULEN rows_before = cache.rowset.rows.size();  // the application's last rowset
  bool ended = false;                                    // the blocks reached the result set's end
  cache.rowset.on = true;
  cache.rowset.current = 0;
  cache.rowset.positioned = SIZE_MAX;
  SQLRETURN out = SQL_SUCCESS;
  bool fresh = false;  // a block just came: its first row is the cursor's, still to be taken
  SQLULEN n = 0;
  while (n < size) {
    if (fresh || row_unread()) {
      if (!fresh) ++cursor;
      fresh = false;
      SQLRETURN cut = SQL_SUCCESS;
      if (cursor == cache.cut_row) fetch_cut_row_again(c, cursor, &cut);  // its long values read whole
      keep_rowset_row(cache, cursor, n);
      bool bound_cut = false;
      out = worse(out, fill_rowset_row(c, cache, binds, cursor, n, &bound_cut));
      if (status) status[n] = row_status_of_fill(c.dbc, cache.row_status[static_cast<size_t>(cursor)], bound_cut);
      ++n;
      continue;
    }
    // The block is read: the next one on its way, else (the block was not
    // the result set's last) one of the rows the rowset still needs.
    SQLRETURN r = SQL_SUCCESS;
    if (!take_block_ahead(c, &r)) {
      if (cache.rows < static_cast<SQLULEN>(cache.size)) {
        ended = true;
        break;
      }
      r = fetch_own_block(c, static_cast<int32_t>(std::min<SQLULEN>(size - n, static_cast<SQLULEN>(last_block_of(cache)))));
    }
    if (r == SQL_NO_DATA) {
      ended = true;
      break;
    }
    if (!rc_ok(r)) {
      cache.rowset.on = false;
      *rc = r;
      return true;
    }
    fresh = (c.stmt->flags & kStmtBlockFetchOn) && cursor == 0 && cache.rows > 0;
    if (!fresh) break;
  }
  cache.rowset.rows.resize(n);
  cache.rowset.numbers.resize(n);
  if (fetched) *fetched = n;
  if (ended && (n > 0 || rows_before > 0)) {
    // The blocks ended, the server's statement on its last block: past the
    // mode's end, SQLSetPos is judged by the application's last rowset
    // (this one, or the one before where this fetch found the end).
    const client_desc* cells = cache.cells.desc();
    c.stmt->blocks_rowset_left = cells ? cells->array_size : 0;
    c.stmt->blocks_app_rows_left = n > 0 ? n : rows_before;
    c.stmt->blocks_past_end = n == 0;
  }
  if (n == 0) {
    cache.rowset.on = false;
    *rc = SQL_NO_DATA;
    diag_mark(&c.stmt->diags, kDiagServerTaken);
    return true;
  }
  for (SQLULEN i = n; status && i < size; ++i) status[i] = SQL_ROW_NOROW;
  if (out != SQL_SUCCESS) set_return_code(&c.stmt->diags, out);
  // Answered here, as a fetch of one row from the blocks: the records are
  // the rowset's own, past them what the target keeps of an earlier call.
  diag_mark(&c.stmt->diags, out == SQL_SUCCESS ? kDiagAnsweredHere : kDiagServerTaken);
  TRACE(kTraceExit, "-SQLFetch()=%d (a rowset of %lu rows read ahead)\n", out, static_cast<unsigned long>(n));
  *rc = out;
  return true;
}

}  // namespace blockfetch

using namespace blockfetch;

SQLLEN block_slot_bytes(int16_t c_type, SQLULEN column_size) {
  if (c_type == SQL_C_CHAR || c_type == SQL_C_BINARY) {
    if (column_size == 0 || column_size >= static_cast<SQLULEN>(INT32_MAX)) return -1;
    const uint64_t per_char = c_type == SQL_C_CHAR ? 4 : 1;
    const uint64_t bytes = static_cast<uint64_t>(column_size) * per_char;
    if (bytes >= static_cast<uint64_t>(kMaxBlockSlot)) return -1;
    uint64_t slot = bytes < static_cast<uint64_t>(kMinVariableSlot) ? kMinVariableSlot : bytes;
    return static_cast<SQLLEN>(c_type == SQL_C_CHAR ? slot + 1 : slot);
  }
  if (source_class_of(c_type) == kClassNone) return -1;
  return static_cast<SQLLEN>(get_type_len(c_type, 0, 0));
}

SQLLEN typed_slot_bytes(int16_t c_type, int16_t sql_type, SQLULEN column_size) {
  const bool text = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR;
  if (text || c_type == SQL_C_BINARY) {
    if (column_size >= static_cast<SQLULEN>(kMaxBlockSlot)) return -1;
    const bool characters = is_character_sql_type(sql_type);
    const bool binary = sql_type == SQL_BINARY || sql_type == SQL_VARBINARY;
    uint64_t bytes = 0;
    if (column_size == 0) {
      bytes = static_cast<uint64_t>(kMinVariableSlot) * 4;  // no size reported: room for a short text
    } else if (characters) {
      bytes = static_cast<uint64_t>(column_size) * 4;  // UTF-8 (or UTF-16 with surrogates): 4 bytes a character
    } else if (binary) {
      // Raw bytes, or two hexadecimal digits a byte as text.
      bytes = static_cast<uint64_t>(column_size) * (c_type == SQL_C_BINARY ? 1 : c_type == SQL_C_CHAR ? 2 : 4);
    } else {
      // The display form of a number, a date or an interval: ASCII, a sign
      // and a point beside the digits.
      const uint64_t chars = std::max<uint64_t>(static_cast<uint64_t>(column_size) + 3, kMinDisplayChars);
      bytes = chars * (c_type == SQL_C_WCHAR ? 2 : 1);
    }
    bytes += c_type == SQL_C_CHAR ? 1 : c_type == SQL_C_WCHAR ? 2 : 0;
    return bytes > static_cast<uint64_t>(kMaxBlockSlot) ? -1 : static_cast<SQLLEN>(bytes);
  }
  // A cell of SQL_C_FLOAT in a row array is not where every target writes
  // it: SQLite's driver writes floats at the stride of a double (rows 1, 3,
  // 5 ... of the array land on rows 2, 4, 6 ...).
  if (c_type == SQL_C_FLOAT) return -1;
  switch (source_class_of(c_type)) {
    case kClassNone:
    case kClassNumeric:
    case kClassYearMonth:
    case kClassDayTime: return -1;
    default: return static_cast<SQLLEN>(get_type_len(c_type, 0, 0));
  }
}

SQLRETURN serve_typed_cell(int16_t c_type, const unsigned char* cell, SQLLEN slot, SQLLEN indicator,
                           SQLPOINTER target, SQLLEN buffer_length, SQLLEN* ind, PieceState* piece, ConvDiag* diag) {
  using namespace conversion;
  if (indicator == SQL_NULL_DATA) {  // again on a read again, as the targets give it
    if (!ind) return fail(diag, sqlstate::k22002);
    set_len(ind, SQL_NULL_DATA);
    piece->done = true;
    return SQL_SUCCESS;
  }
  if (piece->done) return SQL_NO_DATA;
  if (c_type != SQL_C_CHAR && c_type != SQL_C_WCHAR && c_type != SQL_C_BINARY) {
    if (target) std::memcpy(target, cell, static_cast<size_t>(get_type_len(c_type, 0, 0)));
    set_len(ind, indicator);
    piece->done = true;
    return SQL_SUCCESS;
  }
  const SQLLEN term = c_type == SQL_C_CHAR ? 1 : c_type == SQL_C_WCHAR ? 2 : 0;
  const SQLLEN held = slot - term;  // the most value bytes a cell holds
  const bool cut = indicator == SQL_NO_TOTAL || indicator > held;
  const SQLLEN left = indicator == SQL_NO_TOTAL ? SQL_NO_TOTAL : indicator - piece->offset;
  const SQLLEN avail = (cut ? held : indicator) - piece->offset;
  SQLLEN room = target ? std::max<SQLLEN>(buffer_length - term, 0) : 0;
  if (c_type == SQL_C_WCHAR) room &= ~SQLLEN{1};
  auto* out = static_cast<unsigned char*>(target);
  if (!cut && avail <= room) {
    if (out) {
      std::memcpy(out, cell + piece->offset, static_cast<size_t>(avail));
      std::memset(out + avail, 0, static_cast<size_t>(term));
    }
    set_len(ind, avail);
    piece->offset += avail;
    piece->done = true;
    return SQL_SUCCESS;
  }
  if (room > avail) {
    static thread_local char msg[160];
    std::snprintf(msg, sizeof msg, "General error: value of %ld bytes exceeds the block-fetch cache of %ld bytes",
                  static_cast<long>(indicator), static_cast<long>(held));
    return fail(diag, sqlstate::kHY000.state, msg);
  }
  if (out && buffer_length >= term) {
    std::memcpy(out, cell + piece->offset, static_cast<size_t>(room));
    std::memset(out + room, 0, static_cast<size_t>(term));
  }
  set_len(ind, left);
  piece->offset += room;
  return warn(diag, sqlstate::k01004);
}

CellBindings::CellBindings() : desc_{} { reset(0); }

CellBindings::~CellBindings() { release(); }

void CellBindings::release() {
  for (client_desc_rec& r : records_)
    for (void*& t : r.transfer) {
      std::free(t);
      t = nullptr;
    }
}

void CellBindings::reset(int n) {
  release();
  records_.assign(static_cast<size_t>(n < 0 ? 1 : n + 1), client_desc_rec{});
  for (client_desc_rec& r : records_) std::memcpy(r.tag, "DESR", 4);
  std::memcpy(desc_.tag, "DESC", 4);
  desc_.records = records_.data();
  desc_.n_descrec = static_cast<int16_t>(records_.size());
  desc_.bound_count = 0;
  desc_.array_size = desc_.rowset_size = 1;
  desc_.bind_type = SQL_BIND_BY_COLUMN;
  desc_.bind_offset_ptr = nullptr;
  desc_.array_status_ptr = nullptr;
}

client_desc* transfer_ard(const client_stmt* stmt) {
  if ((stmt->flags & kStmtBlockFetchOn) && stmt->block) return stmt->block->cells.desc();
  return cur_desc(stmt, DESC_ARD);
}

BlockCache& block_cache(client_stmt* x) {
  if (!x->block) x->block = std::make_shared<BlockCache>();
  return *x->block;
}

SQLUSMALLINT* block_status_cache(client_stmt* stmt) {
  client_stmt* x = stmt;
  if (!x || !(stmt->flags & kStmtBlockFetchOn) || !x->block) return nullptr;
  return x->block->row_status.data();
}

SQLULEN block_status_entries(client_stmt* stmt) {
  return block_status_cache(stmt) ? stmt->block->row_status.size() : 0;
}

bool block_fetch_serve(StmtCall& c, int kind, SQLULEN* row_count, SQLUSMALLINT* status, SQLRETURN* rc) {
  if (!(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block) return false;
  BlockCache& cache = *c.x->block;
  reset_pieces(cache);
  cache.rowset.on = false;
  // A row array size set while rows read ahead were unread, where the
  // cursor cannot go back: rowsets of it from those rows (the driver's own
  // blocks and BLOCKFETCHSIZE's alike: a fetch is a rowset of that size).
  const bool array_set = cache.app_array_size_set && cache.app_array_size != 1;
  if (kind == 1 && array_set && !cursor_goes_back(c) && serve_app_rowset(c, cache, rc)) return true;
  client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  // SQLFetch reports through the IRD's pointers; SQLExtendedFetch through
  // its arguments (and its status array is remembered on the IRD).
  if (kind == 1 && ird) {
    row_count = ird->rows_processed_ptr;
    status = ird->array_status_ptr;
  } else if (kind == 2 && ird) {
    ird->ext_status_ptr = status;
  }
  switch (block_next_step(c.x->block_cursor, cache.rows, cache.size)) {
    case BlockStep::kServe: {
      const int32_t row = ++c.x->block_cursor;
      if (row >= 1) cache.proven = true;  // a row of the blocks read, and the application fetched on
      if (row_count) *row_count = 1;
      if (status) *status = cache.row_status[static_cast<size_t>(row)];
      if (cache.automatic && row == cache.cut_row && fetch_cut_row_again(c, row, rc)) return true;
      // A rowset size or bindings the application set while the block was
      // read: the rest as it asks, from the target, where the cursor can go back.
      if (kind == 1 && (app_rowset_changed(c.stmt, cache) || (cache.automatic && app_bindings_set(c.stmt, cache))) &&
          fetch_again_from(c, cache.base_row + row, rc))
        return true;
      // BLOCKFETCHSIZE cells that cannot give a bound column as the target
      // does: the rest from the target, where the cursor can go back.
      if (!cache.automatic && !bindings_convert_as_target(c.stmt, cache) &&
          fetch_again_from(c, cache.base_row + row, rc))
        return true;
      *rc = app_bindings_set(c.stmt, cache) ? fill_app_bindings(c, cache, row, status) : SQL_SUCCESS;
      // Answered here. A fetch that succeeds leaves what the target keeps
      // of an earlier call (SQLite its last record), asked after a call the
      // target sees; otherwise the records are the call's own.
      diag_mark(&c.stmt->diags, *rc == SQL_SUCCESS ? kDiagAnsweredHere : kDiagServerTaken);
      TRACE(kTraceExit, "-SQLFetch()=SQL_SUCCESS (cursor=%d out of %ld)\n", row, static_cast<long>(cache.rows));
      return true;
    }
    case BlockStep::kNoData:
      // The block was the last and short: the server's statement has not
      // seen the end. A fetch that leaves with the next call tells it, so that
      // its cursor is where the application's is (a new execution without a
      // close is then judged as directly, not refused with 24000).
      if (kind == 1) kyproc::client::post<kyproc::rows::sql_fetch>(c.rpc(), c.server());
      c.x->block_cursor = -1;
      cache.rows = 0;
      if (row_count) *row_count = 0;
      *rc = SQL_NO_DATA;
      diag_mark(&c.stmt->diags, kDiagServerTaken);
      return true;
    case BlockStep::kFetch: c.x->block_cursor = 0; return false;
  }
  return false;
}

bool block_get_data(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen, SQLLEN* ind,
                    SQLRETURN* rc) {
  if (!(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block) return false;
  BlockCache& cache = *c.x->block;
  // A column the block does not hold is the target's to judge, by its
  // refusal learnt on an earlier row where there is one (the target checks
  // the column before the row, and the server's cursor may be past it).
  if (column < 1 || column > cache.columns.size()) {
    for (const BlockCache::MissingColumn& m : cache.missing_columns) {
      if (m.column != column) continue;
      post_server_record(&c.stmt->diags, c.dbc, m.state.c_str(), m.native, m.text.c_str());
      set_return_code(&c.stmt->diags, SQL_ERROR);
      diag_mark(&c.stmt->diags, kDiagServerTaken);
      if (m.fields) {
        c.stmt->fields_behind = *m.fields;
        diag_mark(&c.stmt->diags, kDiagFieldsBehind);
      }
      *rc = SQL_ERROR;
      return true;
    }
    // With blocks asked behind the row, the server's statement may be past
    // the end, where its Driver Manager answers for the target, even once
    // none is on its way any more (the last came back empty): the target's
    // refusal asked with the first of them answers, else where its cursor
    // can go back, the row is fetched again and the target judges.
    if (blocks_ahead_past_column(c, column, type, rc)) return true;
    const int32_t at = c.x->block_cursor;
    SQLRETURN fetched = SQL_SUCCESS;
    if (!cache.rowset.on && at >= 0 && static_cast<SQLULEN>(at) < cache.rows && !server_on_block(cache) &&
        fetch_row_again(c, cache.base_row + at, &fetched) && (!rc_ok(fetched) || fetched == SQL_NO_DATA)) {
      *rc = fetched == SQL_NO_DATA ? SQL_ERROR : fetched;
      return true;
    }
    return false;
  }
  read_column_switch(c, cache, column);
  if (cache.rowset.on && cache.rowset.current < cache.rowset.rows.size()) {
    // A row of the application's rowset: the cell's value as the target gave
    // it; in another C type, the target's read on its rowset where that is
    // still the row's block, else refused (the driver's blocks) or the
    // driver's conversion (BLOCKFETCHSIZE, but for the reads each target
    // answers its own way, which are the target's or refused likewise).
    BlockCache::AppRowset& rs = cache.rowset;
    const BlockCache::AppRowset::Cell& cell = rs.rows[rs.current][column - 1];
    ConvDiag diag;
    BlockColumn& col = cache.columns[column - 1];
    // The server positioned on the row: the target reads every column there,
    // so that its own state of the row's values (a value given whole, or
    // started again once another column was read) answers as it would.
    if (rs.positioned == rs.current) return false;
    // With BLOCKFETCHSIZE the target reads, where it still can, every read
    // the driver's conversion may answer otherwise; out of its reach the
    // driver converts where its documented conversions allow.
    const bool targets_own = cache.automatic ? !cell_is_targets(col, type, cell.bytes.data(), cell.ind)
                                             : !cell_read_takes_up(col.piece, type) ||
                                                   !cell_answers_as_target(col, type, cell.bytes.data(), cell.ind);
    if (cell.ind != SQL_NULL_DATA && targets_own) {
      const BlockCache::AppRowset::Place at =
          rs.current < rs.at.size() ? rs.at[rs.current] : BlockCache::AppRowset::Place{};
      const bool reachable = at.base == cache.base_row && at.row >= 0 && at.row <= INT16_MAX - 1 &&
                             server_on_block(cache) && !(c.dbc->server_flags & kServerOtherByteOrder);
      if (reachable) {
        const PieceState read = col.piece;  // the positioning starts the row's values again
        if (!rc_ok(position_counted(c, static_cast<int16_t>(at.row + 1)))) {
          *rc = refuse_read_beyond_reach(c, column, type);
          return true;
        }
        rs.positioned = rs.current;
        cache.positioned_at = 0;
        // What the application read of the column from its cell, the
        // target reads first (a value given whole gives no more).
        replay_cell_reads(c, column, col.typed, col.c_type, read);
        return false;  // the target reads it, as SQLGetData of the server's row
      }
      // The server's cursor has left the row (the rowset took rows past
      // the block): the cell answers only where that is the target's answer.
      if ((cache.automatic || !driver_may_convert(col, type)) &&
          !integer_text_is_targets(col, type, cell.bytes.data(), cell.ind, target, buflen)) {
        *rc = refuse_read_beyond_reach(c, column, type);
        return true;
      }
    }
    *rc = read_value(cache, col, {cell.bytes.data(), static_cast<SQLLEN>(cell.bytes.size()), cell.ind}, type, target,
                     buflen, ind, &col.piece, &diag);
    note_cell_read(col.piece, type, *rc, target, buflen, ind);
    keep_targets_piece(c, col.piece, type, buflen, *rc);
    // Answered here, as a read of the blocks' row is (below).
    diag_mark(&c.stmt->diags, *rc == SQL_SUCCESS ? kDiagAnsweredHere : kDiagServerTaken);
    post_read(c, *rc, diag, CutKind::kRead);
    if (*rc != SQL_SUCCESS) set_return_code(&c.stmt->diags, *rc);
    return true;
  }
  const int32_t row = c.x->block_cursor;
  if (row < 0 || static_cast<SQLULEN>(row) >= cache.rows) {
    *rc = c.fail(0, sqlstate::k24000);
    return true;
  }
  BlockColumn& col = cache.columns[column - 1];
  if (type == SQL_C_DEFAULT || type == SQL_ARD_TYPE)
    type = col.natural_type == SQL_C_NUMERIC ? SQL_C_CHAR : col.natural_type;
  if (c.stmt->ahead_first_block && row == 0 && cache.base_row == 1 && col.typed && type != col.c_type &&
      ahead_first_row_at_target(c))
    return false;  // the target converts it, as it does without reading ahead
  const ReadRoad road = cursor_read_road(c, cache, column, type, {target, buflen}, rc);
  switch (road) {
    case ReadRoad::kTarget: return false;
    case ReadRoad::kFailed: return true;
    case ReadRoad::kCell:
    case ReadRoad::kDriver: break;
  }
  // A text the buffer cuts is the target's 01004: until the connection has
  // learnt the target's record of it, the read is undone and made by the
  // target, where the server's cursor can go back to the row (the row is
  // fetched again) or is still on the row's block (the row is positioned
  // there). A numeric cell stays the driver's: the target would read it from
  // the block's rowset bound as a structure (psqlODBC then gives "0").
  const bool text = type == SQL_C_CHAR || type == SQL_C_WCHAR || type == SQL_C_BINARY;
  std::optional<ReadUndo> undo;
  if (road == ReadRoad::kCell && text && !c.dbc->learnt.find("01004", CutKind::kRead)) undo.emplace(col.piece, target, buflen, ind);
  ConvDiag diag;
  *rc = read_cell(cache, col, row, type, target, buflen, ind, &col.piece, &diag);
  // Whether the cursor can go back is asked only of a read that was cut.
  if (undo && *rc == SQL_SUCCESS_WITH_INFO && diag.sqlstate && std::strcmp(diag.sqlstate, "01004") == 0 &&
      (cursor_goes_back(c) || (server_on_block(cache) && col.c_type != SQL_C_NUMERIC))) {
    undo->undo(&col.piece, ind);
    switch (cursor_read_road(c, cache, column, type, {target, buflen}, rc, false)) {
      case ReadRoad::kTarget: return false;
      case ReadRoad::kFailed: return true;
      case ReadRoad::kCell:
      case ReadRoad::kDriver: break;
    }
    diag = ConvDiag{};
    *rc = read_cell(cache, col, row, type, target, buflen, ind, &col.piece, &diag);
  }
  note_cell_read(col.piece, type, *rc, target, buflen, ind);
  keep_targets_piece(c, col.piece, type, buflen, *rc);
  // Answered here, not by the server's last call. A read that succeeds leaves
  // what the target keeps of an earlier call (SQLite its last record), asked
  // after a call the target sees, as a fetch served ahead does.
  diag_mark(&c.stmt->diags, *rc == SQL_SUCCESS ? kDiagAnsweredHere : kDiagServerTaken);
  if (diag.sqlstate && (*rc == SQL_ERROR || *rc == SQL_SUCCESS_WITH_INFO)) {
    post_read(c, *rc, diag, CutKind::kRead);
    set_return_code(&c.stmt->diags, *rc);
  }
  if (tracing(kTraceValues) && type == SQL_C_CHAR && target && rc_ok(*rc)) {
    std::string shown;
    const auto* p = static_cast<const unsigned char*>(target);
    for (SQLLEN i = 0; i < 50 && i < buflen && p[i]; ++i) {
      char b[8];
      std::snprintf(b, sizeof b, p[i] >= 0x20 && p[i] < 0x7F ? "%c" : "<%02x>", p[i]);
      shown += b;
    }
    TRACE(kTraceValues, "\t%s\n", shown.c_str());
  }
  return true;
}

void block_fetch_learn_missing(StmtCall& c, SQLUSMALLINT column) {
  if (!(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block) return;
  BlockCache& cache = *c.x->block;
  if ((column >= 1 && column <= cache.columns.size()) || cache.missing_columns.size() >= 8) return;
  // The target's records of the call, read now: they are the call's list.
  if (!(c.stmt->diags.flags & kDiagServerTaken))
    retrieve_server_diags(c.dbc, kStmt, c.stmt, SQL_HANDLE_STMT, reinterpret_cast<uint64_t>(c.server()));
  DiagLock held(&c.stmt->diags);
  const error_record* r = c.stmt->diags.record_count == 1 ? diag_record(&c.stmt->diags, 1) : nullptr;
  if (!r || !r->sqlstate || !r->message_text) return;
  if (std::strcmp(r->sqlstate, "07009") != 0 && std::strcmp(r->sqlstate, "S1002") != 0) return;
  BlockCache::MissingColumn m{column, r->native_error, r->sqlstate, r->message_text, std::nullopt};
  held.unlock();
  // Its row and column numbers, for the refusal given again: the target's
  // from right behind it (the server's statement moves on).
  if (!(diag_flags(&c.stmt->diags) & kDiagFieldsBehind)) {
    FieldsBehindAsk fields;
    fields.queue(c, RecordsBehind::Send::kQueued);
    if (fields.collect()) fields.keep(c);
  }
  if (diag_flags(&c.stmt->diags) & kDiagFieldsBehind) m.fields = c.stmt->fields_behind;
  cache.missing_columns.push_back(std::move(m));
}

}  // namespace kyvek::driver
