#include "runner.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace kyvek::difftest {

namespace {

// Rows a bound array may hold (the largest array size a sequence sets), the
// widest bound element, and the largest bind offset.
constexpr size_t kRows = 64;
constexpr size_t kWidest = 64;
constexpr size_t kMaxOffset = 64;
// Status arrays are larger than any rowset: a target may write as many
// entries as either of its sizes says.
constexpr size_t kStatus = 512;
constexpr unsigned char kFill = 0xEE;

// The fixed size of a C type, or 0 for the variable ones.
size_t fixed_size(long t) {
  switch (t) {
    case SQL_C_SLONG: return sizeof(SQLINTEGER);
    case SQL_C_SBIGINT: return sizeof(SQLBIGINT);
    case SQL_C_DOUBLE: return sizeof(SQLDOUBLE);
    case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_SSHORT: return sizeof(SQLSMALLINT);
    case SQL_C_FLOAT: return sizeof(SQLREAL);
    case SQL_C_BIT: return 1;
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: return sizeof(SQL_TIME_STRUCT);
    case SQL_C_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_TINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT: return 1;
    case SQL_C_SHORT:
    case SQL_C_USHORT: return sizeof(SQLSMALLINT);
    case SQL_C_LONG:
    case SQL_C_ULONG: return sizeof(SQLINTEGER);
    case SQL_C_UBIGINT: return sizeof(SQLUBIGINT);
    case SQL_C_GUID: return sizeof(SQLGUID);
    case SQL_C_INTERVAL_DAY:
    case SQL_C_INTERVAL_HOUR_TO_SECOND: return sizeof(SQL_INTERVAL_STRUCT);
  }
  return 0;
}

std::string hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string quoted(const unsigned char* p, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ch = p[i];
    if (ch >= 32 && ch < 127 && ch != '"' && ch != '\\') {
      s += static_cast<char>(ch);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", ch);
      s += b;
    }
  }
  return s + "\"";
}

// What a value in a buffer of len bytes with the indicator ind shows: only
// the bytes ODBC defines (the value, cut to the buffer, without the rest).
std::string value(long t, const unsigned char* p, SQLLEN len, SQLLEN ind) {
  std::string s = "ind=" + std::to_string(ind);
  if (ind == SQL_NULL_DATA) return s;
  const size_t fixed = fixed_size(t);
  if (fixed) return s + " " + hex(p, fixed);
  size_t n = 0;
  const size_t room = len > 0 ? static_cast<size_t>(len) : 0;
  if (t == SQL_C_CHAR) {
    n = room ? room - 1 : 0;
  } else if (t == SQL_C_WCHAR) {
    n = room >= 2 ? (room / 2 - 1) * 2 : 0;
  } else {
    n = room;
  }
  if (ind >= 0) n = std::min(n, static_cast<size_t>(ind));
  return s + " " + (t == SQL_C_CHAR ? quoted(p, n) : hex(p, n));
}

// The bytes of a value in a buffer of len bytes that the conversions
// alphabet shows: a fixed C type's whole structure (padding too), a text's
// characters with its terminator, a cut value's whole buffer. The bytes a
// target may leave or fill past the terminator are no part of the value
// (SQLite's driver zeroes the rest of a text buffer).
std::string every_byte(long t, const unsigned char* p, SQLLEN len, SQLLEN ind) {
  std::string s = "ind=" + std::to_string(ind);
  if (ind == SQL_NULL_DATA) return s;
  if (fixed_size(t)) return s + " " + hex(p, fixed_size(t));
  size_t n = static_cast<size_t>(std::max<SQLLEN>(len, 0));
  size_t terminator = t == SQL_C_CHAR ? 1 : t == SQL_C_WCHAR ? 2 : 0;
  if (t == SQL_C_WCHAR && n % 2 == 1) {
    // SQLite's driver ends such a text one byte past the buffer, its first
    // bytes left: only the characters that fit whole are shown.
    n = n >= 2 ? (n / 2 - 1) * 2 : 0;
    terminator = 0;
  }
  if (ind >= 0) n = std::min(n, static_cast<size_t>(ind) + terminator);
  return s + " " + (t == SQL_C_CHAR ? quoted(p, n) : hex(p, n));
}

// What SQLColAttribute(s) of a field gives: a text field's text, a number
// field's number (the other output is unused, and targets differ in
// whether they write it).
std::string attribute_outputs(SQLUSMALLINT field, const unsigned char* text, SQLLEN cap, SQLSMALLINT len, SQLLEN num) {
  static constexpr SQLUSMALLINT kText[] = {1, 14, 15, 16, 17, 18, 22, 23, 27, 28, 29, 1011};
  if (std::find(std::begin(kText), std::end(kText), field) != std::end(kText))
    return " text=" + value(SQL_C_CHAR, text, cap, len);
  return " num=" + std::to_string(num);
}

std::string records(SQLSMALLINT type, SQLHANDLE h) {
  std::string out;
  for (SQLSMALLINT i = 1; i < 20; ++i) {
    SQLCHAR state[6] = {}, msg[2048] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    out += "\n    record " + std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) + " len=" +
           std::to_string(len) + " " + reinterpret_cast<char*>(msg);
  }
  return out;
}

struct Binding {
  bool on = false;
  long type = 0;
  SQLLEN len = 0;
  // Whether the application set this ARD record's type (SQLBindCol or
  // SQL_DESC_CONCISE_TYPE) and its precision and scale (SQLBindCol):
  // psqlODBC leaves those of a record it adds for a higher one unwritten.
  bool typed = false, sized = false;
  std::vector<unsigned char> data = std::vector<unsigned char>(kRows * kWidest + 2 * kMaxOffset, kFill);
  std::vector<SQLLEN> ind = std::vector<SQLLEN>(kRows + 2 * kMaxOffset / sizeof(SQLLEN), -77);
  size_t stride() const { return fixed_size(type) ? fixed_size(type) : static_cast<size_t>(len); }
};

// A parameter's buffers: room for a parameter array bound by column (rows
// times the buffer length) or by row (rows times kParamRow), its value and
// its indicator, and what the application wrote there last.
constexpr size_t kParamRows = 8;
constexpr size_t kParamRow = 256;
struct ParamBuffer {
  bool bound = false;
  long binding = 0;  // the index of param_bindings()
  long kind = 0;     // how the indicator says the value comes (param_indicator_name)
  long value = 0;
  std::vector<unsigned char> data = std::vector<unsigned char>(kParamRows * kParamRow, kFill);
  std::vector<unsigned char> ind = std::vector<unsigned char>(kParamRows * kParamRow, kFill);
  std::vector<unsigned char> data_was, ind_was;
};

// The parameters of a statement: the array's attributes as set, and the
// value put last with SQLPutData.
struct Params {
  std::array<ParamBuffer, 4> p;  // parameters 1 to 3 (0 unused)
  SQLULEN size = 1;
  bool pointers = false;
  bool by_row = false;
  std::vector<SQLUSMALLINT> status = std::vector<SQLUSMALLINT>(kStatus, 0xEEEE);
  SQLULEN processed = 7777;
  int query = -1;  // the statement last prepared (params_queries())
  // The parameter SQLParamData named last, where the next piece starts.
  int putting = 0;
  size_t put_at = 0;
  size_t put_row = 0;
  bool put_null = false;  // SQL_NULL_DATA put for the value asked for
};

// One statement and every buffer the driver may hold a pointer to: they live
// as long as the sequence.
struct Statement {
  SQLHSTMT h = nullptr;
  std::array<Binding, 8> cols;
  SQLLEN offset = 0;
  bool offset_on = false;
  bool status_on = false;
  std::vector<SQLUSMALLINT> status = std::vector<SQLUSMALLINT>(kStatus, 0xEEEE);
  SQLULEN fetched = 0;
  std::vector<SQLUSMALLINT> ext_status = std::vector<SQLUSMALLINT>(kStatus, 0xEEEE);
  SQLULEN crow = 0;
  // The explicitly allocated descriptor (made on first use), whether it is
  // the ARD, and the bindings of the ARD not in use (the implicit one's
  // while the explicit one is in use, and the other way round): both bind
  // into the buffers above.
  SQLHDESC desc = nullptr;
  bool explicit_on = false;
  std::array<Binding, 8> other;
  SQLINTEGER p1 = 0, p2 = 0;
  char ptext[80] = {};
  SQLLEN p1ind = 0, p2ind = 0;
  // Columns of the current result when the sequence knows them (-1: not
  // known). Bound columns past them are not part of any row.
  int result_cols = -1;
  int next_result_cols = -1;
  Params params;
};

// Binds the state (not the buffers) of one ARD's records as another's.
void copy_states(const std::array<Binding, 8>& from, std::array<Binding, 8>& to) {
  for (size_t c = 0; c < from.size(); ++c) {
    to[c].on = from[c].on, to[c].type = from[c].type, to[c].len = from[c].len;
    to[c].typed = from[c].typed, to[c].sized = from[c].sized;
  }
}

// The columns of each query's results (first, second), of the parameter
// queries, and of the catalog results.
const int kQueryCols[][2] = {{5, -1}, {3, -1}, {3, -1}, {4, -1}, {1, -1}, {3, -1}, {0, -1},
                             {0, -1}, {0, -1}, {1, 2},   {2, -1}, {3, -1}, {2, -1}, {0, -1}};
const int kParamQueryCols[] = {3, 3, 2, 0};
// The columns of the results of SQLProcedures, SQLGetTypeInfo, SQLPrimaryKeys,
// SQLStatistics, SQLSpecialColumns and SQLColumns.
const int kCatalogCols[] = {8, 19, 6, 13, 8, 18};

// The wide form of narrow text (ASCII only).
std::vector<SQLWCHAR> widen(const std::string& s) {
  std::vector<SQLWCHAR> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

// Wide text of len bytes as UTF-8-ish narrow text (ASCII, the rest escaped).
std::string narrow(const SQLWCHAR* w, size_t units) {
  std::string s;
  for (size_t i = 0; i < units && w[i]; ++i) {
    if (w[i] < 127 && w[i] >= 32) {
      s += static_cast<char>(w[i]);
    } else {
      char b[12];
      std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(w[i]));
      s += b;
    }
  }
  return s;
}

class Run {
 public:
  Run(std::FILE* out, bool every_byte) : out_(out), every_byte_(every_byte) {}
  ~Run() {
    for (Statement& s : st_)
      if (s.h) SQLFreeHandle(SQL_HANDLE_STMT, s.h);
    for (Statement& s : st_)
      if (s.desc) SQLFreeHandle(SQL_HANDLE_DESC, s.desc);
    if (connected_) {
      SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      SQLDisconnect(dbc_);
    }
    if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  // app: 0 an ODBC 3 application, 1 one that connects with
  // SQLDriverConnectW, 2 an ODBC 2 application.
  bool connect(const std::string& text, long app) {
    sqlite_target_ = text.find("vekdb") != std::string::npos;
    through_bridge_ = text.find("DRIVER={Kyvek}") != std::string::npos;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(app == 2 ? SQL_OV_ODBC2 : SQL_OV_ODBC3)), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLRETURN rc;
    if (app == 1) {
      std::vector<SQLWCHAR> w = widen(text);
      rc = SQLDriverConnectW(dbc_, nullptr, w.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    } else {
      rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                            SQL_DRIVER_NOPROMPT);
    }
    if (!SQL_SUCCEEDED(rc)) {
      std::fprintf(out_, "connect rc=%d%s\n", rc, records(SQL_HANDLE_DBC, dbc_).c_str());
      return false;
    }
    connected_ = true;
    // The table written to starts the same on each run.
    for (const char* sql : {"DELETE FROM dtw", "INSERT INTO dtw (id, v) VALUES (1, 10)",
                            "INSERT INTO dtw (id, v) VALUES (2, 20)"}) {
      SQLHSTMT s = nullptr;
      SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s);
      rc = SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        std::fprintf(out_, "reset of dtw failed: %s rc=%d\n", sql, rc);
        return false;
      }
    }
    for (Statement& s : st_) SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s.h);
    return true;
  }

  void op(size_t i, const Op& o) {
    line_ = std::to_string(i) + " " + to_c(o) + " ->";
    Statement& s = st_[o.s];
    SQLRETURN rc = 0;
    switch (o.kind) {
      case Kind::exec:
        rc = SQLExecDirect(s.h, (SQLCHAR*)queries().at(o.a).c_str(), SQL_NTS);
        note(rc, s);
        result_made(s, rc, kQueryCols[o.a][0], kQueryCols[o.a][1]);
        break;
      case Kind::exec_param: exec_param(o, s); break;
      case Kind::fetch:
        rc = SQLFetch(s.h);
        note(rc, s);
        if (SQL_SUCCEEDED(rc)) bound(s, s.status_on ? s.fetched : 1, s.status_on ? s.status.data() : nullptr);
        break;
      case Kind::fetch_many:
        for (long k = 0; k < o.a; ++k) {
          rc = SQLFetch(s.h);
          line_ += "\n  fetch " + std::to_string(k + 1);
          note(rc, s);
          if (!SQL_SUCCEEDED(rc)) break;
          bound(s, s.status_on ? s.fetched : 1, s.status_on ? s.status.data() : nullptr);
          if (o.b > 0) get_data(s, o.b, o.c, 64);
        }
        break;
      case Kind::fetch_scroll:
        rc = SQLFetchScroll(s.h, static_cast<SQLSMALLINT>(o.a), o.b);
        note(rc, s);
        if (SQL_SUCCEEDED(rc)) bound(s, s.status_on ? s.fetched : 1, s.status_on ? s.status.data() : nullptr);
        break;
      case Kind::ext_fetch:
        s.crow = 0xEEEE;
        rc = SQLExtendedFetch(s.h, static_cast<SQLUSMALLINT>(o.a), o.b, &s.crow, s.ext_status.data());
        note(rc, s, SQL_SUCCEEDED(rc) ? " crow=" + std::to_string(s.crow) : "");
        if (SQL_SUCCEEDED(rc)) bound(s, s.crow, s.ext_status.data());
        break;
      case Kind::get_data: get_data(s, o.a, o.b, o.c); break;
      case Kind::bind_col: {
        Binding& b = s.cols[static_cast<size_t>(o.a)];
        rc = SQLBindCol(s.h, static_cast<SQLUSMALLINT>(o.a), static_cast<SQLSMALLINT>(o.b), b.data.data() + kMaxOffset,
                        o.c, b.ind.data() + kMaxOffset / sizeof(SQLLEN));
        note(rc, s);
        if (SQL_SUCCEEDED(rc)) b.on = true, b.type = o.b, b.len = o.c, b.typed = b.sized = true;
        break;
      }
      case Kind::unbind_col:
        rc = SQLBindCol(s.h, static_cast<SQLUSMALLINT>(o.a), SQL_C_CHAR, nullptr, 0, nullptr);
        note(rc, s);
        if (SQL_SUCCEEDED(rc)) {
          Binding& b = s.cols[static_cast<size_t>(o.a)];
          b.on = false, b.typed = b.sized = true;
        }
        break;
      case Kind::free_stmt:
        rc = SQLFreeStmt(s.h, static_cast<SQLUSMALLINT>(o.a));
        note(rc, s);
        if (SQL_SUCCEEDED(rc) && o.a == SQL_UNBIND) {
          // The type of every record the target had is set again (not its
          // precision and scale); records past the last the application set
          // are not known here.
          size_t last = 0;
          for (size_t c = 1; c < s.cols.size(); ++c)
            if (s.cols[c].typed || s.cols[c].sized) last = c;
          for (size_t c = 0; c < s.cols.size(); ++c) {
            s.cols[c].on = false;
            if (c <= last) s.cols[c].typed = true;
          }
        }
        break;
      case Kind::close_cursor: note(SQLCloseCursor(s.h), s); break;
      case Kind::array_size:
        note(SQLSetStmtAttr(s.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(o.a), 0), s);
        break;
      case Kind::rowset_size:
        note(SQLSetStmtAttr(s.h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(o.a), 0), s);
        break;
      case Kind::bind_offset:
        rc = SQLSetStmtAttr(s.h, SQL_ATTR_ROW_BIND_OFFSET_PTR, o.a ? &s.offset : nullptr, 0);
        note(rc, s);
        if (SQL_SUCCEEDED(rc)) s.offset_on = o.a != 0;
        break;
      case Kind::offset_value:
        s.offset = o.a;
        emit();
        break;
      case Kind::status_ptrs:
        rc = SQLSetStmtAttr(s.h, SQL_ATTR_ROW_STATUS_PTR, o.a ? s.status.data() : nullptr, 0);
        note(rc, s);
        rc = SQLSetStmtAttr(s.h, SQL_ATTR_ROWS_FETCHED_PTR, o.a ? &s.fetched : nullptr, 0);
        note(rc, s);
        s.status_on = o.a != 0;
        break;
      case Kind::set_pos:
        note(SQLSetPos(s.h, static_cast<SQLSETPOSIROW>(o.a), SQL_POSITION, SQL_LOCK_NO_CHANGE), s);
        break;
      case Kind::more_results:
        rc = SQLMoreResults(s.h);
        note(rc, s);
        s.result_cols = rc == SQL_NO_DATA ? 0 : s.next_result_cols;
        s.next_result_cols = -1;
        break;
      case Kind::num_cols: {
        SQLSMALLINT n = -77;
        rc = SQLNumResultCols(s.h, &n);
        note(rc, s, SQL_SUCCEEDED(rc) ? " cols=" + std::to_string(n) : "");
        break;
      }
      case Kind::describe_col: {
        SQLCHAR name[64];
        std::memset(name, kFill, sizeof name);
        SQLSMALLINT len = -77, type = -77, digits = -77, nullable = -77;
        SQLULEN size = 7777;
        rc = SQLDescribeCol(s.h, static_cast<SQLUSMALLINT>(o.a), name, sizeof name, &len, &type, &size, &digits,
                            &nullable);
        note(rc, s,
             SQL_SUCCEEDED(rc) ? " name=" + value(SQL_C_CHAR, name, sizeof name, len) + " type=" +
                                     std::to_string(type) + " size=" + std::to_string(size) + " digits=" +
                                     std::to_string(digits) + " nullable=" + std::to_string(nullable)
                               : "");
        break;
      }
      case Kind::col_attribute: {
        SQLCHAR text[64];
        std::memset(text, kFill, sizeof text);
        SQLSMALLINT len = -77;
        SQLLEN num = -77;
        rc = SQLColAttribute(s.h, static_cast<SQLUSMALLINT>(o.a), static_cast<SQLUSMALLINT>(o.b), text, sizeof text,
                             &len, &num);
        std::string out;
        if (SQL_SUCCEEDED(rc))
          out = attribute_outputs(static_cast<SQLUSMALLINT>(o.b), text, sizeof text, len, num);
        else if (std::any_of(std::begin(text), std::end(text), [](SQLCHAR b) { return b != kFill; }))
          out = " text written";  // a refusal leaves the buffer as it was
        note(rc, s, out);
        break;
      }
      case Kind::row_count: {
        SQLLEN n = -77;
        rc = SQLRowCount(s.h, &n);
        note(rc, s, SQL_SUCCEEDED(rc) ? " count=" + std::to_string(n) : "");
        break;
      }
      case Kind::diag_field: diag_field(s, o); break;
      case Kind::row_number: {
        SQLULEN n = 7777;
        rc = SQLGetStmtAttr(s.h, SQL_ATTR_ROW_NUMBER, &n, 0, nullptr);
        note(rc, s, SQL_SUCCEEDED(rc) ? " row=" + std::to_string(n) : "");
        break;
      }
      case Kind::cursor_type:
        note(SQLSetStmtAttr(s.h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(o.a), 0), s);
        break;
      case Kind::tables: {
        if (o.a == 0)
          rc = SQLTables(s.h, nullptr, 0, nullptr, 0, (SQLCHAR*)"dt%", SQL_NTS, nullptr, 0);
        else if (o.a == 1)
          rc = SQLTables(s.h, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"TABLE", SQL_NTS);
        else
          rc = SQLTables(s.h, (SQLCHAR*)"", 0, (SQLCHAR*)"", 0, (SQLCHAR*)"%", SQL_NTS, nullptr, 0);
        note(rc, s);
        result_made(s, rc, 5);
        break;
      }
      case Kind::columns:
        rc = SQLColumns(s.h, nullptr, 0, nullptr, 0, (SQLCHAR*)(o.a ? "dtw" : "dt"), SQL_NTS, nullptr, 0);
        note(rc, s);
        result_made(s, rc, 18);
        break;
      case Kind::cancel: note(SQLCancel(s.h), s); break;
      case Kind::autocommit:
        rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(o.a ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
        note_dbc(rc);
        break;
      case Kind::end_tran: note_dbc(SQLEndTran(SQL_HANDLE_DBC, dbc_, static_cast<SQLSMALLINT>(o.a))); break;
      case Kind::app: line_ += " (made at the connect)"; break;
      // SQLite's driver has no descriptor functions (the Driver Manager
      // answers IM001) where the bridge has its own: not compared there.
      case Kind::desc_get:
      case Kind::desc_bind:
      case Kind::explicit_ard:
      case Kind::copy_desc:
      case Kind::exec_desc:
      case Kind::free_desc:
        if (sqlite_target_) {
          line_ += " (not asked: the target has no descriptors)";
          break;
        }
        if (o.kind == Kind::desc_get) desc_get(s, o);
        else if (o.kind == Kind::desc_bind) desc_bind(s, o);
        else if (o.kind == Kind::exec_desc) exec_desc(s, o);
        else if (o.kind == Kind::explicit_ard) explicit_ard(s, o);
        else if (o.kind == Kind::free_desc) free_desc(s);
        else copy_desc(s, o);
        break;
      case Kind::wide: wide(s, o); break;
      case Kind::odbc2: odbc2(s, o); break;
      case Kind::catalog: catalog(s, o); break;
      case Kind::exec_conv:
        rc = SQLExecDirect(s.h, (SQLCHAR*)convert_queries().at(o.a).c_str(), SQL_NTS);
        note(rc, s);
        result_made(s, rc, convert_query_cols().at(o.a));
        break;
      case Kind::get_pieces: get_pieces(s, o); break;
      case Kind::p_prepare:
      case Kind::p_bind:
      case Kind::p_execute:
      case Kind::p_exec_dae:
      case Kind::p_param_data:
      case Kind::p_put_data:
      case Kind::p_num_params:
      case Kind::p_describe_param:
      case Kind::p_paramset:
      case Kind::p_more_results: params_op(s, o); break;
      case Kind::count_: break;
    }
    emit();
  }

 private:
  void emit() {
    if (line_.empty()) return;
    std::fprintf(out_, "%s\n", line_.c_str());
    std::fflush(out_);
    line_.clear();
  }
  // A call's return code, its outputs, then its records (one a line).
  void note(SQLRETURN rc, Statement& s, const std::string& outputs = "") {
    line_ += " rc=" + std::to_string(rc) + outputs + records(SQL_HANDLE_STMT, s.h);
  }
  void note_dbc(SQLRETURN rc) { line_ += " rc=" + std::to_string(rc) + records(SQL_HANDLE_DBC, dbc_); }

  // The columns a call that makes a result leaves: the result's when it
  // succeeds; the result before it when the Driver Manager refused the call
  // for a cursor still open (the target never saw it, and describes and
  // fetches that result still); none otherwise.
  void result_made(Statement& s, SQLRETURN rc, int cols, int next = -1) {
    if (SQL_SUCCEEDED(rc)) {
      s.result_cols = cols;
      s.next_result_cols = next;
      return;
    }
    SQLCHAR state[6] = {}, msg[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s.h, 1, state, &native, msg, sizeof msg, &len)) &&
        std::strcmp(reinterpret_cast<char*>(state), "24000") == 0 &&
        std::strstr(reinterpret_cast<char*>(msg), "[Driver Manager]") != nullptr)
      return;
    s.result_cols = 0;
    s.next_result_cols = -1;
  }

  // The bound columns' values of the rows a fetch filled.
  void bound(Statement& s, SQLULEN rows, const SQLUSMALLINT* status) {
    if (rows > kRows) {
      line_ += " rows=" + std::to_string(rows) + " (more than any array)";
      rows = kRows;
    }
    for (SQLULEN r = 0; r < rows; ++r) {
      if (status) {
        line_ += "\n    row " + std::to_string(r) + " status=" + std::to_string(status[r]);
        if (status[r] == SQL_ROW_NOROW || status[r] == SQL_ROW_ERROR) continue;
      } else {
        line_ += "\n    row " + std::to_string(r);
      }
      for (size_t c = 1; c < s.cols.size(); ++c) {
        const Binding& b = s.cols[c];
        if (!b.on || (s.result_cols >= 0 && static_cast<int>(c) > s.result_cols)) continue;
        const size_t off = s.offset_on ? static_cast<size_t>(s.offset) : 0;
        const unsigned char* p = b.data.data() + kMaxOffset + off + r * b.stride();
        const SQLLEN* ind = reinterpret_cast<const SQLLEN*>(
            reinterpret_cast<const unsigned char*>(b.ind.data() + kMaxOffset / sizeof(SQLLEN)) + off) + r;
        line_ += " c" + std::to_string(c) + ":" + (every_byte_ ? every_byte(b.type, p, b.len, *ind)
                                                               : value(b.type, p, b.len, *ind));
      }
    }
  }

  // Returns the call's return code and what it gave.
  SQLRETURN get_data(Statement& s, long col, long type, long len, std::string* gave = nullptr) {
    // Room for the value and its indicator at every row of a rowset: after a
    // fetch it refused on a later row of its rowset, psqlODBC writes both at
    // that row (a buffer length, or the value's size, further on).
    constexpr size_t kRowsRoom = 256;
    const size_t stride = static_cast<size_t>(std::max(len, 64L));
    std::vector<unsigned char> buf(stride * kRowsRoom + 64, kFill);
    std::vector<SQLLEN> inds(kRowsRoom, -77);
    SQLRETURN rc = SQLGetData(s.h, static_cast<SQLUSMALLINT>(col), static_cast<SQLSMALLINT>(type), buf.data(), len,
                              inds.data());
    const SQLLEN ind = inds[0];
    line_ += " getdata(" + std::to_string(col) + "," + c_type_name(type) + "," + std::to_string(len) + ")";
    std::string out;
    if (every_byte_) {
      // The value, and any byte the bridge wrote past the buffer. A target
      // may (SQLite's driver ends a wide text of odd buffer length one byte
      // past it): the bridge need not.
      if (SQL_SUCCEEDED(rc)) out = " " + every_byte(type, buf.data(), len, ind);
      // SQL_C_DEFAULT writes the column's own C type, of fixed size whatever the length.
      size_t used = fixed_size(type) ? fixed_size(type) : static_cast<size_t>(std::max(len, 0L));
      if (type == SQL_C_DEFAULT && ind > 0) used = std::max(used, static_cast<size_t>(ind));
      for (size_t k = used; through_bridge_ && k < std::max(static_cast<size_t>(std::max(len, 1L)), used) + 64; ++k)
        if (buf[k] != kFill) {
          out += " written past the buffer at " + std::to_string(k);
          break;
        }
    } else if (SQL_SUCCEEDED(rc) && type == SQL_C_DEFAULT) {
      // The value's own type decides the layout: its bytes up to the length given.
      const size_t n = ind >= 0 ? std::min(static_cast<size_t>(ind), static_cast<size_t>(len)) : 0;
      out = " ind=" + std::to_string(ind) + (ind == SQL_NULL_DATA ? "" : " " + hex(buf.data(), n));
    } else if (SQL_SUCCEEDED(rc)) {
      out = " " + value(type, buf.data(), len, ind);
    }
    note(rc, s, out);
    if (gave) *gave = out;
    return rc;
  }

  // A column read in pieces: SQLGetData again until SQL_NO_DATA or an error,
  // at most 64 calls, and no more once three calls in a row gave the same.
  void get_pieces(Statement& s, const Op& o) {
    std::string last;
    int same = 0;
    for (int k = 1; k <= 64; ++k) {
      line_ += "\n  piece " + std::to_string(k);
      std::string gave;
      const SQLRETURN rc = get_data(s, o.a, o.b, o.c, &gave);
      if (!SQL_SUCCEEDED(rc)) break;
      same = gave == last ? same + 1 : 0;
      if (same == 2) break;
      last = gave;
    }
  }

  void exec_param(const Op& o, Statement& s) {
    note(SQLPrepare(s.h, (SQLCHAR*)param_queries().at(o.a).c_str(), SQL_NTS), s);
    s.p1 = static_cast<SQLINTEGER>(o.b);
    s.p2 = static_cast<SQLINTEGER>(o.c);
    s.p1ind = s.p2ind = 0;
    if (o.a == 2) {
      std::snprintf(s.ptext, sizeof s.ptext, "r%ld-%s", o.b, std::string(static_cast<size_t>(o.b % 37), 'x').c_str());
      s.p1ind = SQL_NTS;
      note(SQLBindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, s.ptext, sizeof s.ptext,
                            &s.p1ind),
           s);
      note(SQLBindParameter(s.h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &s.p2, 0, &s.p2ind), s);
    } else {
      note(SQLBindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &s.p1, 0, &s.p1ind), s);
      if (o.a == 1)
        note(SQLBindParameter(s.h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &s.p2, 0, &s.p2ind), s);
    }
    const SQLRETURN rc = SQLExecute(s.h);
    note(rc, s);
    result_made(s, rc, kParamQueryCols[o.a]);
  }

  void diag_field(Statement& s, const Op& o) {
    const SQLSMALLINT rec = static_cast<SQLSMALLINT>(o.a);
    const SQLSMALLINT field = static_cast<SQLSMALLINT>(o.b);
    SQLRETURN rc;
    if (field == SQL_DIAG_SQLSTATE || field == SQL_DIAG_MESSAGE_TEXT) {
      SQLCHAR text[256];
      std::memset(text, kFill, sizeof text);
      SQLSMALLINT len = -77;
      rc = SQLGetDiagField(SQL_HANDLE_STMT, s.h, rec, field, text, sizeof text, &len);
      line_ += " rc=" + std::to_string(rc);
      if (SQL_SUCCEEDED(rc)) line_ += " " + value(SQL_C_CHAR, text, sizeof text, len);
    } else if (field == SQL_DIAG_ROW_COUNT || field == SQL_DIAG_ROW_NUMBER) {
      SQLLEN n = -77;
      rc = SQLGetDiagField(SQL_HANDLE_STMT, s.h, rec, field, &n, 0, nullptr);
      line_ += " rc=" + std::to_string(rc);
      if (SQL_SUCCEEDED(rc)) line_ += " value=" + position_of(s, rec, field, std::to_string(n));
    } else {
      SQLINTEGER n = -77;
      rc = SQLGetDiagField(SQL_HANDLE_STMT, s.h, rec, field, &n, 0, nullptr);
      line_ += " rc=" + std::to_string(rc);
      if (SQL_SUCCEEDED(rc)) line_ += " value=" + position_of(s, rec, field, std::to_string(n));
    }
  }

  // A record's row or column number as shown. SQLite's driver gives neither
  // for its records: the Driver Manager answers with its own copy of the
  // record's fields, which nothing filled (the sanitizer's fill in one build,
  // other bytes in another); only the return code is compared there. The
  // Driver Manager's own records have theirs.
  std::string position_of(Statement& s, SQLSMALLINT rec, SQLSMALLINT field, const std::string& value) {
    if (!sqlite_target_ || (field != SQL_DIAG_ROW_NUMBER && field != SQL_DIAG_COLUMN_NUMBER)) return value;
    SQLCHAR state[6] = {}, msg[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    const SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, s.h, rec, state, &native, msg, sizeof msg, &len);
    if (SQL_SUCCEEDED(rc) && std::strncmp(reinterpret_cast<char*>(msg), "[SQLite]", 8) == 0)
      return "(none: a record of SQLite's driver)";
    return value;
  }

  void explicit_ard(Statement& s, const Op& o) {
    if (o.a && !explicit_desc(s)) return;
    const SQLRETURN rc = SQLSetStmtAttr(s.h, SQL_ATTR_APP_ROW_DESC, o.a ? s.desc : SQL_NULL_HANDLE, 0);
    note(rc, s);
    if (SQL_SUCCEEDED(rc) && (o.a != 0) != s.explicit_on) {
      // The bindings trade places; the buffers stay where both point.
      std::array<Binding, 8> was;
      copy_states(s.cols, was);
      copy_states(s.other, s.cols);
      copy_states(was, s.other);
      s.explicit_on = o.a != 0;
    }
  }

  void copy_desc(Statement& s, const Op& o) {
    if (!explicit_desc(s)) return;
    SQLHDESC from = nullptr;
    SQLGetStmtAttr(s.h, o.a ? SQL_ATTR_IMP_ROW_DESC : SQL_ATTR_APP_ROW_DESC, &from, 0, nullptr);
    const SQLRETURN rc = SQLCopyDesc(from, s.desc);
    line_ += " rc=" + std::to_string(rc) + records(SQL_HANDLE_DESC, s.desc);
    if (!SQL_SUCCEEDED(rc)) return;
    if (!s.explicit_on) {
      if (o.a)
        for (Binding& b : s.other) b.on = false;
      else
        copy_states(s.cols, s.other);
    } else if (o.a) {
      for (Binding& b : s.cols) b.on = false;
    }
  }

  // The explicit descriptor freed: a statement using it as its ARD goes
  // back to its own, whose bindings are the ones kept aside; the next
  // explicit one starts with no records.
  //
  // psqlODBC does not do so: its statement keeps the freed descriptor as
  // its ARD and later binds, executions and fetches read and write the
  // freed memory (a crash outside the sanitizer's quarantine). What the
  // target answers there is no answer at all, so on the direct side the
  // statement is set back to its own ARD first, unrecorded: the target then
  // answers what freeing the descriptor means, and the bridge, given the
  // free alone, must answer the same. That call clears the statement's
  // records; the bridge's are cleared by one that changes nothing else.
  void free_desc(Statement& s) {
    if (!explicit_desc(s)) return;
    if (s.explicit_on && !through_bridge_) {
      SQLSetStmtAttr(s.h, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HANDLE, 0);
    } else if (s.explicit_on) {
      SQLHDESC ard = SQL_NULL_HDESC;
      SQLGetStmtAttr(s.h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
    }
    const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_DESC, s.desc);
    line_ += " rc=" + std::to_string(rc);
    if (!SQL_SUCCEEDED(rc)) {
      line_ += records(SQL_HANDLE_DESC, s.desc);
      return;
    }
    s.desc = nullptr;
    if (s.explicit_on) copy_states(s.other, s.cols);
    s.explicit_on = false;
    copy_states(std::array<Binding, 8>{}, s.other);
  }

  // The statement's explicitly allocated descriptor, made on first use.
  bool explicit_desc(Statement& s) {
    if (s.desc) return true;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &s.desc);
    if (SQL_SUCCEEDED(rc)) return true;
    s.desc = nullptr;
    line_ += " alloc desc rc=" + std::to_string(rc) + records(SQL_HANDLE_DBC, dbc_);
    return false;
  }

  SQLHDESC descriptor(Statement& s, long which) {
    if (which == 4) return explicit_desc(s) ? s.desc : nullptr;
    const SQLINTEGER attrs[] = {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_IMP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC,
                                SQL_ATTR_IMP_PARAM_DESC};
    SQLHDESC d = nullptr;
    const SQLRETURN rc = SQLGetStmtAttr(s.h, attrs[which], &d, 0, nullptr);
    if (!SQL_SUCCEEDED(rc)) note(rc, s);
    return d;
  }

  void desc_get(Statement& s, const Op& o) {
    SQLHDESC d = descriptor(s, o.a);
    if (!d) return;
    const SQLSMALLINT rec = static_cast<SQLSMALLINT>(o.b);
    const SQLSMALLINT field = static_cast<SQLSMALLINT>(o.c);
    SQLRETURN rc;
    std::string out;
    switch (field) {
      case SQL_DESC_NAME: {
        SQLCHAR text[64];
        std::memset(text, kFill, sizeof text);
        SQLINTEGER len = -77;
        rc = SQLGetDescField(d, rec, field, text, sizeof text, &len);
        if (SQL_SUCCEEDED(rc)) out = " " + value(SQL_C_CHAR, text, sizeof text, len);
        break;
      }
      case SQL_DESC_DATA_PTR: {
        SQLPOINTER p = reinterpret_cast<SQLPOINTER>(0x7777);
        rc = SQLGetDescField(d, rec, field, &p, SQL_IS_POINTER, nullptr);
        if (SQL_SUCCEEDED(rc)) {
          // Where it points, as the application knows it.
          std::string where = p ? "other" : "null";
          for (size_t c = 0; c < s.cols.size(); ++c)
            if (p == s.cols[c].data.data() + kMaxOffset) where = "col" + std::to_string(c);
          if (p == &s.p1) where = "p1";
          out = " ptr=" + where;
        }
        break;
      }
      case SQL_DESC_OCTET_LENGTH:
      case SQL_DESC_LENGTH:
      case SQL_DESC_DISPLAY_SIZE: {
        SQLLEN n = -77;
        rc = SQLGetDescField(d, rec, field, &n, SQL_IS_INTEGER, nullptr);
        if (SQL_SUCCEEDED(rc)) out = " value=" + std::to_string(n);
        break;
      }
      case SQL_DESC_ARRAY_SIZE: {
        SQLULEN n = 7777;
        rc = SQLGetDescField(d, rec, field, &n, SQL_IS_UINTEGER, nullptr);
        if (SQL_SUCCEEDED(rc)) out = " value=" + std::to_string(n);
        break;
      }
      case SQL_DESC_COUNT:
      case SQL_DESC_TYPE:
      case SQL_DESC_CONCISE_TYPE:
      case SQL_DESC_PRECISION:
      case SQL_DESC_SCALE:
      case SQL_DESC_NULLABLE:
      case SQL_DESC_ALLOC_TYPE:
      case SQL_DESC_PARAMETER_TYPE:
      case SQL_DESC_UNNAMED:
      default: {
        SQLSMALLINT n = -77;
        rc = SQLGetDescField(d, rec, field, &n, SQL_IS_SMALLINT, nullptr);
        if (SQL_SUCCEEDED(rc)) out = " value=" + (unwritten_ard_field(s, o) ? "(unwritten)" : std::to_string(n));
        break;
      }
    }
    line_ += " rc=" + std::to_string(rc) + out + records(SQL_HANDLE_DESC, d);
  }

  // A field of the statement's ARD record that psqlODBC never wrote: a
  // record it added for a higher one that the application has not set
  // (its type, precision and scale are memory it never filled). Only the
  // return code is compared there.
  bool unwritten_ard_field(const Statement& s, const Op& o) const {
    if (sqlite_target_ || o.a != 0 || o.b < 1 || o.b >= static_cast<long>(s.cols.size())) return false;
    const Binding& b = s.cols[static_cast<size_t>(o.b)];
    if (o.c == SQL_DESC_TYPE || o.c == SQL_DESC_CONCISE_TYPE) return !b.typed;
    if (o.c == SQL_DESC_PRECISION || o.c == SQL_DESC_SCALE) return !b.sized;
    return false;
  }

  // A column bound through the ARD's fields, the data pointer first or last.
  void desc_bind(Statement& s, const Op& o) {
    SQLHDESC d = descriptor(s, 0);
    if (!d) return;
    const SQLSMALLINT rec = static_cast<SQLSMALLINT>(o.a);
    Binding& b = s.cols[static_cast<size_t>(o.a)];
    SQLLEN* ind = b.ind.data() + kMaxOffset / sizeof(SQLLEN);
    bool ok = true;
    auto set = [&](SQLSMALLINT field, SQLPOINTER v, SQLINTEGER len) {
      const SQLRETURN rc = SQLSetDescField(d, rec, field, v, len);
      line_ += " rc=" + std::to_string(rc) + records(SQL_HANDLE_DESC, d);
      ok = ok && SQL_SUCCEEDED(rc);
      return SQL_SUCCEEDED(rc);
    };
    auto data = [&] { set(SQL_DESC_DATA_PTR, b.data.data() + kMaxOffset, SQL_IS_POINTER); };
    if (o.c) data();
    if (set(SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(o.b)), SQL_IS_SMALLINT))
      b.typed = true;
    set(SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(48)), SQL_IS_INTEGER);
    set(SQL_DESC_INDICATOR_PTR, ind, SQL_IS_POINTER);
    set(SQL_DESC_OCTET_LENGTH_PTR, ind, SQL_IS_POINTER);
    if (!o.c) data();
    if (ok) b.on = true, b.type = o.b, b.len = 48;
  }

  void exec_desc(Statement& s, const Op& o) {
    note(SQLPrepare(s.h, (SQLCHAR*)param_queries().at(0).c_str(), SQL_NTS), s);
    s.p1 = static_cast<SQLINTEGER>(o.a);
    s.p1ind = 0;
    SQLHDESC apd = descriptor(s, 2), ipd = descriptor(s, 3);
    if (!apd || !ipd) return;
    auto set = [&](SQLHDESC d, SQLSMALLINT field, SQLPOINTER v, SQLINTEGER len) {
      line_ += " rc=" + std::to_string(SQLSetDescField(d, 1, field, v, len)) + records(SQL_HANDLE_DESC, d);
    };
    set(apd, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_C_SLONG)), SQL_IS_SMALLINT);
    set(apd, SQL_DESC_DATA_PTR, &s.p1, SQL_IS_POINTER);
    set(apd, SQL_DESC_INDICATOR_PTR, &s.p1ind, SQL_IS_POINTER);
    set(apd, SQL_DESC_OCTET_LENGTH_PTR, &s.p1ind, SQL_IS_POINTER);
    set(ipd, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_INTEGER)), SQL_IS_SMALLINT);
    set(ipd, SQL_DESC_PARAMETER_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_PARAM_INPUT)),
        SQL_IS_SMALLINT);
    const SQLRETURN rc = SQLExecute(s.h);
    note(rc, s);
    result_made(s, rc, kParamQueryCols[0]);
  }

  void wide(Statement& s, const Op& o) {
    SQLRETURN rc;
    switch (o.a) {
      case 0: {
        std::vector<SQLWCHAR> q = widen(queries().at(o.b));
        rc = SQLExecDirectW(s.h, q.data(), SQL_NTS);
        note(rc, s);
        result_made(s, rc, kQueryCols[o.b][0], kQueryCols[o.b][1]);
        break;
      }
      case 1: {
        // The Driver Manager maps this call for SQLite's narrow driver and
        // reads past its own buffer when the driver refuses the column: only
        // columns of the result there.
        if (sqlite_target_ && (o.b < 1 || o.b > s.result_cols)) {
          line_ += " (not asked of a narrow target)";
          return;
        }
        SQLWCHAR name[64];
        std::memset(name, kFill, sizeof name);
        SQLSMALLINT len = -77, type = -77, digits = -77, nullable = -77;
        SQLULEN size = 7777;
        rc = SQLDescribeColW(s.h, static_cast<SQLUSMALLINT>(o.b), name, 64, &len, &type, &size, &digits, &nullable);
        note(rc, s,
             SQL_SUCCEEDED(rc) ? " len=" + std::to_string(len) + " name=\"" +
                                     narrow(name, std::min<size_t>(63, static_cast<size_t>(std::max<int>(len, 0)))) +
                                     "\" type=" + std::to_string(type) + " size=" + std::to_string(size) +
                                     " digits=" + std::to_string(digits) + " nullable=" + std::to_string(nullable)
                               : "");
        break;
      }
      case 2: {
        if (sqlite_target_ && (o.b < 1 || o.b > s.result_cols)) {
          line_ += " (not asked of a narrow target)";
          return;
        }
        SQLWCHAR text[64];
        std::memset(text, kFill, sizeof text);
        SQLSMALLINT len = -77;
        SQLLEN num = -77;
        rc = SQLColAttributeW(s.h, static_cast<SQLUSMALLINT>(o.b), SQL_DESC_NAME, text, sizeof text, &len, &num);
        note(rc, s,
             SQL_SUCCEEDED(rc) ? " len=" + std::to_string(len) + " text=\"" +
                                     narrow(text, std::min<size_t>(63, static_cast<size_t>(std::max<int>(len, 0)) / 2)) + "\""
                               : "");
        break;
      }
      case 3: {
        SQLWCHAR state[6] = {}, msg[512];
        std::memset(msg, 0, sizeof msg);
        SQLINTEGER native = -77;
        SQLSMALLINT len = -77;
        rc = SQLGetDiagRecW(SQL_HANDLE_STMT, s.h, static_cast<SQLSMALLINT>(o.b), state, &native, msg, 512, &len);
        line_ += " rc=" + std::to_string(rc);
        if (SQL_SUCCEEDED(rc))
          line_ += " " + narrow(state, 5) + " " + std::to_string(native) + " len=" + std::to_string(len) + " " +
                   narrow(msg, 511);
        break;
      }
      case 4:
        rc = SQLTablesW(s.h, nullptr, 0, nullptr, 0, widen("dt%").data(), SQL_NTS, nullptr, 0);
        note(rc, s);
        result_made(s, rc, 5);
        break;
      default:
        rc = SQLColumnsW(s.h, nullptr, 0, nullptr, 0, widen("dt").data(), SQL_NTS, nullptr, 0);
        note(rc, s);
        result_made(s, rc, 18);
        break;
    }
  }

  void odbc2(Statement& s, const Op& o) {
    SQLRETURN rc;
    switch (o.a) {
      case 0: {
        SQLCHAR text[64];
        std::memset(text, kFill, sizeof text);
        SQLSMALLINT len = -77;
        SQLLEN num = -77;
        rc = SQLColAttributes(s.h, static_cast<SQLUSMALLINT>(o.b), static_cast<SQLUSMALLINT>(o.c), text, sizeof text,
                              &len, &num);
        std::string out;
        if (SQL_SUCCEEDED(rc)) out = attribute_outputs(static_cast<SQLUSMALLINT>(o.c), text, sizeof text, len, num);
        note(rc, s, out);
        break;
      }
      case 1:
        note(SQLSetStmtOption(s.h, SQL_ROWSET_SIZE, static_cast<SQLULEN>(o.b)), s);
        break;
      case 2: {
        SQLULEN n = 7777;
        rc = SQLGetStmtOption(s.h, SQL_ROW_NUMBER, &n);
        note(rc, s, SQL_SUCCEEDED(rc) ? " row=" + std::to_string(n) : "");
        break;
      }
      case 3: {
        SQLCHAR state[6] = {}, msg[512] = {};
        SQLINTEGER native = -77;
        SQLSMALLINT len = -77;
        rc = SQLError(env_, dbc_, s.h, state, &native, msg, sizeof msg, &len);
        line_ += " rc=" + std::to_string(rc);
        if (SQL_SUCCEEDED(rc))
          line_ += " " + std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) + " len=" +
                   std::to_string(len) + " " + reinterpret_cast<char*>(msg);
        break;
      }
      case 4: note_dbc(SQLTransact(env_, dbc_, static_cast<SQLUSMALLINT>(o.b ? SQL_ROLLBACK : SQL_COMMIT))); break;
      default: {
        Binding& b = s.cols[0];
        rc = SQLBindCol(s.h, 0, SQL_C_SLONG, b.data.data() + kMaxOffset, 4, b.ind.data() + kMaxOffset / sizeof(SQLLEN));
        note(rc, s);
        break;
      }
    }
  }

  void catalog(Statement& s, const Op& o) {
    SQLRETURN rc;
    SQLCHAR* dt = (SQLCHAR*)"dt";
    switch (o.a) {
      case 0: rc = SQLProcedures(s.h, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS); break;
      case 1: rc = SQLGetTypeInfo(s.h, SQL_ALL_TYPES); break;
      case 2: rc = SQLPrimaryKeys(s.h, nullptr, 0, nullptr, 0, dt, SQL_NTS); break;
      case 3: rc = SQLStatistics(s.h, nullptr, 0, nullptr, 0, dt, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK); break;
      case 4:
        rc = SQLSpecialColumns(s.h, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, dt, SQL_NTS, SQL_SCOPE_CURROW,
                               SQL_NULLABLE);
        break;
      default:
        rc = SQLColumns(s.h, nullptr, 0, nullptr, 0, (SQLCHAR*)"dt%", SQL_NTS, (SQLCHAR*)"%", SQL_NTS);
        break;
    }
    note(rc, s);
    result_made(s, rc, kCatalogCols[o.a < 0 || o.a > 5 ? 5 : o.a]);
  }

  // ---- The parameters alphabet ----

  void params_op(Statement& s, const Op& o) {
    Params& P = s.params;
    SQLRETURN rc;
    switch (o.kind) {
      case Kind::p_prepare:
        rc = SQLPrepare(s.h, (SQLCHAR*)params_queries().at(o.a).c_str(), SQL_NTS);
        note(rc, s);
        P.query = SQL_SUCCEEDED(rc) ? static_cast<int>(o.a) : -1;
        break;
      case Kind::p_bind: p_bind(s, o); break;
      case Kind::p_execute: p_execute(s); break;
      case Kind::p_exec_dae: p_exec_dae(s, o); break;
      case Kind::p_param_data: p_param_data(s); break;
      case Kind::p_put_data: p_put_data(s, o.a, o.b); break;
      case Kind::p_num_params: {
        SQLSMALLINT n = -77;
        rc = SQLNumParams(s.h, &n);
        note(rc, s, SQL_SUCCEEDED(rc) ? " n=" + std::to_string(n) : "");
        break;
      }
      case Kind::p_describe_param: {
        SQLSMALLINT type = -77, digits = -77, nullable = -77;
        SQLULEN size = 7777;
        rc = SQLDescribeParam(s.h, static_cast<SQLUSMALLINT>(o.a), &type, &size, &digits, &nullable);
        note(rc, s,
             SQL_SUCCEEDED(rc) ? " type=" + std::to_string(type) + " size=" + std::to_string(size) + " digits=" +
                                     std::to_string(digits) + " nullable=" + std::to_string(nullable)
                               : "");
        break;
      }
      case Kind::p_paramset: {
        auto set = [&](SQLINTEGER attr, SQLPOINTER v) { note(SQLSetStmtAttr(s.h, attr, v, 0), s); };
        set(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(o.a));
        set(SQL_ATTR_PARAM_STATUS_PTR, o.b ? P.status.data() : nullptr);
        set(SQL_ATTR_PARAMS_PROCESSED_PTR, o.b ? &P.processed : nullptr);
        set(SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(o.c ? kParamRow : SQL_PARAM_BIND_BY_COLUMN));
        SQLULEN size = 0;
        if (SQL_SUCCEEDED(SQLGetStmtAttr(s.h, SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr))) P.size = size;
        P.pointers = o.b != 0;
        P.by_row = o.c != 0;
        break;
      }
      case Kind::p_more_results:
        rc = SQLMoreResults(s.h);
        note(rc, s, param_outputs(s));
        s.result_cols = rc == SQL_NO_DATA ? 0 : -1;
        break;
      default: break;
    }
  }

  // The value of a parameter bound with binding b at row r, as the
  // application's C type has it.
  static std::vector<unsigned char> param_value(const ParamBinding& b, long v) {
    std::vector<unsigned char> out;
    auto raw = [&](const auto& x) {
      const auto* p = reinterpret_cast<const unsigned char*>(&x);
      out.assign(p, p + sizeof x);
    };
    const std::string text = "r" + std::to_string(v) + "-" + std::string(static_cast<size_t>(v % 37), 'x');
    switch (b.c_type) {
      case SQL_C_SLONG:
      case SQL_C_DEFAULT: raw(static_cast<SQLINTEGER>(v)); break;
      case SQL_C_SBIGINT: raw(static_cast<SQLBIGINT>(v)); break;
      case SQL_C_DOUBLE: raw(static_cast<SQLDOUBLE>(v)); break;
      case SQL_C_SSHORT: raw(static_cast<SQLSMALLINT>(v)); break;
      case SQL_C_CHAR: {
        const std::string t = b.sql_type == SQL_INTEGER ? std::to_string(v) : text;
        out.assign(t.begin(), t.end());
        break;
      }
      case SQL_C_WCHAR:
        for (char ch : text) {
          const SQLWCHAR w = static_cast<unsigned char>(ch);
          const auto* p = reinterpret_cast<const unsigned char*>(&w);
          out.insert(out.end(), p, p + sizeof w);
        }
        break;
      case SQL_C_BINARY:
        // The bytes of row v's binary column.
        for (long k = 0; k < 3 + v % 9; ++k) out.push_back(static_cast<unsigned char>((v * 7 + k * 31) % 256));
        break;
    }
    return out;
  }

  static bool fixed_param(const ParamBinding& b) {
    return b.c_type != SQL_C_CHAR && b.c_type != SQL_C_WCHAR && b.c_type != SQL_C_BINARY;
  }

  // Where row r of a parameter's value and indicator are, as the
  // statement's array is bound.
  size_t data_at(const Params& P, const ParamBinding& b, size_t r) const {
    return r * (P.by_row ? kParamRow : static_cast<size_t>(b.buffer_length));
  }
  size_t ind_at(const Params& P, size_t r) const { return r * (P.by_row ? kParamRow : sizeof(SQLLEN)); }

  // The application writes the values of every bound parameter, each row of
  // the array, before an execution.
  void fill_params(Statement& s) {
    Params& P = s.params;
    const size_t rows = std::min<size_t>(std::max<SQLULEN>(P.size, 1), kParamRows);
    for (size_t n = 1; n < P.p.size(); ++n) {
      ParamBuffer& pb = P.p[n];
      if (!pb.bound) continue;
      const ParamBinding& b = param_bindings().at(pb.binding);
      for (size_t r = 0; r < rows; ++r) {
        std::vector<unsigned char> v = param_value(b, pb.value + static_cast<long>(r));
        const size_t room = static_cast<size_t>(b.buffer_length);
        // Bytes given with SQL_NTS end in a zero byte too: psqlODBC reads past
        // the buffer for the end of one that has none.
        const size_t term = b.c_type == SQL_C_CHAR                    ? 1
                            : b.c_type == SQL_C_WCHAR                 ? 2
                            : b.c_type == SQL_C_BINARY && pb.kind == 1 ? 1
                                                                      : 0;
        if (!fixed_param(b) && v.size() + term > room) v.resize(room - term);
        unsigned char* d = pb.data.data() + data_at(P, b, r);
        std::memcpy(d, v.data(), v.size());
        if (term) std::memset(d + v.size(), 0, term);
        SQLLEN ind = static_cast<SQLLEN>(v.size());
        switch (pb.kind) {
          case 1: ind = SQL_NTS; break;
          case 2: ind = SQL_NULL_DATA; break;
          case 3: ind = SQL_DATA_AT_EXEC; break;
          case 4: ind = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(v.size())); break;
          case 5: ind = SQL_LEN_DATA_AT_EXEC(0); break;
          default:
            // Now and then a row of an array without a value.
            if (r > 0 && (pb.value + static_cast<long>(r)) % 7 == 0) ind = SQL_NULL_DATA;
            break;
        }
        std::memcpy(pb.ind.data() + ind_at(P, r), &ind, sizeof ind);
      }
      pb.data_was = pb.data;
      pb.ind_was = pb.ind;
    }
    // The status array is filled anew; the processed count stays as the
    // driver left it (a target counts on in the application's own).
    std::fill(P.status.begin(), P.status.end(), 0xEEEE);
    P.putting = 0;
  }

  // What the driver wrote to the application's parameter buffers: the
  // processed count and status array (when set), and any indicator or value
  // it changed.
  std::string param_outputs(Statement& s) {
    Params& P = s.params;
    std::string out;
    if (P.pointers) {
      out += " processed=" + std::to_string(P.processed) + " status=[";
      const size_t n = std::min<size_t>(std::max<SQLULEN>(P.size, 1), kParamRows);
      for (size_t r = 0; r < n; ++r) out += (r ? "," : "") + std::to_string(P.status[r]);
      out += "]";
    }
    for (size_t n = 1; n < P.p.size(); ++n) {
      ParamBuffer& pb = P.p[n];
      if (!pb.bound || pb.data_was.empty()) continue;
      for (size_t off = 0; off + sizeof(SQLLEN) <= pb.ind.size(); off += sizeof(SQLLEN)) {
        if (std::memcmp(pb.ind.data() + off, pb.ind_was.data() + off, sizeof(SQLLEN)) == 0) continue;
        SQLLEN v;
        std::memcpy(&v, pb.ind.data() + off, sizeof v);
        out += " p" + std::to_string(n) + ".ind@" + std::to_string(off) + "=" + std::to_string(v);
      }
      if (pb.data != pb.data_was) {
        size_t first = 0;
        while (pb.data[first] == pb.data_was[first]) ++first;
        out += " p" + std::to_string(n) + ".data@" + std::to_string(first) + " written";
      }
      pb.data_was = pb.data;
      pb.ind_was = pb.ind;
    }
    return out;
  }

  void p_bind(Statement& s, const Op& o) {
    Params& P = s.params;
    const ParamBinding& b = param_bindings().at(o.b);
    const size_t n = static_cast<size_t>(o.a);
    ParamBuffer scratch;
    ParamBuffer& pb = n >= 1 && n < P.p.size() ? P.p[n] : scratch;
    const long kind = o.c / 1000;
    const SQLRETURN rc =
        SQLBindParameter(s.h, static_cast<SQLUSMALLINT>(o.a), SQL_PARAM_INPUT, b.c_type, b.sql_type, b.column_size,
                         b.digits, pb.data.data(), b.buffer_length,
                         kind == 6 ? nullptr : reinterpret_cast<SQLLEN*>(pb.ind.data()));
    note(rc, s);
    if (SQL_SUCCEEDED(rc)) pb.bound = true, pb.binding = o.b, pb.kind = kind, pb.value = o.c % 1000;
  }

  // SQLite's driver reads past its own buffers when a parameter array has a
  // value put at execution, and when narrow text is put at execution with
  // SQL_DATA_AT_EXEC: not asked of it.
  bool unasked_array_at_exec(const Statement& s) {
    if (!sqlite_target_) return false;
    for (size_t n = 1; n < s.params.p.size(); ++n) {
      const ParamBuffer& pb = s.params.p[n];
      if (!pb.bound || pb.kind < 3 || pb.kind > 5) continue;
      if (s.params.size >= 2) {
        line_ += " (not asked of SQLite: data at execution in a parameter array)";
        return true;
      }
      if (pb.kind == 3 && param_bindings().at(pb.binding).c_type == SQL_C_CHAR) {
        line_ += " (not asked of SQLite: text put at execution with SQL_DATA_AT_EXEC)";
        return true;
      }
    }
    return false;
  }

  void p_execute(Statement& s) {
    if (unasked_array_at_exec(s)) return;
    fill_params(s);
    const SQLRETURN rc = SQLExecute(s.h);
    note(rc, s, param_outputs(s));
    result_made(s, rc, s.params.query >= 0 ? params_query_cols(s.params.query) : -1);
  }

  // Which parameter's buffer a token points into (the row from the offset).
  std::string token_name(Statement& s, SQLPOINTER token) {
    if (!token) return "null";
    const auto* t = static_cast<const unsigned char*>(token);
    for (size_t n = 1; n < s.params.p.size(); ++n) {
      const ParamBuffer& pb = s.params.p[n];
      if (t >= pb.data.data() && t < pb.data.data() + pb.data.size())
        return "p" + std::to_string(n) + "+" + std::to_string(t - pb.data.data());
    }
    return "other";
  }

  // SQLParamData; when it asks for a value, the next pieces come from the
  // parameter it names (at the row the processed count gives).
  SQLRETURN p_param_data(Statement& s) {
    Params& P = s.params;
    SQLPOINTER token = reinterpret_cast<SQLPOINTER>(0x7777);
    const SQLRETURN rc = SQLParamData(s.h, &token);
    std::string out = rc == SQL_NEED_DATA ? " token=" + token_name(s, token) : "";
    out += param_outputs(s);
    note(rc, s, out);
    P.putting = 0;
    P.put_null = false;
    if (rc == SQL_NEED_DATA) {
      const auto* t = static_cast<const unsigned char*>(token);
      for (size_t n = 1; n < P.p.size(); ++n)
        if (t >= P.p[n].data.data() && t < P.p[n].data.data() + P.p[n].data.size()) P.putting = static_cast<int>(n);
      P.put_at = 0;
      P.put_row = P.pointers && P.processed >= 1 && P.processed <= kParamRows ? P.processed - 1 : 0;
    }
    if (rc != SQL_NEED_DATA && rc != SQL_STILL_EXECUTING)
      result_made(s, rc, P.query >= 0 ? params_query_cols(P.query) : -1);
    return rc;
  }

  // SQLPutData of the next piece of the value asked for (n bytes, 0: the
  // rest), or SQL_NULL_DATA, SQL_NTS or no bytes; a piece past the value's
  // end is made of 'z'.
  SQLRETURN p_put_data(Statement& s, long n, long kind) {
    Params& P = s.params;
    const ParamBuffer* pb = P.putting ? &P.p[static_cast<size_t>(P.putting)] : &P.p[1];
    const ParamBinding& b = param_bindings().at(pb->binding);
    const std::vector<unsigned char> v = param_value(b, pb->value + static_cast<long>(P.put_row));
    std::vector<unsigned char> piece;
    SQLLEN len = 0;
    // psqlODBC reads and writes past its buffers for SQL_NTS with a value
    // that is no text and for a piece after SQL_NULL_DATA: not asked.
    if (kind == 2 && b.c_type != SQL_C_CHAR) kind = 0;
    if (P.put_null) {
      line_ += " (not asked: a piece after SQL_NULL_DATA)";
      return SQL_SUCCESS;
    }
    if (kind == 1) P.put_null = true;
    if (kind == 1) {
      len = SQL_NULL_DATA;
    } else if (kind == 2) {
      std::string t(v.begin(), v.end());
      piece.assign(t.begin(), t.end());
      piece.push_back(0);
      len = SQL_NTS;
    } else if (kind == 3) {
      len = 0;
    } else if (fixed_param(b)) {
      piece = v;
      len = static_cast<SQLLEN>(v.size());
    } else if (P.put_at >= v.size()) {
      piece.assign(static_cast<size_t>(std::max(n, 1L)), 'z');
      len = static_cast<SQLLEN>(piece.size());
    } else {
      const size_t take = n <= 0 ? v.size() - P.put_at : std::min(v.size() - P.put_at, static_cast<size_t>(n));
      piece.assign(v.begin() + static_cast<long>(P.put_at), v.begin() + static_cast<long>(P.put_at + take));
      P.put_at += take;
      len = static_cast<SQLLEN>(take);
    }
    piece.resize(piece.size() + 8, 0);
    const SQLRETURN rc = SQLPutData(s.h, piece.data(), len);
    line_ += " put(" + std::to_string(len) + ")";
    note(rc, s);
    return rc;
  }

  // The whole exchange: the execution, then each parameter asked for put in
  // pieces of n bytes, ending as b says.
  void p_exec_dae(Statement& s, const Op& o) {
    Params& P = s.params;
    if (unasked_array_at_exec(s)) return;
    fill_params(s);
    SQLRETURN rc = SQLExecute(s.h);
    note(rc, s, param_outputs(s));
    result_made(s, rc, P.query >= 0 ? params_query_cols(P.query) : -1);
    for (int asked = 0; rc == SQL_NEED_DATA && asked < 12; ++asked) {
      line_ += "\n  param_data";
      rc = p_param_data(s);
      if (rc != SQL_NEED_DATA) break;
      const ParamBinding& b = param_bindings().at(P.p[static_cast<size_t>(P.putting ? P.putting : 1)].binding);
      const size_t total = param_value(b, P.p[static_cast<size_t>(P.putting ? P.putting : 1)].value).size();
      for (int k = 0; k < 40; ++k) {
        line_ += "\n  put_data";
        const SQLRETURN put = p_put_data(s, o.a, 0);
        if (!SQL_SUCCEEDED(put) || o.b == 4) break;
        if (fixed_param(b) || P.put_at >= total) break;
      }
      if (o.b == 4) return;
      if (o.b == 1) {
        line_ += "\n  put_data";
        p_put_data(s, o.a, 0);
      }
      if (o.b == 2 || o.b == 3 || o.b == 5) {
        line_ += o.b == 2 ? "\n  cancel" : "\n  free_stmt";
        note(o.b == 2 ? SQLCancel(s.h) : SQLFreeStmt(s.h, o.b == 3 ? SQL_CLOSE : SQL_RESET_PARAMS), s);
        if (o.b == 2) s.result_cols = 0;
        return;
      }
    }
  }

  std::FILE* out_;
  bool every_byte_ = false;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  bool connected_ = false;
  bool sqlite_target_ = false;
  bool through_bridge_ = false;  // connected through the bridge, not straight to the target
  std::array<Statement, 2> st_;
  std::string line_;
};

}  // namespace

bool run_sequence(const std::string& connect, const Sequence& seq, std::FILE* out, bool every_byte) {
  auto run = std::make_unique<Run>(out, every_byte);
  if (!run->connect(connect, !seq.empty() && seq[0].kind == Kind::app ? seq[0].a : 0)) return false;
  for (size_t i = 0; i < seq.size(); ++i) run->op(i, seq[i]);
  std::fprintf(out, "end\n");
  std::fflush(out);
  return true;
}

std::string prepare_tables(const std::string& connect, bool postgres) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string err;
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT))) {
    err = "connect to " + connect + " failed:" + records(SQL_HANDLE_DBC, dbc);
  } else {
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    std::vector<std::string> sqls = {
        "DROP TABLE IF EXISTS dt", "DROP TABLE IF EXISTS dtw",
        std::string("CREATE TABLE dt (id INTEGER PRIMARY KEY, n INTEGER, s VARCHAR(60), d ") +
            (postgres ? "FLOAT8" : "DOUBLE") + ", ts TIMESTAMP, b " + (postgres ? "BYTEA" : "BLOB") + ")",
        "CREATE TABLE dtw (id INTEGER, v INTEGER)"};
    for (int id = 1; id <= 300; ++id) {
      std::ostringstream q;
      q << "INSERT INTO dt VALUES (" << id << ", ";
      if (id % 11 == 0) q << "NULL"; else q << (id * 37) % 1000 - 100;
      q << ", ";
      if (id % 13 == 0) q << "NULL"; else q << "'r" << id << "-" << std::string(static_cast<size_t>(id % 37), 'x') << "'";
      q << ", " << id * 1.25 << ", '2024-" << (id % 12 + 1 < 10 ? "0" : "") << id % 12 + 1 << "-"
        << (id % 28 + 1 < 10 ? "0" : "") << id % 28 + 1 << " " << (id % 24 < 10 ? "0" : "") << id % 24 << ":"
        << (id % 60 < 10 ? "0" : "") << id % 60 << ":07', ";
      if (id % 17 == 0) {
        q << "NULL";
      } else {
        std::string h;
        for (int k = 0; k < 3 + id % 9; ++k) {
          char b[3];
          std::snprintf(b, sizeof b, "%02x", (id * 7 + k * 31) % 256);
          h += b;
        }
        q << (postgres ? "decode('" + h + "', 'hex')" : "X'" + h + "'");
      }
      q << ")";
      sqls.push_back(q.str());
    }
    for (const std::string& sql : sqls) {
      SQLHSTMT s = nullptr;
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
      SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
      if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) err = sql + ":" + records(SQL_HANDLE_STMT, s);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      if (!err.empty()) break;
    }
    SQLEndTran(SQL_HANDLE_DBC, dbc, err.empty() ? SQL_COMMIT : SQL_ROLLBACK);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return err;
}

}  // namespace kyvek::difftest
