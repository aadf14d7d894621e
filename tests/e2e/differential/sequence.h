// Call sequences of the differential tester: a random but legal series of
// ODBC calls on two statements of one connection, made from a seed, written
// and read back as text (one call a line), and shown as C-like call lines.
#ifndef KYVEK_TESTS_E2E_DIFFERENTIAL_SEQUENCE_H
#define KYVEK_TESTS_E2E_DIFFERENTIAL_SEQUENCE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kyvek::difftest {

enum class Kind {
  exec,          // SQLExecDirect(query a)
  exec_param,    // SQLPrepare(param query a) + SQLBindParameter(b[, c]) + SQLExecute
  fetch,         // SQLFetch
  fetch_many,    // a x (SQLFetch [+ SQLGetData(column b, C type c)])
  fetch_scroll,  // SQLFetchScroll(orientation a, offset b)
  ext_fetch,     // SQLExtendedFetch(orientation a, offset b)
  get_data,      // SQLGetData(column a, C type b, buffer length c)
  bind_col,      // SQLBindCol(column a, C type b, buffer length c)
  unbind_col,    // SQLBindCol(column a, NULL)
  free_stmt,     // SQLFreeStmt(option a)
  close_cursor,  // SQLCloseCursor
  array_size,    // SQLSetStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE, a)
  rowset_size,   // SQLSetStmtAttr(SQL_ROWSET_SIZE, a)
  bind_offset,   // SQLSetStmtAttr(SQL_ATTR_ROW_BIND_OFFSET_PTR, a ? &offset : NULL)
  offset_value,  // offset = a (the application's variable)
  status_ptrs,   // SQL_ATTR_ROW_STATUS_PTR and SQL_ATTR_ROWS_FETCHED_PTR set (a) or cleared
  set_pos,       // SQLSetPos(row a, SQL_POSITION, SQL_LOCK_NO_CHANGE)
  more_results,  // SQLMoreResults
  num_cols,      // SQLNumResultCols
  describe_col,  // SQLDescribeCol(column a)
  col_attribute, // SQLColAttribute(column a, field b)
  row_count,     // SQLRowCount
  diag_field,    // SQLGetDiagField(record a, field b)
  row_number,    // SQLGetStmtAttr(SQL_ATTR_ROW_NUMBER)
  // The wider alphabet.
  cursor_type,   // SQLSetStmtAttr(SQL_ATTR_CURSOR_TYPE, a)
  tables,        // SQLTables(catalog pattern a)
  columns,       // SQLColumns(table a)
  cancel,        // SQLCancel
  autocommit,    // SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT, a)
  end_tran,      // SQLEndTran(a)
  // Descriptors, the W functions, ODBC 2 and more catalog functions.
  app,           // first: the application (0 ODBC 3, 1 ODBC 3 connected with SQLDriverConnectW, 2 ODBC 2)
  desc_get,      // SQLGetDescField(descriptor a: ARD IRD APD IPD explicit, record b, field c)
  desc_bind,     // SQLSetDescField(ARD record a: C type b, octet length, indicators, data; c: data first)
  explicit_ard,  // SQLSetStmtAttr(SQL_ATTR_APP_ROW_DESC, a ? explicit descriptor : SQL_NULL_HANDLE)
  copy_desc,     // SQLCopyDesc(a ? IRD : ARD, explicit descriptor)
  exec_desc,     // SQLPrepare(param query 0) + the parameter set through APD/IPD fields (value a) + SQLExecute
  wide,          // W function a (SQLExecDirectW, SQLDescribeColW, SQLColAttributeW, SQLGetDiagRecW,
                 // SQLTablesW, SQLColumnsW) with b
  odbc2,         // ODBC 2 function a (SQLColAttributes, SQLSetStmtOption, SQLGetStmtOption, SQLError,
                 // SQLTransact, SQLBindCol of column 0) with b, c
  catalog,       // catalog function a (SQLProcedures, SQLGetTypeInfo, SQLPrimaryKeys, SQLStatistics,
                 // SQLSpecialColumns, SQLColumns with a column pattern)
  free_desc,     // SQLFreeHandle of the explicit descriptor (the next explicit one is allocated anew)
  // The conversions alphabet.
  exec_conv,     // SQLExecDirect(conversion query a)
  get_pieces,    // SQLGetData(column a, C type b, buffer length c) again until it gives no more (at most 64 calls)
  // Parameters: prepared statements, their bindings, data at execution and
  // parameter arrays.
  p_prepare,     // SQLPrepare(parameter statement a)
  p_bind,        // SQLBindParameter(parameter a, binding b, indicator c / 1000, value c % 1000)
  p_execute,     // SQLExecute
  p_exec_dae,    // SQLExecute + the SQLParamData/SQLPutData loop (pieces of a bytes, ending b)
  p_param_data,  // SQLParamData
  p_put_data,    // SQLPutData(piece of a bytes, kind b)
  p_num_params,  // SQLNumParams
  p_describe_param,  // SQLDescribeParam(parameter a)
  p_paramset,    // SQL_ATTR_PARAMSET_SIZE a, status and processed pointers (b), bound by row (c)
  p_more_results,    // SQLMoreResults, with the parameter status and processed count
  count_
};

struct Op {
  Kind kind = Kind::fetch;
  int s = 0;  // statement 0 or 1
  long a = 0, b = 0, c = 0;
};

using Sequence = std::vector<Op>;

enum class Alphabet {
  core,
  wide,
  convert,  // values converted to many C types, cut to small buffers, read in pieces
  params,   // prepared statements with parameters, data at execution, parameter arrays
};

// The alphabet a name stands for (core for a name it does not know), and back.
Alphabet alphabet_of(const std::string& name);
const char* alphabet_name(Alphabet alphabet);

// The sequence of a seed: n calls (0: a length chosen by the seed).
Sequence generate(uint64_t seed, Alphabet alphabet, int n = 0);

// One line for an op ("fetch_scroll 0 3 5 0") and back; false when the line
// is not an op.
std::string to_line(const Op& op);
bool from_line(const std::string& line, Op& op);

// The C-like calls an op stands for (several lines for some).
std::string to_c(const Op& op);

// The text of queries, parameter queries and names used by the calls.
const std::vector<std::string>& queries();
const std::vector<std::string>& param_queries();
const char* c_type_name(long c_type);
const char* orientation_name(long orientation);
const char* field_name(long field);
const char* diag_field_name(long field);
const char* desc_field_name(long field);
const char* odbc2_field_name(long field);
// The statements with parameters of the parameters alphabet, their
// parameter counts and result columns, and the bindings it makes.
const std::vector<std::string>& params_queries();
int params_query_markers(long query);
int params_query_cols(long query);
struct ParamBinding {
  short c_type, sql_type;
  unsigned long column_size;
  short digits;
  long buffer_length;
};
const std::vector<ParamBinding>& param_bindings();
const char* sql_type_name(long sql_type);
const char* param_indicator_name(long kind);
// The C types a call may ask for (for SQLGetData and SQLBindCol).
const std::vector<long>& c_types();

// The conversions alphabet's queries, the columns of each, and its C types.
const std::vector<std::string>& convert_queries();
const std::vector<int>& convert_query_cols();
const std::vector<long>& convert_c_types();

}  // namespace kyvek::difftest

#endif
