/* A narrow ODBC program in the locale it is started in: setlocale(LC_ALL, ""),
 * then text of that locale's code page in an SQL literal, in a bound SQL_C_CHAR
 * parameter and in a table name, read back as SQL_C_CHAR (whole and in pieces)
 * and as SQL_C_WCHAR. It prints what it read, bytes in hexadecimal.
 * Last, a bound SQL_C_CHAR column, and the state of the first call that fails
 * reading a character the code page may not hold (the SQL of UNHELD).
 *   code_page_program CONNECTION-STRING TABLE TEXT-HEX NAME-HEX UNHELD
 * TEXT-HEX and NAME-HEX are bytes of the locale's code page. */
#include <locale.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static SQLHDBC dbc;

static void hex(const char* label, const void* p, long n) {
  const unsigned char* b = p;
  printf("%s ", label);
  for (long i = 0; i < n; ++i) printf("%02x", b[i]);
  printf("\n");
}

static void unhex(const char* h, char* out) {
  size_t n = strlen(h) / 2;
  for (size_t i = 0; i < n; ++i) {
    unsigned v;
    sscanf(h + 2 * i, "%2x", &v);
    out[i] = (char)v;
  }
  out[n] = 0;
}

/* The outcome of a call and its first record. */
static void outcome(const char* what, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h) {
  printf("%s rc=%d", what, (int)rc);
  if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) {
    SQLCHAR state[6] = "", msg[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len))) {
      printf(" state=%s len=%d\n", state, (int)len);
      hex("  message", msg, (long)strlen((char*)msg));
      return;
    }
  }
  printf("\n");
}

static void exec(SQLHSTMT st, const char* what, const char* sql) {
  outcome(what, SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, st);
  SQLFreeStmt(st, SQL_CLOSE);
}

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  setlocale(LC_ALL, "");
  const char* table = argv[2];
  char text[256], name[256], sql[1024];
  unhex(argv[3], text);
  unhex(argv[4], name);
  SQLHENV env;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    outcome("connect", rc, SQL_HANDLE_DBC, dbc);
    return 1;
  }
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  snprintf(sql, sizeof sql, "DROP TABLE %s", table);
  SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
  SQLFreeStmt(st, SQL_CLOSE);
  snprintf(sql, sizeof sql, "CREATE TABLE %s (i integer, s varchar(40))", table);
  exec(st, "create", sql);
  snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (1, '%s')", table, text);
  exec(st, "literal", sql);

  snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (2, ?)", table);
  SQLLEN nts = SQL_NTS;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, text, 0, &nts);
  exec(st, "parameter", sql);
  SQLFreeStmt(st, SQL_RESET_PARAMS);

  /* A parameter array of two sets, one terminated, one by its length. */
  {
    char values[2][32] = {{0}};
    size_t n = strlen(text) < 31 ? strlen(text) : 31;
    SQLLEN lengths[2] = {SQL_NTS, (SQLLEN)n};
    SQLINTEGER keys[2] = {4, 5};
    memcpy(values[0], text, n);
    memcpy(values[1], text, n);
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (?, ?)", table);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, values, sizeof values[0], lengths);
    exec(st, "array", sql);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
  }

  /* Data at execution, a byte a piece: characters cut between pieces. */
  snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (3, ?)", table);
  SQLLEN at_exec = SQL_LEN_DATA_AT_EXEC(0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, (SQLPOINTER)1, 0, &at_exec);
  rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
  SQLPOINTER token = NULL;
  if (rc == SQL_NEED_DATA) rc = SQLParamData(st, &token);
  for (size_t i = 0; rc == SQL_NEED_DATA && i < strlen(text); ++i) {
    SQLRETURN put = SQLPutData(st, text + i, 1);
    if (put != SQL_SUCCESS) outcome("  put", put, SQL_HANDLE_STMT, st);
  }
  if (rc == SQL_NEED_DATA) rc = SQLParamData(st, &token);
  outcome("at execution", rc, SQL_HANDLE_STMT, st);
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_RESET_PARAMS);

  snprintf(sql, sizeof sql, "SELECT s, s FROM %s ORDER BY i", table);
  outcome("select", SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, st);
  while ((rc = SQLFetch(st)) != SQL_NO_DATA) {
    outcome("fetch", rc, SQL_HANDLE_STMT, st);
    if (!SQL_SUCCEEDED(rc)) break;
    char buf[64];
    SQLLEN ind = 0;
    /* Three bytes at a time: lengths and cuts in the code page's bytes. */
    for (int piece = 0; piece < 8; ++piece) {
      memset(buf, 0, sizeof buf);
      rc = SQLGetData(st, 1, SQL_C_CHAR, buf, 4, &ind);
      if (rc == SQL_NO_DATA) break;
      printf("  char piece rc=%d ind=%ld ", (int)rc, (long)ind);
      hex("", buf, (long)strlen(buf));
      if (!SQL_SUCCEEDED(rc)) break;
    }
    SQLWCHAR w[64];
    memset(w, 0, sizeof w);
    rc = SQLGetData(st, 2, SQL_C_WCHAR, w, sizeof w, &ind);
    long units = 0;
    while (w[units]) ++units;
    printf("  wchar rc=%d ind=%ld ", (int)rc, (long)ind);
    hex("", w, units * (long)sizeof(SQLWCHAR));
  }
  SQLFreeStmt(st, SQL_CLOSE);

  SQLCHAR col[64];
  SQLSMALLINT col_len = 0;
  snprintf(sql, sizeof sql, "SELECT s AS \"%s\" FROM %s", text, table);
  outcome("named", SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, st);
  SQLDescribeCol(st, 1, col, sizeof col, &col_len, NULL, NULL, NULL, NULL);
  printf("  name len=%d ", (int)col_len);
  hex("", col, (long)strlen((char*)col));
  SQLFreeStmt(st, SQL_CLOSE);

  {
    char buf[8];
    SQLLEN ind = 0;
    SQLBindCol(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
    snprintf(sql, sizeof sql, "SELECT s FROM %s ORDER BY i", table);
    SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
    while ((rc = SQLFetch(st)) != SQL_NO_DATA) {
      printf("  bound rc=%d ind=%ld ", (int)rc, (long)ind);
      hex("", buf, (long)strlen(buf));
      if (!SQL_SUCCEEDED(rc)) break;
    }
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeStmt(st, SQL_UNBIND);
  }
  /* The same column in row arrays of three rows, bound row-wise: each row
   * converted in its own slot. */
  {
    struct {
      char s[8];
      SQLLEN ind;
      SQLINTEGER pad;
    } rows[3];
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof rows[0], 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(st, 1, SQL_C_CHAR, rows[0].s, sizeof rows[0].s, &rows[0].ind);
    snprintf(sql, sizeof sql, "SELECT s FROM %s ORDER BY i", table);
    SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
    while (memset(rows, 0, sizeof rows), (rc = SQLFetchScroll(st, SQL_FETCH_NEXT, 0)) != SQL_NO_DATA) {
      printf("  bound rows rc=%d fetched=%lu\n", (int)rc, (unsigned long)fetched);
      if (!SQL_SUCCEEDED(rc)) break;
      for (SQLULEN r = 0; r < fetched; ++r) {
        printf("  bound row rc=%d ind=%ld ", (int)rc, (long)rows[r].ind);
        hex("", rows[r].s, (long)strlen(rows[r].s));
      }
    }
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeStmt(st, SQL_UNBIND);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, NULL, 0);
  }
  /* A keyset cursor: the text written into a bound buffer goes back by
   * SQLSetPos(SQL_UPDATE) in a rowset of one row, and two rows more by
   * SQLBulkOperations(SQL_ADD) from a row array of two. */
  {
    SQLHSTMT ks;
    SQLINTEGER keys[2] = {0, 0};
    SQLLEN key_ind[2] = {0, 0}, ind[2] = {0, 0};
    char vals[2][32];
    memset(vals, 0, sizeof vals);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &ks);
    SQLSetStmtAttr(ks, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    SQLSetStmtAttr(ks, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0);
    snprintf(sql, sizeof sql, "SELECT i, s FROM %s WHERE i = 1", table);
    /* The state alone: the message of an option changed is the driver's own. */
    rc = SQLExecDirect(ks, (SQLCHAR*)sql, SQL_NTS);
    printf("keyset rc=%d\n", (int)rc);
    SQLBindCol(ks, 1, SQL_C_SLONG, keys, 0, key_ind);
    SQLBindCol(ks, 2, SQL_C_CHAR, vals, sizeof vals[0], ind);
    outcome("  keyset fetch", SQLFetchScroll(ks, SQL_FETCH_NEXT, 0), SQL_HANDLE_STMT, ks);
    printf("  keyset row length %ld ", (long)ind[0]);
    hex("", vals[0], (long)strlen(vals[0]));
    strcpy(vals[0], text);
    ind[0] = SQL_NTS;
    outcome("  update", SQLSetPos(ks, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_HANDLE_STMT, ks);
    SQLSetStmtAttr(ks, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0);
    for (int r = 0; r < 2; ++r) {
      keys[r] = 6 + r;
      key_ind[r] = 0;
      strcpy(vals[r], text);
      ind[r] = r == 0 ? SQL_NTS : (SQLLEN)strlen(text);
    }
    outcome("  add", SQLBulkOperations(ks, SQL_ADD), SQL_HANDLE_STMT, ks);
    SQLFreeHandle(SQL_HANDLE_STMT, ks);
  }
  /* Parameters the target writes back: an output and an input/output one,
   * the text going in and coming back in the code page (PostgreSQL). */
  {
    char out[32], io[32];
    SQLLEN in_len = SQL_NTS, out_len = 0, io_len = SQL_NTS;
    SQLExecDirect(st, (SQLCHAR*)"CREATE OR REPLACE FUNCTION cp_echo(a varchar, OUT b varchar) AS "
                                "$$ SELECT a $$ LANGUAGE sql", SQL_NTS);
    SQLExecDirect(st, (SQLCHAR*)"CREATE OR REPLACE FUNCTION cp_same(INOUT a varchar) AS "
                                "$$ SELECT a $$ LANGUAGE sql", SQL_NTS);
    SQLFreeStmt(st, SQL_CLOSE);
    memset(out, 0, sizeof out);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, text, 0, &in_len);
    SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, out, sizeof out, &out_len);
    rc = SQLExecDirect(st, (SQLCHAR*)"{call cp_echo(?, ?)}", SQL_NTS);
    printf("  output rc=%d ind=%ld ", (int)rc, (long)out_len);
    hex("", out, (long)strlen(out));
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    strcpy(io, text);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, io, sizeof io, &io_len);
    rc = SQLExecDirect(st, (SQLCHAR*)"{call cp_same(?)}", SQL_NTS);
    printf("  input/output rc=%d ind=%ld ", (int)rc, (long)io_len);
    hex("", io, (long)strlen(io));
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
  }
  /* Bindings made through descriptors: a parameter's data pointer moved in
   * the APD, and a column's record of the ARD. */
  {
    SQLHDESC ard = NULL, apd = NULL;
    SQLHSTMT ds;
    char cell[32], val[32], first[32] = "";
    SQLLEN cell_len = 0, val_len = SQL_NTS;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &ds);
    SQLGetStmtAttr(ds, SQL_ATTR_APP_ROW_DESC, &ard, 0, NULL);
    SQLGetStmtAttr(ds, SQL_ATTR_APP_PARAM_DESC, &apd, 0, NULL);
    memset(cell, 0, sizeof cell);
    strcpy(val, text);
    SQLBindParameter(ds, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, first, sizeof val, &val_len);
    SQLSetDescField(apd, 1, SQL_DESC_DATA_PTR, val, 0);
    snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (8, ?)", table);
    exec(ds, "descriptor parameter", sql);
    SQLFreeStmt(ds, SQL_RESET_PARAMS);
    SQLSetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_CHAR, SQL_IS_SMALLINT);
    SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)sizeof cell, SQL_IS_INTEGER);
    SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH_PTR, &cell_len, SQL_IS_POINTER);
    SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &cell_len, SQL_IS_POINTER);
    SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, cell, SQL_IS_POINTER);
    snprintf(sql, sizeof sql, "SELECT s FROM %s WHERE i = 8", table);
    SQLExecDirect(ds, (SQLCHAR*)sql, SQL_NTS);
    rc = SQLFetch(ds);
    printf("  descriptor column rc=%d ind=%ld ", (int)rc, (long)cell_len);
    hex("", cell, (long)strlen(cell));
    SQLFreeHandle(SQL_HANDLE_STMT, ds);
  }
  {
    char buf[16] = "";
    SQLLEN ind = 0;
    SQLSMALLINT type = SQL_HANDLE_STMT;
    rc = SQLExecDirect(st, (SQLCHAR*)argv[5], SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(st);
    if (SQL_SUCCEEDED(rc)) rc = SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(rc)) SQLGetDiagRec(type, st, 1, state, &native, NULL, 0, &len);
    printf("unheld %s", SQL_SUCCEEDED(rc) ? "read" : (char*)state);
    hex("", buf, (long)strlen(buf));
    SQLFreeStmt(st, SQL_CLOSE);
  }

  snprintf(sql, sizeof sql, "SELECT * FROM %s", name);
  outcome("missing", SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, st);
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
