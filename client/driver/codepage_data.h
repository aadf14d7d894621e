// Values in the application's code page (codepage.h): SQL_C_CHAR data read
// with SQLGetData and SQL_C_CHAR parameters of a connection whose code page is
// not UTF-8.
#ifndef KYVEK_DRIVER_CODEPAGE_DATA_H
#define KYVEK_DRIVER_CODEPAGE_DATA_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "driver.h"

namespace kyvek::driver {

namespace api {
// SQLGetData: an SQL_C_CHAR value (or SQL_C_DEFAULT of a character column) is
// read whole as UTF-8, converted, and handed out in pieces of whole
// characters, lengths in the application's bytes; anything else, and every
// call of a UTF-8 connection, goes straight to get_data.
SQLRETURN get_data_a(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen, SQLLEN* ind);
// SQLBindCol: an SQL_C_CHAR column is kept aside (not bound at the server)
// and filled after each fetch as get_data_a reads it; other bindings, and a
// UTF-8 connection's, go straight to bind_col.
SQLRETURN bind_col_a(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen, SQLLEN* ind);
SQLRETURN free_stmt_a(SQLHSTMT h, SQLUSMALLINT option);
// SQLPutData: a piece of an SQL_C_CHAR value goes as UTF-8 (a character cut
// at its end goes with the next piece); SQLParamData refuses a value that
// ended inside a character (22021).
SQLRETURN put_data_a(SQLHSTMT h, SQLPOINTER data, SQLLEN len);
SQLRETURN param_data_a(SQLHSTMT h, SQLPOINTER* value);
// A fetch, then the kept columns of the rows it brought. A fetch of one row
// fills them as SQLGetData reads them. A rowset of several rows has them
// bound at the server to cells of UTF-8 with room for the application's
// buffer length in any code page (stage_kept_columns); once the rows are in
// those cells, however they got there (a remote fetch, the driver's block
// cache), convert_kept_rows puts them in the application's buffers.
// extended: SQLExtendedFetch (its rowset size); only_row: a refresh of that
// row (1-based) alone.
template <class Fetch>
SQLRETURN fetch_a(SQLHSTMT h, Fetch&& fetch, bool extended = false, SQLSETPOSIROW only_row = 0);
SQLRETURN fill_kept_columns(SQLHSTMT h, SQLRETURN fetched);
// Stages the kept columns for a fetch of rows rows (unstages them for one);
// the number of rows staged (0: none, filled after the fetch as SQLGetData
// reads), -1 when the server refused a binding.
int64_t stage_kept_columns(SQLHSTMT h, uint64_t rows);
// The conversion of the staged cells the fetch wrote into the application's
// buffers (rows it left alone stay as they were): each value cut between
// whole characters, its length in the application's bytes (SQL_NO_TOTAL when
// the value was longer than its cell), 01004 added to fetched when a value
// was cut; SQL_ERROR (22P05) for a character the code page cannot hold.
SQLRETURN convert_kept_rows(SQLHSTMT h, SQLRETURN fetched, SQLSETPOSIROW only_row);
uint64_t fetch_rows(SQLHSTMT h, bool extended);
template <class Fetch>
SQLRETURN fetch_a(SQLHSTMT h, Fetch&& fetch, bool extended, SQLSETPOSIROW only_row) {
  if (static_cast<client_stmt*>(h)->kept_char.empty()) return fetch();
  const int64_t staged = stage_kept_columns(h, fetch_rows(h, extended));
  if (staged < 0) return SQL_ERROR;
  if (staged == 0) return fill_kept_columns(h, fetch());
  return convert_kept_rows(h, fetch(), only_row);
}
// SQLSetPos: positioning and refreshing fill the kept columns as a fetch
// does; an update or add (and SQLBulkOperations) stages them and converts
// the application's values to UTF-8 into the cells first, as they are the
// values it sends; a fetch by bookmark converts the rows it brings.
SQLRETURN set_pos_a(SQLHSTMT h, SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT lock);
SQLRETURN bulk_operations_a(SQLHSTMT h, SQLSMALLINT op);
// A data pointer set on a record of a statement's own ARD through the
// descriptor functions: an SQL_C_CHAR record becomes a kept column, as
// SQLBindCol would make it (rc is the setting's result, returned unless the
// keeping fails).
SQLRETURN desc_data_set_a(SQLHDESC h, SQLSMALLINT n, SQLRETURN rc);
SQLRETURN set_desc_rec_a(SQLHDESC h, SQLSMALLINT n, SQLSMALLINT type, SQLSMALLINT subtype, SQLLEN length,
                         SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* octet_ptr, SQLLEN* ind_ptr);
}  // namespace api

namespace codepage {

// The buffer length an SQL_C_CHAR parameter is bound with at the server, so
// that its values as UTF-8 fit, both ways; buflen itself for other types and
// in a UTF-8 connection.
SQLLEN parameter_room(const client_dbc* dbc, SQLSMALLINT io_type, SQLSMALLINT c_type, SQLULEN column_size,
                      SQLLEN buflen);

// Converts rows values of an SQL_C_CHAR parameter (slot bytes apart, lengths
// in oct, NULL and the other codes in ind) into slots of room bytes at out,
// each with its terminator; out_oct (when oct is given) gets the converted
// lengths. False at a value that is not text of the code page: *row, *bad
// and *failed_text say where.
// One value as UTF-8 (a cell of room bytes, got its length or a code) into
// the application's buffer of buflen bytes: cut between whole characters
// (*cut set), *len the length in the application's bytes (SQL_NO_TOTAL when
// the cell held only part of it). The text of 22P05 for a character the
// code page cannot hold, else null. SQL_NULL_DATA and other codes are the
// caller's.
const char* value_from_utf8(const std::string& charset, const char* cell, SQLLEN room, SQLLEN got, char* out,
                            SQLLEN buflen, SQLLEN* len, bool* cut);

bool parameter_to_utf8(const std::string& charset, uint64_t rows, const char* data, uint64_t slot, const SQLLEN* oct,
                       const SQLLEN* ind, uint64_t room, char* out, SQLLEN* out_oct, uint64_t* row, size_t* bad,
                       std::string* failed_text);

}  // namespace codepage
}  // namespace kyvek::driver

#endif
