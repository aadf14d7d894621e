/*
 * Turns a seed into a sequence of ODBC calls (Ops) for one of four alphabets, and turns Ops into
 * one-line text, back again, and into readable C-like call text. generate hands the convert and
 * params alphabets to their own generators, each with its own random stream; core and wide share
 * one weighted draw over kWeights. Each Op is a kind, a statement index s (0 or 1) and three
 * numbers a, b, c whose meaning depends on the kind. The query, C-type and binding tables are
 * indexed by those numbers, so reordering an entry changes what a stored op line calls.
 */
#include "sequence.h"

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <iterator>
#include <cstdio>
#include <random>
#include <sstream>

namespace kyvek::difftest {

namespace {

// Text names of the kinds, in Kind's order: to_line writes kNames[kind] and from_line searches it,
// so entry k must name Kind k.
const char* const kNames[] = {"exec",         "exec_param",   "fetch",      "fetch_many",  "fetch_scroll",
                              "ext_fetch",    "get_data",     "bind_col",   "unbind_col",  "free_stmt",
                              "close_cursor", "array_size",   "rowset_size", "bind_offset", "offset_value",
                              "status_ptrs",  "set_pos",      "more_results", "num_cols",  "describe_col",
                              "col_attribute", "row_count",   "diag_field", "row_number",  "cursor_type",
                              "tables",       "columns",      "cancel",     "autocommit",  "end_tran",
                              "app",          "desc_get",     "desc_bind",  "explicit_ard", "copy_desc",
                              "exec_desc",    "wide",         "odbc2",      "catalog",     "free_desc",
                              "exec_conv",    "get_pieces",
                              "p_prepare",    "p_bind",       "p_execute",  "p_exec_dae",  "p_param_data",
                              "p_put_data",   "p_num_params", "p_describe_param", "p_paramset", "p_more_results"};
// One name per kind up to count_: adding a Kind without adding its name here stops the build.
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Kind::count_));

// How often each call comes, in the core alphabet and in the wide one.
struct Weight {
  // The kind this weight belongs to; kinds missing from kWeights (exec_conv, get_pieces, the p_
  // kinds, free_desc) are never drawn by generate's weighted choice.
  Kind kind;
  // Relative chances in each alphabet; 0 means never drawn there, so cursor_type to catalog come
  // only in wide, and app is never drawn, only pushed at a wide sequence's start.
  int core, wide;
};
// Core weights add up to 103 and wide ones to 127, so fetch comes with chance 18/103 in core;
// generate walks this table in order, so reordering it changes which kind a given draw picks.
const Weight kWeights[] = {
    {Kind::exec, 9, 8},          {Kind::exec_param, 4, 4},   {Kind::fetch, 18, 15},      {Kind::fetch_many, 5, 5},
    {Kind::fetch_scroll, 6, 6},  {Kind::ext_fetch, 4, 4},    {Kind::get_data, 16, 14},   {Kind::bind_col, 6, 6},
    {Kind::unbind_col, 1, 1},    {Kind::free_stmt, 3, 3},    {Kind::close_cursor, 1, 1}, {Kind::array_size, 3, 3},
    {Kind::rowset_size, 2, 2},   {Kind::bind_offset, 2, 2},  {Kind::offset_value, 2, 2}, {Kind::status_ptrs, 2, 2},
    {Kind::set_pos, 3, 3},       {Kind::more_results, 2, 2}, {Kind::num_cols, 2, 2},     {Kind::describe_col, 2, 2},
    {Kind::col_attribute, 3, 3}, {Kind::row_count, 2, 2},    {Kind::diag_field, 2, 2},   {Kind::row_number, 3, 3},
    {Kind::cursor_type, 0, 2},   {Kind::tables, 0, 2},       {Kind::columns, 0, 2},      {Kind::cancel, 0, 2},
    {Kind::autocommit, 0, 1},    {Kind::end_tran, 0, 2},
    {Kind::app, 0, 0},           {Kind::desc_get, 0, 3},     {Kind::desc_bind, 0, 2},    {Kind::explicit_ard, 0, 1},
    {Kind::copy_desc, 0, 1},     {Kind::exec_desc, 0, 2},    {Kind::wide, 0, 4},         {Kind::odbc2, 0, 3},
    {Kind::catalog, 0, 3},
};

// C types drawn for get_data, fetch_many, bind_col and desc_bind in core and wide; generate
// indexes it by a draw, so its length and order are part of what a seed produces.
const std::vector<long> kCTypes = {SQL_C_CHAR,   SQL_C_WCHAR,          SQL_C_SLONG,         SQL_C_SBIGINT,
                                   SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_DATE,     SQL_C_BINARY,
                                   SQL_C_SSHORT, SQL_C_FLOAT,          SQL_C_BIT,           SQL_C_DEFAULT};
// Exactly six entries: every generator draws an index with pick(0, 5).
const long kOrientations[] = {SQL_FETCH_NEXT,     SQL_FETCH_FIRST,    SQL_FETCH_PRIOR, SQL_FETCH_ABSOLUTE,
                              SQL_FETCH_RELATIVE, SQL_FETCH_LAST};
// Fields col_attribute may ask for; field_name has a name for each of them.
const long kFields[] = {SQL_DESC_COUNT,          SQL_DESC_TYPE,          SQL_DESC_CONCISE_TYPE,  SQL_DESC_LENGTH,
                        SQL_DESC_OCTET_LENGTH,   SQL_DESC_DISPLAY_SIZE,  SQL_DESC_NAME,          SQL_DESC_NULLABLE,
                        SQL_DESC_UNSIGNED,       SQL_DESC_PRECISION,     SQL_DESC_SCALE,         SQL_DESC_TYPE_NAME,
                        SQL_DESC_FIXED_PREC_SCALE, SQL_DESC_UPDATABLE,   SQL_DESC_AUTO_UNIQUE_VALUE,
                        SQL_DESC_CASE_SENSITIVE, SQL_DESC_SEARCHABLE,    SQL_DESC_SCHEMA_NAME,   SQL_DESC_CATALOG_NAME,
                        SQL_DESC_LABEL,          SQL_DESC_BASE_COLUMN_NAME, SQL_DESC_TABLE_NAME, SQL_DESC_LITERAL_PREFIX,
                        SQL_DESC_LOCAL_TYPE_NAME, SQL_DESC_NUM_PREC_RADIX, SQL_DESC_UNNAMED};
// Fields desc_get may read, including SQL_DESC_DATA_PTR and SQL_DESC_ALLOC_TYPE; desc_field_name
// names each.
const long kDescFields[] = {SQL_DESC_COUNT,        SQL_DESC_TYPE,      SQL_DESC_CONCISE_TYPE, SQL_DESC_OCTET_LENGTH,
                            SQL_DESC_LENGTH,       SQL_DESC_PRECISION, SQL_DESC_SCALE,        SQL_DESC_NULLABLE,
                            SQL_DESC_NAME,         SQL_DESC_ARRAY_SIZE, SQL_DESC_DATA_PTR,    SQL_DESC_ALLOC_TYPE,
                            SQL_DESC_PARAMETER_TYPE, SQL_DESC_UNNAMED};
// Fields used by the odbc2 op when its a is 0, rendered as SQLColAttributes.
const long kOdbc2Fields[] = {SQL_COLUMN_COUNT,          SQL_COLUMN_TYPE,         SQL_COLUMN_LENGTH,
                             SQL_COLUMN_PRECISION,      SQL_COLUMN_SCALE,        SQL_COLUMN_DISPLAY_SIZE,
                             SQL_COLUMN_NAME,           SQL_COLUMN_NULLABLE,     SQL_COLUMN_UNSIGNED,
                             SQL_COLUMN_MONEY,          SQL_COLUMN_UPDATABLE,    SQL_COLUMN_AUTO_INCREMENT,
                             SQL_COLUMN_CASE_SENSITIVE, SQL_COLUMN_SEARCHABLE,   SQL_COLUMN_TYPE_NAME,
                             SQL_COLUMN_TABLE_NAME,     SQL_COLUMN_OWNER_NAME,   SQL_COLUMN_QUALIFIER_NAME,
                             SQL_COLUMN_LABEL};
// Indices 0 and 1 are header fields and 2 to 6 record fields: both generators pick from 0..1 when
// the record number is 0 and from 2..6 otherwise.
const long kDiagFields[] = {SQL_DIAG_NUMBER, SQL_DIAG_ROW_COUNT, SQL_DIAG_ROW_NUMBER, SQL_DIAG_COLUMN_NUMBER,
                            SQL_DIAG_SQLSTATE, SQL_DIAG_NATIVE, SQL_DIAG_MESSAGE_TEXT};


// The conversions alphabet: its own queries, C types and buffer lengths, so
// that the other alphabets make what they always made.
const std::vector<long> kConvertCTypes = {
    SQL_C_CHAR,       SQL_C_WCHAR,    SQL_C_SLONG,    SQL_C_SBIGINT,        SQL_C_DOUBLE,
    SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_DATE, SQL_C_BINARY, SQL_C_SSHORT,      SQL_C_FLOAT,
    SQL_C_BIT,        SQL_C_DEFAULT,  SQL_C_NUMERIC,  SQL_C_TYPE_TIME,      SQL_C_TINYINT,
    SQL_C_UTINYINT,   SQL_C_STINYINT, SQL_C_USHORT,   SQL_C_ULONG,          SQL_C_UBIGINT,
    SQL_C_GUID,       SQL_C_DATE,     SQL_C_TIME,     SQL_C_TIMESTAMP,      SQL_C_INTERVAL_DAY,
    SQL_C_INTERVAL_HOUR_TO_SECOND, SQL_C_SHORT, SQL_C_LONG};
// Buffer lengths for reads in the convert alphabet, from no room at all up to 64 bytes, so both
// short and roomy buffers are exercised.
const long kConvertLengths[] = {0, 1, 2, 3, 5, 7, 16, 64};

// A kind and its relative chance in the convert alphabet only.
struct ConvertWeight {
  Kind kind;
  // The weights below add up to 82, so fetch and get_data each come with chance 14/82.
  int weight;
};
// As with kWeights, the order matters because generate_convert subtracts the weights in turn.
const ConvertWeight kConvertWeights[] = {
    {Kind::exec_conv, 8},   {Kind::fetch, 14},      {Kind::fetch_many, 4},   {Kind::fetch_scroll, 3},
    {Kind::ext_fetch, 2},   {Kind::get_data, 14},   {Kind::get_pieces, 12},  {Kind::bind_col, 9},
    {Kind::unbind_col, 1},  {Kind::free_stmt, 2},   {Kind::close_cursor, 1}, {Kind::array_size, 3},
    {Kind::rowset_size, 1}, {Kind::status_ptrs, 2}, {Kind::set_pos, 2},      {Kind::describe_col, 1},
    {Kind::bind_offset, 1}, {Kind::offset_value, 1}, {Kind::more_results, 1},
};

// Uniform over lo..hi with both ends included; a fresh distribution is built on each call, so only
// the engine carries state between draws.
long pick_in(std::mt19937_64& rng, long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); }

// Makes a convert sequence: it always starts with exec_conv on statement 0 so that reads have a
// result set, then adds weighted draws until it holds n ops. Each step draws the kind, s, a C type
// and a length before the kind's own draws, even when the kind uses neither, so the number of
// draws per kind stays fixed.
Sequence generate_convert(uint64_t seed, int n) {
  // The multiplier and offset fix the stream for a seed; changing either changes every convert
  // sequence.
  std::mt19937_64 rng(seed * 0xD6E8FEB86659FD93ull + 4242);
  auto pick = [&](long lo, long hi) { return pick_in(rng, lo, hi); };
  // A non-positive n asks for a random length of 15 to 60 ops, drawn from the same stream.
  if (n <= 0) n = static_cast<int>(pick(15, 60));
  int total = 0;
  for (const ConvertWeight& w : kConvertWeights) total += w.weight;
  const long nq = static_cast<long>(convert_queries().size());
  const long types = static_cast<long>(kConvertCTypes.size());
  const long lengths = static_cast<long>(sizeof kConvertLengths / sizeof kConvertLengths[0]);
  Sequence seq;
  // Fields are {kind, s, a, b, c}: the opener runs a random convert query on statement 0.
  seq.push_back({Kind::exec_conv, 0, pick(0, nq - 1), 0, 0});
  while (static_cast<int>(seq.size()) < n) {
    // r falls in 0..81; subtracting weights in order picks the kind whose band holds r, e.g. r =
    // 10 leaves 2 after exec_conv's 8, then fetch's 14 takes it below zero, so fetch. The fetch
    // default is never used because r is below the sum.
    long r = pick(0, total - 1);
    Kind kind = Kind::fetch;
    for (const ConvertWeight& w : kConvertWeights) {
      r -= w.weight;
      if (r < 0) {
        kind = w.kind;
        break;
      }
    }
    // Statement 1 with chance 2/10 (draws 8 and 9), statement 0 otherwise.
    Op op{kind, pick(0, 9) < 8 ? 0 : 1, 0, 0, 0};
    // Drawn on every step, whether or not the kind uses it.
    const long ctype = kConvertCTypes[static_cast<size_t>(pick(0, types - 1))];
    // kConvertLengths is indexed by a long here; the draw stays inside its eight entries.
    const long length = kConvertLengths[pick(0, lengths - 1)];
    switch (kind) {
      case Kind::exec_conv: op.a = pick(0, nq - 1); break;
      case Kind::fetch_many:
        // a is the number of fetches (2 to 30), b the column read after each (0 means none, as
        // to_c shows) and c its C type.
        op.a = pick(2, 30);
        op.b = pick(0, 6);
        op.c = ctype;
        break;
      case Kind::fetch_scroll:
      case Kind::ext_fetch:
        // An orientation plus an offset from -3 to 12, so negative and out-of-range positions are
        // reached.
        op.a = kOrientations[pick(0, 5)];
        op.b = pick(-3, 12);
        break;
      case Kind::get_data:
      case Kind::get_pieces:
        // Columns 1 to 6: six is the widest convert query, so narrower queries also see columns
        // past their end.
        op.a = pick(1, 6);
        op.b = ctype;
        op.c = length;
        break;
      case Kind::bind_col:
        op.a = pick(1, 6);
        // SQL_C_DEFAULT is replaced by SQL_C_CHAR for bound columns, as in generate.
        op.b = ctype == SQL_C_DEFAULT ? SQL_C_CHAR : ctype;
        op.c = length;
        break;
      case Kind::unbind_col: op.a = pick(1, 6); break;
      // Only SQL_CLOSE or SQL_UNBIND here, unlike generate, which also draws SQL_RESET_PARAMS.
      case Kind::free_stmt: op.a = pick(0, 1) ? SQL_CLOSE : SQL_UNBIND; break;
      case Kind::array_size:
      case Kind::rowset_size: {
        // 1 appears twice, so a size of 1 comes with chance 2/6.
        const long sizes[] = {1, 1, 2, 3, 7, 20};
        op.a = sizes[pick(0, 5)];
        break;
      }
      case Kind::status_ptrs:
      // a is 1 (set the pointers) with chance 2/3 and 0 (clear them) otherwise.
      case Kind::bind_offset: op.a = pick(0, 2) != 0; break;
      case Kind::offset_value: {
        const long offsets[] = {0, 8, 24, 64};
        // Values written to the bind offset variable that bind_offset points at.
        op.a = offsets[pick(0, 3)];
        break;
      }
      // Row number 0 to 3 for SQLSetPos's position.
      case Kind::set_pos: op.a = pick(0, 3); break;
      case Kind::describe_col: op.a = pick(1, 6); break;
      // Kinds like fetch, close_cursor and more_results keep a, b and c at 0.
      default: break;
    }
    seq.push_back(op);
  }
  return seq;
}

}  // namespace

// Queries for exec and the wide ExecDirectW op, indexed by op.a; generate's opening exec only
// picks 0 to 5, the SELECTs on dt. The later entries read a missing table, misspell a keyword,
// write to dtw and batch two SELECTs for more_results.
const std::vector<std::string>& queries() {
  static const std::vector<std::string> q = {
      "SELECT id, n, s, d, ts FROM dt ORDER BY id",
      "SELECT id, s, b FROM dt WHERE id >= 5 ORDER BY id",
      "SELECT s, id, ts FROM dt ORDER BY id",
      "SELECT id, n * 2, s || '!', id / 7.0 FROM dt WHERE id <= 300 ORDER BY id",
      "SELECT COUNT(*) FROM dt",
      "SELECT id, b, s FROM dt WHERE id <= 40 ORDER BY id",
      "SELECT * FROM nosuch",
      "SELEC 1",
      "UPDATE dtw SET v = v + 1 WHERE id = 1",
      "SELECT id FROM dt WHERE id <= 3; SELECT s, n FROM dt WHERE id <= 2",
      "SELECT id, d FROM dt WHERE id > 290 ORDER BY id",
      "SELECT id, s, n FROM dt WHERE id <= 10 ORDER BY id",
      "SELECT id, v FROM dtw ORDER BY id",
      "INSERT INTO dtw (id, v) VALUES (3, 30)",
  };
  // Built once on first call and shared by every caller.
  return q;
}

// Prepared queries for exec_param, with one, two, two and one markers; exec_desc always uses entry
// 0, and params_queries starts with these four.
const std::vector<std::string>& param_queries() {
  static const std::vector<std::string> q = {
      "SELECT id, s, ts FROM dt WHERE id >= ? ORDER BY id",
      "SELECT id, n, d FROM dt WHERE id BETWEEN ? AND ? ORDER BY id",
      "SELECT id, s FROM dt WHERE s = ? OR id = ?",
      "UPDATE dtw SET v = v + 1 WHERE id >= ?",
  };
  return q;
}

// The core and wide C types, the same table generate draws from.
const std::vector<long>& c_types() { return kCTypes; }

// Queries both targets accept, over dt: negative, large and fractional
// numbers, NULLs, empty and non-ASCII text, and text that reads as numbers,
// dates, times and GUIDs.
const std::vector<std::string>& convert_queries() {
  // Index i must match convert_query_cols()[i], and exec_conv ops store indices into this list, so
  // new queries go at the end.
  static const std::vector<std::string> q = {
      "SELECT id, n, s, d, ts, b FROM dt ORDER BY id",
      "SELECT id, n - 500, d * -1000.5, CASE WHEN id % 7 = 0 THEN NULL ELSE s END FROM dt ORDER BY id",
      "SELECT id, CAST(n AS BIGINT) * 10000000, d * 1000000, '' FROM dt WHERE id <= 60 ORDER BY id",
      "SELECT id, CAST(n AS VARCHAR(12)), CAST(d AS VARCHAR(24)), CAST(ts AS VARCHAR(30)) FROM dt ORDER BY id",
      "SELECT id, s || '\xc3\xa9\xe2\x82\xac', '\xc3\xbc' || CAST(id AS VARCHAR(8)) FROM dt WHERE id <= 80 ORDER BY id",
      "SELECT id, CASE WHEN id % 5 = 0 THEN '6F9619FF-8B86-D011-B42D-00C04FC964FF' ELSE '12:34:56' END, "
      "CASE WHEN id % 2 = 0 THEN '2024-03-04' ELSE ' -17 ' END, id % 2 FROM dt WHERE id <= 40 ORDER BY id",
      "SELECT id, -n, d - 150, ts FROM dt WHERE n < 0 OR n IS NULL ORDER BY id",
      "SELECT COUNT(*), SUM(n), AVG(d), MIN(ts), MAX(s) FROM dt",
  };
  return q;
}

const std::vector<int>& convert_query_cols() {
  // Column count of each convert query, in the same order: query 0 selects id, n, s, d, ts and b,
  // so 6; query 7 has five aggregates, so 5.
  static const std::vector<int> cols = {6, 4, 4, 4, 3, 4, 4, 5};
  return cols;
}

const std::vector<long>& convert_c_types() { return kConvertCTypes; }

// Any name other than the three listed, misspellings included, gives core.
Alphabet alphabet_of(const std::string& name) {
  if (name == "wide") return Alphabet::wide;
  if (name == "convert") return Alphabet::convert;
  if (name == "params") return Alphabet::params;
  return Alphabet::core;
}

// The inverse of alphabet_of: each alphabet's name maps back to it.
const char* alphabet_name(Alphabet alphabet) {
  if (alphabet == Alphabet::wide) return "wide";
  if (alphabet == Alphabet::convert) return "convert";
  if (alphabet == Alphabet::params) return "params";
  return "core";
}

// Names the fields in kDescFields; any other value gives "?".
const char* desc_field_name(long f) {
  switch (f) {
    case SQL_DESC_COUNT: return "SQL_DESC_COUNT";
    case SQL_DESC_TYPE: return "SQL_DESC_TYPE";
    case SQL_DESC_CONCISE_TYPE: return "SQL_DESC_CONCISE_TYPE";
    case SQL_DESC_OCTET_LENGTH: return "SQL_DESC_OCTET_LENGTH";
    case SQL_DESC_LENGTH: return "SQL_DESC_LENGTH";
    case SQL_DESC_PRECISION: return "SQL_DESC_PRECISION";
    case SQL_DESC_SCALE: return "SQL_DESC_SCALE";
    case SQL_DESC_NULLABLE: return "SQL_DESC_NULLABLE";
    case SQL_DESC_NAME: return "SQL_DESC_NAME";
    case SQL_DESC_ARRAY_SIZE: return "SQL_DESC_ARRAY_SIZE";
    case SQL_DESC_DATA_PTR: return "SQL_DESC_DATA_PTR";
    case SQL_DESC_ALLOC_TYPE: return "SQL_DESC_ALLOC_TYPE";
    case SQL_DESC_PARAMETER_TYPE: return "SQL_DESC_PARAMETER_TYPE";
    case SQL_DESC_UNNAMED: return "SQL_DESC_UNNAMED";
  }
  return "?";
}

// Names the fields in kOdbc2Fields; any other value gives "?".
const char* odbc2_field_name(long f) {
  switch (f) {
    case SQL_COLUMN_COUNT: return "SQL_COLUMN_COUNT";
    case SQL_COLUMN_TYPE: return "SQL_COLUMN_TYPE";
    case SQL_COLUMN_LENGTH: return "SQL_COLUMN_LENGTH";
    case SQL_COLUMN_PRECISION: return "SQL_COLUMN_PRECISION";
    case SQL_COLUMN_SCALE: return "SQL_COLUMN_SCALE";
    case SQL_COLUMN_DISPLAY_SIZE: return "SQL_COLUMN_DISPLAY_SIZE";
    case SQL_COLUMN_NAME: return "SQL_COLUMN_NAME";
    case SQL_COLUMN_NULLABLE: return "SQL_COLUMN_NULLABLE";
    case SQL_COLUMN_UNSIGNED: return "SQL_COLUMN_UNSIGNED";
    case SQL_COLUMN_MONEY: return "SQL_COLUMN_MONEY";
    case SQL_COLUMN_UPDATABLE: return "SQL_COLUMN_UPDATABLE";
    case SQL_COLUMN_AUTO_INCREMENT: return "SQL_COLUMN_AUTO_INCREMENT";
    case SQL_COLUMN_CASE_SENSITIVE: return "SQL_COLUMN_CASE_SENSITIVE";
    case SQL_COLUMN_SEARCHABLE: return "SQL_COLUMN_SEARCHABLE";
    case SQL_COLUMN_TYPE_NAME: return "SQL_COLUMN_TYPE_NAME";
    case SQL_COLUMN_TABLE_NAME: return "SQL_COLUMN_TABLE_NAME";
    case SQL_COLUMN_OWNER_NAME: return "SQL_COLUMN_OWNER_NAME";
    case SQL_COLUMN_QUALIFIER_NAME: return "SQL_COLUMN_QUALIFIER_NAME";
    case SQL_COLUMN_LABEL: return "SQL_COLUMN_LABEL";
  }
  return "?";
}

// Covers every type in kCTypes and kConvertCTypes, which to_c needs for get_data, bind_col,
// desc_bind and p_bind lines; other values give "?".
const char* c_type_name(long t) {
  switch (t) {
    case SQL_C_CHAR: return "SQL_C_CHAR";
    case SQL_C_WCHAR: return "SQL_C_WCHAR";
    case SQL_C_SLONG: return "SQL_C_SLONG";
    case SQL_C_SBIGINT: return "SQL_C_SBIGINT";
    case SQL_C_DOUBLE: return "SQL_C_DOUBLE";
    case SQL_C_TYPE_TIMESTAMP: return "SQL_C_TYPE_TIMESTAMP";
    case SQL_C_TYPE_DATE: return "SQL_C_TYPE_DATE";
    case SQL_C_BINARY: return "SQL_C_BINARY";
    case SQL_C_SSHORT: return "SQL_C_SSHORT";
    case SQL_C_FLOAT: return "SQL_C_FLOAT";
    case SQL_C_BIT: return "SQL_C_BIT";
    case SQL_C_DEFAULT: return "SQL_C_DEFAULT";
    case SQL_C_NUMERIC: return "SQL_C_NUMERIC";
    case SQL_C_TYPE_TIME: return "SQL_C_TYPE_TIME";
    case SQL_C_TINYINT: return "SQL_C_TINYINT";
    case SQL_C_UTINYINT: return "SQL_C_UTINYINT";
    case SQL_C_STINYINT: return "SQL_C_STINYINT";
    case SQL_C_SHORT: return "SQL_C_SHORT";
    case SQL_C_USHORT: return "SQL_C_USHORT";
    case SQL_C_LONG: return "SQL_C_LONG";
    case SQL_C_ULONG: return "SQL_C_ULONG";
    case SQL_C_UBIGINT: return "SQL_C_UBIGINT";
    case SQL_C_GUID: return "SQL_C_GUID";
    case SQL_C_DATE: return "SQL_C_DATE";
    case SQL_C_TIME: return "SQL_C_TIME";
    case SQL_C_TIMESTAMP: return "SQL_C_TIMESTAMP";
    case SQL_C_INTERVAL_DAY: return "SQL_C_INTERVAL_DAY";
    case SQL_C_INTERVAL_HOUR_TO_SECOND: return "SQL_C_INTERVAL_HOUR_TO_SECOND";
  }
  return "?";
}

// Names the six entries of kOrientations; any other value gives "?".
const char* orientation_name(long o) {
  switch (o) {
    case SQL_FETCH_NEXT: return "SQL_FETCH_NEXT";
    case SQL_FETCH_FIRST: return "SQL_FETCH_FIRST";
    case SQL_FETCH_PRIOR: return "SQL_FETCH_PRIOR";
    case SQL_FETCH_ABSOLUTE: return "SQL_FETCH_ABSOLUTE";
    case SQL_FETCH_RELATIVE: return "SQL_FETCH_RELATIVE";
    case SQL_FETCH_LAST: return "SQL_FETCH_LAST";
  }
  return "?";
}

// Names the fields in kFields for col_attribute lines; any other value gives "?".
const char* field_name(long f) {
  switch (f) {
    case SQL_DESC_COUNT: return "SQL_DESC_COUNT";
    case SQL_DESC_TYPE: return "SQL_DESC_TYPE";
    case SQL_DESC_CONCISE_TYPE: return "SQL_DESC_CONCISE_TYPE";
    case SQL_DESC_LENGTH: return "SQL_DESC_LENGTH";
    case SQL_DESC_OCTET_LENGTH: return "SQL_DESC_OCTET_LENGTH";
    case SQL_DESC_DISPLAY_SIZE: return "SQL_DESC_DISPLAY_SIZE";
    case SQL_DESC_NAME: return "SQL_DESC_NAME";
    case SQL_DESC_NULLABLE: return "SQL_DESC_NULLABLE";
    case SQL_DESC_UNSIGNED: return "SQL_DESC_UNSIGNED";
    case SQL_DESC_PRECISION: return "SQL_DESC_PRECISION";
    case SQL_DESC_SCALE: return "SQL_DESC_SCALE";
    case SQL_DESC_TYPE_NAME: return "SQL_DESC_TYPE_NAME";
    case SQL_DESC_FIXED_PREC_SCALE: return "SQL_DESC_FIXED_PREC_SCALE";
    case SQL_DESC_UPDATABLE: return "SQL_DESC_UPDATABLE";
    case SQL_DESC_AUTO_UNIQUE_VALUE: return "SQL_DESC_AUTO_UNIQUE_VALUE";
    case SQL_DESC_CASE_SENSITIVE: return "SQL_DESC_CASE_SENSITIVE";
    case SQL_DESC_SEARCHABLE: return "SQL_DESC_SEARCHABLE";
    case SQL_DESC_SCHEMA_NAME: return "SQL_DESC_SCHEMA_NAME";
    case SQL_DESC_CATALOG_NAME: return "SQL_DESC_CATALOG_NAME";
    case SQL_DESC_LABEL: return "SQL_DESC_LABEL";
    case SQL_DESC_BASE_COLUMN_NAME: return "SQL_DESC_BASE_COLUMN_NAME";
    case SQL_DESC_TABLE_NAME: return "SQL_DESC_TABLE_NAME";
    case SQL_DESC_LITERAL_PREFIX: return "SQL_DESC_LITERAL_PREFIX";
    case SQL_DESC_LOCAL_TYPE_NAME: return "SQL_DESC_LOCAL_TYPE_NAME";
    case SQL_DESC_NUM_PREC_RADIX: return "SQL_DESC_NUM_PREC_RADIX";
    case SQL_DESC_UNNAMED: return "SQL_DESC_UNNAMED";
  }
  return "?";
}

// Names the fields in kDiagFields; any other value gives "?".
const char* diag_field_name(long f) {
  switch (f) {
    case SQL_DIAG_NUMBER: return "SQL_DIAG_NUMBER";
    case SQL_DIAG_ROW_COUNT: return "SQL_DIAG_ROW_COUNT";
    case SQL_DIAG_ROW_NUMBER: return "SQL_DIAG_ROW_NUMBER";
    case SQL_DIAG_COLUMN_NUMBER: return "SQL_DIAG_COLUMN_NUMBER";
    case SQL_DIAG_SQLSTATE: return "SQL_DIAG_SQLSTATE";
    case SQL_DIAG_NATIVE: return "SQL_DIAG_NATIVE";
    case SQL_DIAG_MESSAGE_TEXT: return "SQL_DIAG_MESSAGE_TEXT";
  }
  return "?";
}

// ---- The parameters alphabet ----

const std::vector<std::string>& params_queries() {
  // Built once: the four param_queries keep indices 0 to 3 and eight more follow as 4 to 11, the
  // last with no marker. params_query_markers and params_query_cols must follow this order.
  static const std::vector<std::string> q = [] {
    std::vector<std::string> v = param_queries();
    for (const char* t : {"INSERT INTO dtw (id, v) VALUES (?, ?)", "UPDATE dtw SET v = ? WHERE id = ?",
                          "SELECT id, s FROM dt WHERE s = ? ORDER BY id", "SELECT COUNT(*) FROM dt WHERE id <= ?",
                          "DELETE FROM dtw WHERE id = ?", "SELECT id, v FROM dtw WHERE v > ? ORDER BY id",
                          "SELECT id, n FROM dt WHERE b = ? ORDER BY id", "SELECT id FROM dt WHERE id = 7"})
      v.emplace_back(t);
    return v;
  }();
  return q;
}

// Markers in each params query by index: 1 for "WHERE id >= ?", 2 for "BETWEEN ? AND ?" and for
// the INSERT; an index outside the table gives 0.
int params_query_markers(long query) {
  static const int n[] = {1, 2, 2, 1, 2, 2, 1, 1, 1, 1, 1, 0};
  return query >= 0 && query < static_cast<long>(sizeof n / sizeof n[0]) ? n[query] : 0;
}

// Result columns of each params query: 3 for query 0 (id, s, ts), 0 for the UPDATE, INSERT and
// DELETE, 1 for COUNT(*); an out-of-range index gives 0.
int params_query_cols(long query) {
  static const int n[] = {3, 3, 2, 0, 0, 0, 2, 1, 0, 2, 2, 1};
  return query >= 0 && query < static_cast<long>(sizeof n / sizeof n[0]) ? n[query] : 0;
}

const std::vector<ParamBinding>& param_bindings() {
  // p_bind's b indexes this list, and to_c reads each entry's C type, SQL type, column size,
  // digits and buffer length; params_step's bind draws entries 0 or 1 half the time.
  static const std::vector<ParamBinding> b = {
      {SQL_C_SLONG, SQL_INTEGER, 0, 0, 4},         {SQL_C_CHAR, SQL_VARCHAR, 60, 0, 64},
      {SQL_C_CHAR, SQL_INTEGER, 0, 0, 16},         {SQL_C_SBIGINT, SQL_BIGINT, 0, 0, 8},
      {SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, 8},        {SQL_C_BINARY, SQL_VARBINARY, 16, 0, 16},
      {SQL_C_WCHAR, SQL_WVARCHAR, 60, 0, 128},     {SQL_C_CHAR, SQL_LONGVARCHAR, 1000, 0, 64},
      {SQL_C_SSHORT, SQL_SMALLINT, 0, 0, 2},       {SQL_C_CHAR, SQL_VARCHAR, 4, 0, 5},
      {SQL_C_BINARY, SQL_LONGVARBINARY, 100, 0, 32}, {SQL_C_DEFAULT, SQL_INTEGER, 0, 0, 4},
  };
  return b;
}

// Covers the SQL types in param_bindings; any other value gives "?".
const char* sql_type_name(long t) {
  switch (t) {
    case SQL_INTEGER: return "SQL_INTEGER";
    case SQL_VARCHAR: return "SQL_VARCHAR";
    case SQL_BIGINT: return "SQL_BIGINT";
    case SQL_DOUBLE: return "SQL_DOUBLE";
    case SQL_VARBINARY: return "SQL_VARBINARY";
    case SQL_WVARCHAR: return "SQL_WVARCHAR";
    case SQL_LONGVARCHAR: return "SQL_LONGVARCHAR";
    case SQL_SMALLINT: return "SQL_SMALLINT";
    case SQL_LONGVARBINARY: return "SQL_LONGVARBINARY";
  }
  return "?";
}

// How the application's indicator says the value comes: its length, SQL_NTS,
// SQL_NULL_DATA, SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(length),
// SQL_LEN_DATA_AT_EXEC(0), or no indicator at all.
const char* param_indicator_name(long kind) {
  // Indexed by the indicator kind 0 to 6 that p_bind keeps in c / 1000; anything else gives "?".
  static const char* const n[] = {"length", "SQL_NTS", "SQL_NULL_DATA", "SQL_DATA_AT_EXEC",
                                  "SQL_LEN_DATA_AT_EXEC(len)", "SQL_LEN_DATA_AT_EXEC(0)", "no indicator"};
  return kind >= 0 && kind <= 6 ? n[kind] : "?";
}

namespace {

// Indexed by p_exec_dae's b; to_c clamps any value outside 0 to 5 to the first entry.
const char* const kDaeEndings[] = {"to the end", "one piece too many", "SQLCancel after the first parameter",
                                   "SQLFreeStmt(SQL_CLOSE) after the first parameter", "left after the first piece",
                                   "SQLFreeStmt(SQL_RESET_PARAMS) after the first parameter"};

// One op of the parameters alphabet: an episode (prepare, bindings, perhaps
// a parameter array, an execution) or a call on whatever the statement holds.
void params_step(std::mt19937_64& rng, Sequence& seq) {
  // The same uniform draw as pick_in, on the stream the caller passes.
  auto pick = [&](long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); };
  // Statement 1 with chance 2/10; every op of this step uses the same statement.
  const int s = pick(0, 9) < 8 ? 0 : 1;
  const long nbind = static_cast<long>(param_bindings().size());
  // Pushes one p_bind whose c packs the indicator kind and a value as kind * 1000 + value, e.g.
  // kind 4 and value 17 give 4017; to_c splits them with / 1000 and % 1000. Kind 0 (a length)
  // comes with chance 3/9, each other kind 1/9.
  auto bind = [&](long param) {
    const long kinds[] = {0, 0, 0, 1, 2, 3, 4, 5, 6};
    long kind = kinds[pick(0, 8)];
    // Half the time binding 0 or 1, otherwise any of the entries.
    const long binding = pick(0, 9) < 5 ? pick(0, 1) : pick(0, nbind - 1);
    // psqlODBC reads past its own buffers for a value of SQL_C_DEFAULT put at
    // execution and for binary values without an indicator: not asked.
    const ParamBinding& b = param_bindings().at(binding);
    // Those cases fall back to kind 0, a plain length.
    if ((b.c_type == SQL_C_DEFAULT && kind >= 3 && kind <= 5) || (b.c_type == SQL_C_BINARY && kind == 6)) kind = 0;
    seq.push_back({Kind::p_bind, s, param, binding, kind * 1000 + pick(0, 310)});
  };
  // a is the set size, b (chance 3/4) sets the status and processed pointers, c (chance 1/4) asks
  // for row-wise binding.
  auto paramset = [&] {
    const long sizes[] = {1, 2, 3, 5};
    seq.push_back({Kind::p_paramset, s, sizes[pick(0, 3)], pick(0, 3) != 0, pick(0, 3) == 0});
  };
  // a is bytes per piece (0 to 40) and b the ending from kDaeEndings, chosen among 1..5 with
  // chance 1/3, else 0, which runs to the end.
  auto dae = [&] {
    const long pieces[] = {0, 1, 3, 7, 40};
    seq.push_back({Kind::p_exec_dae, s, pieces[pick(0, 4)], pick(0, 2) == 0 ? pick(1, 5) : 0, 0});
  };
  // r picks a band: below 28 a whole episode, then single calls, e.g. r = 30 gives p_execute and r
  // = 70 gives fetch.
  const long r = pick(0, 99);
  if (r < 28) {
    const long q = pick(0, static_cast<long>(params_queries().size()) - 1);
    // With chance 2/3 the cursor is closed before preparing.
    if (pick(0, 2) != 0) seq.push_back({Kind::free_stmt, s, SQL_CLOSE, 0, 0});
    seq.push_back({Kind::p_prepare, s, q, 0, 0});
    if (pick(0, 3) == 0) paramset();
    const int markers = params_query_markers(q);
    // Each marker is bound with chance 14/15, so an execution sometimes lacks a binding.
    for (long p = 1; p <= markers; ++p)
      if (pick(0, 14) != 0) bind(p);
    // With chance 1/15 a binding one past the last marker is added.
    if (pick(0, 14) == 0) bind(markers + 1);
    if (pick(0, 4) == 0) seq.push_back({Kind::p_num_params, s, 0, 0, 0});
    // Parameter 1 or 2, which may be past the query's markers.
    if (pick(0, 4) == 0) seq.push_back({Kind::p_describe_param, s, pick(1, 2), 0, 0});
    // With chance 1/3 the execution goes through data at execution, otherwise a plain SQLExecute.
    if (pick(0, 2) == 0) dae();
    else seq.push_back({Kind::p_execute, s, 0, 0, 0});
    return;
  }
  // push_back returns void, so these returns push one op and end the step.
  if (r < 33) return seq.push_back({Kind::p_execute, s, 0, 0, 0});
  if (r < 37) return dae();
  if (r < 41) return seq.push_back({Kind::p_param_data, s, 0, 0, 0});
  if (r < 45) {
    const long pieces[] = {0, 1, 2, 5, 30};
    // a is the piece size; b is 1 to 3 with chance 1/6, naming the special piece that to_c prints
    // (SQL_NULL_DATA, SQL_NTS, 0 bytes), else 0, the next piece.
    return seq.push_back({Kind::p_put_data, s, pieces[pick(0, 4)], pick(0, 5) == 0 ? pick(1, 3) : 0, 0});
  }
  if (r < 48) return seq.push_back({Kind::p_num_params, s, 0, 0, 0});
  // With chance 1/10 parameter numbers 0 to 4, reaching 0 and numbers past the markers.
  if (r < 52) return seq.push_back({Kind::p_describe_param, s, pick(0, 9) == 0 ? pick(0, 4) : pick(1, 2), 0, 0});
  if (r < 55) return paramset();
  // Rebinds one of the first three parameters outside an episode.
  if (r < 58) return bind(pick(1, 3));
  if (r < 62) return seq.push_back({Kind::p_more_results, s, 0, 0, 0});
  if (r < 72) return seq.push_back({Kind::fetch, s, 0, 0, 0});
  // Columns 0 to 2 after each fetch, always read as SQL_C_CHAR.
  if (r < 75) return seq.push_back({Kind::fetch_many, s, pick(2, 12), pick(0, 2), SQL_C_CHAR});
  if (r < 81) {
    const long types[] = {SQL_C_CHAR, SQL_C_SLONG, SQL_C_WCHAR, SQL_C_BINARY};
    // Columns 1 to 3 with a 1 to 9 byte buffer one time in three, else 64 bytes.
    return seq.push_back({Kind::get_data, s, pick(1, 3), types[pick(0, 3)], pick(0, 2) == 0 ? pick(1, 9) : 64});
  }
  if (r < 85) return seq.push_back({Kind::row_count, s, 0, 0, 0});
  if (r < 89) {
    const long rec = pick(0, 1);
    // Record 0 asks for a header field, record 1 for a record field, as in generate.
    return seq.push_back({Kind::diag_field, s, rec, kDiagFields[rec == 0 ? pick(0, 1) : pick(2, 6)], 0});
  }
  if (r < 93) {
    // SQL_RESET_PARAMS is listed twice, so it comes with chance 1/2.
    const long opts[] = {SQL_CLOSE, SQL_RESET_PARAMS, SQL_RESET_PARAMS, SQL_UNBIND};
    return seq.push_back({Kind::free_stmt, s, opts[pick(0, 3)], 0, 0});
  }
  if (r < 96) return seq.push_back({Kind::cancel, s, 0, 0, 0});
  if (r < 98) return seq.push_back({Kind::num_cols, s, 0, 0, 0});
  // r of 98 or 99 leaves close_cursor.
  seq.push_back({Kind::close_cursor, s, 0, 0, 0});
}

// The parameters alphabet's sequences come from a stream of their own:
// the other alphabets' draws stay what they were.
Sequence generate_params(uint64_t seed, int n) {
  // Seeded as generate_convert's engine is; a non-positive n draws a length of 15 to 60.
  std::mt19937_64 rng(seed * 0xD6E8FEB86659FD93ull + 4242);
  if (n <= 0) n = std::uniform_int_distribution<int>(15, 60)(rng);
  // A step can push several ops, so the sequence may end longer than n.
  Sequence seq;
  while (static_cast<int>(seq.size()) < n) params_step(rng, seq);
  return seq;
}

}  // namespace

// Dispatches convert and params to their own generators; core and wide draw here, weighted by
// kWeights' core or wide column.
Sequence generate(uint64_t seed, Alphabet alphabet, int n) {
  if (alphabet == Alphabet::convert) return generate_convert(seed, n);
  if (alphabet == Alphabet::params) return generate_params(seed, n);
  // Core and wide share this seed formula, so both see the same draws until their weight tables
  // diverge.
  std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 12345);
  auto pick = [&](long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); };
  if (n <= 0) n = static_cast<int>(pick(15, 60));
  int total = 0;
  // 103 for core and 127 for wide.
  for (const Weight& w : kWeights) total += alphabet == Alphabet::core ? w.core : w.wide;
  Sequence seq;
  // Frees of a statement's explicit descriptor come from a stream of their
  // own, after a step that used it, and are not counted in n: the other
  // steps of a seed stay what they were (on SQLite, which has no
  // descriptors, the sequence runs as before).
  std::mt19937_64 frees(seed * 0xC2B2AE3D27D4EB4Full + 777);
  // Per statement: whether a step has put its explicit descriptor to use since it was last freed.
  bool used[2] = {false, false};
  // Counts the free_desc ops pushed, which the loop subtracts so they do not count towards n.
  int inserted = 0;
  // Some wide sequences are made by a wide or an ODBC 2 application.
  if (alphabet == Alphabet::wide && pick(0, 9) < 3) seq.push_back({Kind::app, 0, pick(1, 2), 0, 0});
  // Most sequences start with a query, so that reading has something to read.
  if (pick(0, 9) < 8) seq.push_back({Kind::exec, 0, pick(0, 5), 0, 0});
  // The opening ops count towards n, while inserted frees do not.
  while (static_cast<int>(seq.size()) - inserted < n) {
    // After a use, each step frees a descriptor with chance 1/12, drawn from the frees stream so
    // the main draws stay aligned.
    if (alphabet == Alphabet::wide && (used[0] || used[1]) &&
        std::uniform_int_distribution<int>(0, 11)(frees) == 0) {
      // With both in use a fair draw chooses; otherwise the one in use.
      const int on = used[0] && used[1] ? std::uniform_int_distribution<int>(0, 1)(frees) : used[0] ? 0 : 1;
      seq.push_back({Kind::free_desc, on, 0, 0, 0});
      used[on] = false;
      ++inserted;
    }
    // Same banded choice as the convert generator, over this alphabet's column of weights.
    long r = pick(0, total - 1);
    Kind kind = Kind::fetch;
    for (const Weight& w : kWeights) {
      r -= alphabet == Alphabet::core ? w.core : w.wide;
      if (r < 0) {
        kind = w.kind;
        break;
      }
    }
    // Statement 1 with chance 2/10.
    Op op{kind, pick(0, 9) < 8 ? 0 : 1, 0, 0, 0};
    // Drawn on every step, used or not.
    const long ctype = kCTypes[pick(0, static_cast<long>(kCTypes.size()) - 1)];
    switch (kind) {
      case Kind::exec: op.a = pick(0, static_cast<long>(queries().size()) - 1); break;
      case Kind::exec_param:
        op.a = pick(0, static_cast<long>(param_queries().size()) - 1);
        // Parameter values 0 to 310, a little past dt's 300 rows.
        op.b = pick(0, 310);
        op.c = pick(0, 310);
        break;
      case Kind::fetch_many:
        // One time in four 100 to 450 fetches, enough to run past the end of dt's rows; otherwise
        // 2 to 40.
        op.a = pick(0, 3) == 0 ? pick(100, 450) : pick(2, 40);
        // Column read after each fetch, 0 for none.
        op.b = pick(0, 4);
        op.c = ctype;
        break;
      case Kind::fetch_scroll:
      case Kind::ext_fetch:
        op.a = kOrientations[pick(0, 5)];
        // Offset -3 to 12 for the relative and absolute orientations.
        op.b = pick(-3, 12);
        break;
      case Kind::get_data:
        // One time in ten columns 0 to 6, reaching column 0 and columns past the result; otherwise
        // 1 to 4.
        op.a = pick(0, 9) == 0 ? pick(0, 6) : pick(1, 4);
        op.b = ctype;
        // One time in three a 1 to 9 byte buffer, forcing truncation of longer values; else 64.
        op.c = pick(0, 2) == 0 ? pick(1, 9) : 64;
        break;
      case Kind::bind_col:
        op.a = pick(1, 5);
        // A bound buffer's stride is the C type's size: SQL_C_DEFAULT would
        // leave it to the column's type.
        op.b = ctype == SQL_C_DEFAULT ? SQL_C_CHAR : ctype;
        // One time in four a 2 to 12 byte buffer; else 48.
        op.c = pick(0, 3) == 0 ? pick(2, 12) : 48;
        break;
      case Kind::unbind_col: op.a = pick(1, 5); break;
      case Kind::free_stmt: {
        const long opts[] = {SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS};
        op.a = opts[pick(0, 2)];
        break;
      }
      case Kind::array_size:
      case Kind::rowset_size: {
        // Adds 64 to the convert sizes; 1 again comes with chance 2/7.
        const long sizes[] = {1, 1, 2, 3, 7, 20, 64};
        op.a = sizes[pick(0, 6)];
        break;
      }
      case Kind::bind_offset: op.a = pick(0, 2) != 0; break;
      case Kind::offset_value: {
        const long offsets[] = {0, 8, 24, 64};
        op.a = offsets[pick(0, 3)];
        break;
      }
      case Kind::status_ptrs: op.a = pick(0, 2) != 0; break;
      case Kind::set_pos: op.a = pick(0, 3); break;
      // Column 0 to 5, including column 0.
      case Kind::describe_col: op.a = pick(0, 5); break;
      case Kind::col_attribute:
        // Column choice as for get_data, with a field from kFields.
        op.a = pick(0, 9) == 0 ? pick(0, 6) : pick(1, 4);
        op.b = kFields[pick(0, static_cast<long>(std::size(kFields)) - 1)];
        break;
      case Kind::diag_field:
        op.a = pick(0, 1);
        op.b = kDiagFields[op.a == 0 ? pick(0, 1) : pick(2, 6)];
        break;
      case Kind::cursor_type: op.a = pick(0, 1) ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY; break;
      // Index into the three patterns to_c prints for SQLTables.
      case Kind::tables: op.a = pick(0, 2); break;
      case Kind::columns: op.a = pick(0, 1); break;
      case Kind::autocommit: op.a = pick(0, 1); break;
      case Kind::end_tran: op.a = pick(0, 1) ? SQL_COMMIT : SQL_ROLLBACK; break;
      case Kind::desc_get:
        // a picks the descriptor (0 ard, 1 ird, 2 apd, 3 ipd, 4 the explicit one), b the record (0
        // to 6 one time in ten, else 1 to 3), c the field.
        op.a = pick(0, 4);
        op.b = pick(0, 9) == 0 ? pick(0, 6) : pick(1, 3);
        op.c = kDescFields[pick(0, static_cast<long>(sizeof kDescFields / sizeof kDescFields[0]) - 1)];
        break;
      case Kind::desc_bind:
        op.a = pick(1, 5);
        op.b = ctype == SQL_C_DEFAULT ? SQL_C_CHAR : ctype;
        // c chooses whether SQL_DESC_DATA_PTR is set before (1) or after (0) the other fields.
        op.c = pick(0, 1);
        break;
      // a is 1 (install the explicit descriptor) with chance 2/3, 0 (restore the implicit one)
      // otherwise.
      case Kind::explicit_ard: op.a = pick(0, 2) != 0; break;
      // a is 1 (copy from the ird) with chance 1/3, 0 (from the ard) otherwise.
      case Kind::copy_desc: op.a = pick(0, 2) == 0; break;
      // The value bound through the descriptors to param_queries()[0]'s marker.
      case Kind::exec_desc: op.a = pick(0, 310); break;
      case Kind::wide:
        // a picks the wide call; b is a query index for 0, a diagnostic record 1 or 2 for 3, else
        // a column 0 to 5, which calls 4 and 5 ignore.
        op.a = pick(0, 5);
        op.b = op.a == 0 ? pick(0, static_cast<long>(queries().size()) - 1) : op.a == 3 ? pick(1, 2) : pick(0, 5);
        break;
      case Kind::odbc2:
        op.a = pick(0, 5);
        // a picks the ODBC 2 call; b is a column (0 to 4, or 5 to 8 one time in ten) for 0, a
        // rowset size 1 to 3 for 1, else 0 or 1, which picks commit or rollback for 4.
        op.b = op.a == 0 ? pick(0, 9) == 0 ? pick(5, 8) : pick(0, 4) : op.a == 1 ? pick(1, 3) : pick(0, 1);
        op.c = kOdbc2Fields[pick(0, static_cast<long>(std::size(kOdbc2Fields)) - 1)];
        break;
      // Index into to_c's six catalog calls.
      case Kind::catalog: op.a = pick(0, 5); break;
      default: break;
    }
    // Steps that install, copy into or read the explicit descriptor mark it used, so a free_desc
    // comes only after such a step on that statement.
    if ((kind == Kind::explicit_ard && op.a) || kind == Kind::copy_desc || (kind == Kind::desc_get && op.a == 4))
      used[op.s] = true;
    seq.push_back(op);
  }
  return seq;
}

// Writes "name s a b c", e.g. a fetch on statement 1 becomes "fetch 1 0 0 0"; from_line reads it
// back.
std::string to_line(const Op& op) {
  std::ostringstream o;
  o << kNames[static_cast<int>(op.kind)] << " " << op.s << " " << op.a << " " << op.b << " " << op.c;
  return o.str();
}

// Text from '#' onward is dropped as a remark. Returns false for a blank line, an unknown name,
// fewer than four numbers or s other than 0 or 1; anything after c is ignored, and op.kind is set
// before the numbers are read.
bool from_line(const std::string& line, Op& op) {
  std::istringstream in(line.substr(0, line.find('#')));
  std::string name;
  if (!(in >> name)) return false;
  for (int k = 0; k < static_cast<int>(Kind::count_); ++k) {
    if (name == kNames[k]) {
      op.kind = static_cast<Kind>(k);
      return static_cast<bool>(in >> op.s >> op.a >> op.b >> op.c) && (op.s == 0 || op.s == 1);
    }
  }
  return false;
}

// Renders an op as readable C-like calls on handle s0 or s1, for reading transcripts, not for
// compiling. Query indices go through at(), which throws std::out_of_range on a bad index; app,
// catalog, p_exec_dae and p_put_data fall back to their first entry instead.
std::string to_c(const Op& op) {
  std::ostringstream o;
  const std::string h = "s" + std::to_string(op.s);
  switch (op.kind) {
    case Kind::exec: o << "SQLExecDirect(" << h << ", \"" << queries().at(op.a) << "\", SQL_NTS);"; break;
    case Kind::exec_param:
      o << "SQLPrepare(" << h << ", \"" << param_queries().at(op.a) << "\", SQL_NTS); "
        << "SQLBindParameter(" << h << ", 1.., SQL_C_SLONG/SQL_C_CHAR, " << op.b << ", " << op.c << "); "
        << "SQLExecute(" << h << ");";
      break;
    case Kind::fetch: o << "SQLFetch(" << h << ");"; break;
    case Kind::fetch_many:
      // fetch_many shows as a repeated fetch, with SQLGetData only when b names a column.
      o << op.a << " x { SQLFetch(" << h << ");";
      if (op.b > 0) o << " SQLGetData(" << h << ", " << op.b << ", " << c_type_name(op.c) << ", buf, 64, &ind);";
      o << " }";
      break;
    case Kind::fetch_scroll:
      o << "SQLFetchScroll(" << h << ", " << orientation_name(op.a) << ", " << op.b << ");";
      break;
    case Kind::ext_fetch:
      o << "SQLExtendedFetch(" << h << ", " << orientation_name(op.a) << ", " << op.b << ", &crow, status);";
      break;
    case Kind::get_data:
      o << "SQLGetData(" << h << ", " << op.a << ", " << c_type_name(op.b) << ", buf, " << op.c << ", &ind);";
      break;
    case Kind::bind_col:
      o << "SQLBindCol(" << h << ", " << op.a << ", " << c_type_name(op.b) << ", col" << op.a << ", " << op.c
        << ", ind" << op.a << ");";
      break;
    case Kind::unbind_col: o << "SQLBindCol(" << h << ", " << op.a << ", SQL_C_CHAR, NULL, 0, NULL);"; break;
    case Kind::free_stmt:
      o << "SQLFreeStmt(" << h << ", "
        << (op.a == SQL_CLOSE ? "SQL_CLOSE" : op.a == SQL_UNBIND ? "SQL_UNBIND" : "SQL_RESET_PARAMS") << ");";
      break;
    case Kind::close_cursor: o << "SQLCloseCursor(" << h << ");"; break;
    case Kind::array_size: o << "SQLSetStmtAttr(" << h << ", SQL_ATTR_ROW_ARRAY_SIZE, " << op.a << ", 0);"; break;
    case Kind::rowset_size: o << "SQLSetStmtAttr(" << h << ", SQL_ROWSET_SIZE, " << op.a << ", 0);"; break;
    case Kind::bind_offset:
      o << "SQLSetStmtAttr(" << h << ", SQL_ATTR_ROW_BIND_OFFSET_PTR, " << (op.a ? "&off" : "NULL") << ", 0);";
      break;
    // Writes the variable bind_offset installs as the row bind offset.
    case Kind::offset_value: o << "off = " << op.a << ";"; break;
    case Kind::status_ptrs:
      if (op.a)
        o << "SQLSetStmtAttr(" << h << ", SQL_ATTR_ROW_STATUS_PTR, status, 0); SQLSetStmtAttr(" << h
          << ", SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);";
      else
        o << "SQLSetStmtAttr(" << h << ", SQL_ATTR_ROW_STATUS_PTR, NULL, 0); SQLSetStmtAttr(" << h
          << ", SQL_ATTR_ROWS_FETCHED_PTR, NULL, 0);";
      break;
    case Kind::set_pos: o << "SQLSetPos(" << h << ", " << op.a << ", SQL_POSITION, SQL_LOCK_NO_CHANGE);"; break;
    case Kind::more_results: o << "SQLMoreResults(" << h << ");"; break;
    case Kind::num_cols: o << "SQLNumResultCols(" << h << ", &cols);"; break;
    case Kind::describe_col: o << "SQLDescribeCol(" << h << ", " << op.a << ", name, 64, &len, &type, &size, &digits, &nullable);"; break;
    case Kind::col_attribute:
      o << "SQLColAttribute(" << h << ", " << op.a << ", " << field_name(op.b) << ", text, 64, &len, &num);";
      break;
    case Kind::row_count: o << "SQLRowCount(" << h << ", &count);"; break;
    case Kind::diag_field:
      o << "SQLGetDiagField(SQL_HANDLE_STMT, " << h << ", " << op.a << ", " << diag_field_name(op.b) << ", buf, 256, &len);";
      break;
    case Kind::row_number: o << "SQLGetStmtAttr(" << h << ", SQL_ATTR_ROW_NUMBER, &row, 0, NULL);"; break;
    case Kind::cursor_type:
      o << "SQLSetStmtAttr(" << h << ", SQL_ATTR_CURSOR_TYPE, "
        << (op.a == SQL_CURSOR_STATIC ? "SQL_CURSOR_STATIC" : "SQL_CURSOR_FORWARD_ONLY") << ", 0);";
      break;
    case Kind::tables: {
      const char* const pat[] = {"NULL, 0, NULL, 0, \"dt%\", SQL_NTS, NULL, 0", "NULL, 0, NULL, 0, \"%\", SQL_NTS, \"TABLE\", SQL_NTS",
                                 "\"\", 0, \"\", 0, \"%\", SQL_NTS, NULL, 0"};
      // op.a chooses one of the three argument patterns.
      o << "SQLTables(" << h << ", " << pat[op.a] << ");";
      break;
    }
    case Kind::columns: o << "SQLColumns(" << h << ", NULL, 0, NULL, 0, \"" << (op.a ? "dtw" : "dt") << "\", SQL_NTS, NULL, 0);"; break;
    case Kind::cancel: o << "SQLCancel(" << h << ");"; break;
    case Kind::autocommit:
      o << "SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, " << (op.a ? "SQL_AUTOCOMMIT_ON" : "SQL_AUTOCOMMIT_OFF") << ", 0);";
      break;
    case Kind::end_tran: o << "SQLEndTran(SQL_HANDLE_DBC, dbc, " << (op.a == SQL_COMMIT ? "SQL_COMMIT" : "SQL_ROLLBACK") << ");"; break;
    case Kind::app: {
      const char* const apps[] = {"ODBC 3 application", "ODBC 3 application, SQLDriverConnectW",
                                  "ODBC 2 application (SQL_OV_ODBC2)"};
      o << "/* " << apps[op.a < 0 || op.a > 2 ? 0 : op.a] << " */";
      break;
    }
    case Kind::desc_get: {
      const char* const descs[] = {"ard", "ird", "apd", "ipd", "explicit_desc"};
      // Reads a field of the descriptor named by a, at record b.
      o << "SQLGetDescField(" << h << "." << descs[op.a] << ", " << op.b << ", " << desc_field_name(op.c)
        << ", buf, 64, &len);";
      break;
    }
    case Kind::desc_bind: {
      const std::string r = "SQLSetDescField(" + h + ".ard, " + std::to_string(op.a) + ", ";
      const std::string data = r + "SQL_DESC_DATA_PTR, col" + std::to_string(op.a) + ", 0); ";
      if (op.c) o << data;
      o << r << "SQL_DESC_CONCISE_TYPE, " << c_type_name(op.b) << ", 0); " << r << "SQL_DESC_OCTET_LENGTH, 48, 0); "
        << r << "SQL_DESC_INDICATOR_PTR, ind" << op.a << ", 0); " << r << "SQL_DESC_OCTET_LENGTH_PTR, ind" << op.a
        << ", 0);";
      if (!op.c) o << " " << data;
      break;
    }
    case Kind::explicit_ard:
      o << "SQLSetStmtAttr(" << h << ", SQL_ATTR_APP_ROW_DESC, " << (op.a ? "explicit_desc" : "SQL_NULL_HANDLE")
        << ", 0);";
      break;
    case Kind::copy_desc: o << "SQLCopyDesc(" << h << (op.a ? ".ird" : ".ard") << ", explicit_desc);"; break;
    case Kind::free_desc: o << "SQLFreeHandle(SQL_HANDLE_DESC, explicit_desc);"; break;
    case Kind::exec_desc:
      o << "SQLPrepare(" << h << ", \"" << param_queries().at(0) << "\", SQL_NTS); p1 = " << op.a
        << "; apd/ipd record 1: SQL_DESC_CONCISE_TYPE SQL_C_SLONG, SQL_DESC_DATA_PTR &p1, SQL_DESC_INDICATOR_PTR "
           "&p1ind; SQL_DESC_CONCISE_TYPE SQL_INTEGER, SQL_DESC_PARAMETER_TYPE SQL_PARAM_INPUT; SQLExecute("
        << h << ");";
      break;
    case Kind::wide:
      switch (op.a) {
        case 0: o << "SQLExecDirectW(" << h << ", L\"" << queries().at(op.b) << "\", SQL_NTS);"; break;
        case 1: o << "SQLDescribeColW(" << h << ", " << op.b << ", wname, 64, &len, &type, &size, &digits, &nullable);"; break;
        case 2: o << "SQLColAttributeW(" << h << ", " << op.b << ", SQL_DESC_NAME, wtext, 128, &len, &num);"; break;
        case 3: o << "SQLGetDiagRecW(SQL_HANDLE_STMT, " << h << ", " << op.b << ", wstate, &native, wmsg, 512, &len);"; break;
        case 4: o << "SQLTablesW(" << h << ", NULL, 0, NULL, 0, L\"dt%\", SQL_NTS, NULL, 0);"; break;
        default: o << "SQLColumnsW(" << h << ", NULL, 0, NULL, 0, L\"dt\", SQL_NTS, NULL, 0);"; break;
      }
      break;
    case Kind::odbc2:
      switch (op.a) {
        case 0:
          o << "SQLColAttributes(" << h << ", " << op.b << ", " << odbc2_field_name(op.c) << ", text, 64, &len, &num);";
          break;
        case 1: o << "SQLSetStmtOption(" << h << ", SQL_ROWSET_SIZE, " << op.b << ");"; break;
        case 2: o << "SQLGetStmtOption(" << h << ", SQL_ROW_NUMBER, &row);"; break;
        case 3: o << "SQLError(env, dbc, " << h << ", state, &native, msg, 512, &len);"; break;
        case 4: o << "SQLTransact(env, dbc, " << (op.b ? "SQL_ROLLBACK" : "SQL_COMMIT") << ");"; break;
        default: o << "SQLBindCol(" << h << ", 0, SQL_C_SLONG, col0, 4, ind0);"; break;
      }
      break;
    case Kind::catalog: {
      const char* const calls[] = {
          "SQLProcedures(%s, NULL, 0, NULL, 0, \"%%\", SQL_NTS);",
          "SQLGetTypeInfo(%s, SQL_ALL_TYPES);",
          "SQLPrimaryKeys(%s, NULL, 0, NULL, 0, \"dt\", SQL_NTS);",
          "SQLStatistics(%s, NULL, 0, NULL, 0, \"dt\", SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);",
          "SQLSpecialColumns(%s, SQL_BEST_ROWID, NULL, 0, NULL, 0, \"dt\", SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE);",
          "SQLColumns(%s, NULL, 0, NULL, 0, \"dt%%\", SQL_NTS, \"%%\", SQL_NTS);"};
      char b[160];
      // %s takes the handle name and %% gives a literal %, so the patterns print as "dt%" and "%".
      std::snprintf(b, sizeof b, calls[op.a < 0 || op.a > 5 ? 0 : op.a], h.c_str());
      o << b;
      break;
    }
    case Kind::exec_conv:
      o << "SQLExecDirect(" << h << ", \"" << convert_queries().at(op.a) << "\", SQL_NTS);";
      break;
    case Kind::get_pieces:
      o << "do SQLGetData(" << h << ", " << op.a << ", " << c_type_name(op.b) << ", buf, " << op.c
        << ", &ind); until SQL_NO_DATA or an error;";
      break;
    case Kind::p_prepare: o << "SQLPrepare(" << h << ", \"" << params_queries().at(op.a) << "\", SQL_NTS);"; break;
    case Kind::p_bind: {
      const ParamBinding& b = param_bindings().at(op.b);
      o << "SQLBindParameter(" << h << ", " << op.a << ", SQL_PARAM_INPUT, " << c_type_name(b.c_type) << ", "
        << sql_type_name(b.sql_type) << ", " << b.column_size << ", " << b.digits << ", p" << op.a << ", "
        << b.buffer_length << ", " << (op.c / 1000 == 6 ? "NULL" : "&ind" + std::to_string(op.a)) << "); /* "
        << param_indicator_name(op.c / 1000) << ", value " << op.c % 1000 << " */";
      break;
    }
    case Kind::p_execute: o << "SQLExecute(" << h << ");"; break;
    case Kind::p_exec_dae:
      o << "SQLExecute(" << h << "); while (SQLParamData(" << h << ", &token) == SQL_NEED_DATA) { SQLPutData(" << h
        << ", piece, " << op.a << " bytes at a time); } /* " << kDaeEndings[op.b < 0 || op.b > 5 ? 0 : op.b] << " */";
      break;
    case Kind::p_param_data: o << "SQLParamData(" << h << ", &token);"; break;
    case Kind::p_put_data: {
      const char* const kinds[] = {"next piece", "SQL_NULL_DATA", "SQL_NTS", "0 bytes"};
      // Values outside 0 to 3 show as the next piece.
      o << "SQLPutData(" << h << ", piece, " << op.a << "); /* " << kinds[op.b < 0 || op.b > 3 ? 0 : op.b] << " */";
      break;
    }
    case Kind::p_num_params: o << "SQLNumParams(" << h << ", &n);"; break;
    case Kind::p_describe_param:
      o << "SQLDescribeParam(" << h << ", " << op.a << ", &type, &size, &digits, &nullable);";
      break;
    case Kind::p_paramset:
      o << "SQLSetStmtAttr(" << h << ", SQL_ATTR_PARAMSET_SIZE, " << op.a << ", 0); SQLSetStmtAttr(" << h
        << ", SQL_ATTR_PARAM_STATUS_PTR, " << (op.b ? "pstatus" : "NULL") << ", 0); SQLSetStmtAttr(" << h
        << ", SQL_ATTR_PARAMS_PROCESSED_PTR, " << (op.b ? "&processed" : "NULL") << ", 0); SQLSetStmtAttr(" << h
        << ", SQL_ATTR_PARAM_BIND_TYPE, " << (op.c ? "256" : "SQL_PARAM_BIND_BY_COLUMN") << ", 0);";
      break;
    case Kind::p_more_results: o << "SQLMoreResults(" << h << ");"; break;
    // count_ is no call, so it renders as an empty string.
    case Kind::count_: break;
  }
  return o.str();
}

}  // namespace kyvek::difftest
