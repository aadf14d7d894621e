// The text calls of a wide application's connection. The server connects to
// the target with SQLDriverConnectW for an application that connected with a
// W function, so that the target describes its columns as it does to that
// application directly. On such a connection the Driver Manager converts the
// text of every narrow call between its own narrow and 16-bit forms, which
// cannot hold a character beyond U+FFFF: the calls that carry text (SQL,
// catalog and cursor names, column names and attributes, descriptor text
// fields, diagnostic messages) are made with the W functions instead, and their text converted here between the UTF-8 the
// link carries and UTF-16, nothing replaced. Values keep their own C types.
#ifndef KYVEK_SERVER_ODBC_WIDE_TEXT_H
#define KYVEK_SERVER_ODBC_WIDE_TEXT_H

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <vector>

#include "server_records.h"

namespace kyvek::server {

// UTF-8 to UTF-16; false (out unspecified) at a byte sequence that is not a
// well-formed character.
bool utf8_to_utf16(const char* in, size_t n, std::vector<SQLWCHAR>* out);

// Whether the connection's text calls are the W functions.
bool wide_text_calls(const connection_t* dbc);

// Whether the driver of a connection (its SQL_DRIVER_NAME, the file name of
// its library) has W functions of its own (a Unicode driver). For a driver without them the Driver Manager converts
// every W call to the narrow one, through the same 16-bit form: there the
// narrow calls carry the text whole.
bool driver_has_wide_calls(const char* driver_name);

// SQLExecDirect and SQLPrepare of n bytes of text (or SQL_NTS).
SQLRETURN exec_direct_text(statement_t* stmt, const char* text, SQLINTEGER n);
SQLRETURN prepare_text(statement_t* stmt, const char* text, SQLINTEGER n);

// SQLDescribeCol with the name in UTF-8: name_len counts its bytes.
SQLRETURN describe_col_text(statement_t* stmt, SQLUSMALLINT column, char* name, SQLSMALLINT name_cap,
                            SQLSMALLINT* name_len, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                            SQLSMALLINT* nullable);

// SQLColAttribute with a text field in UTF-8 (its bytes in *text_len); a
// numeric field as the narrow call gives it.
SQLRETURN col_attribute_text(statement_t* stmt, SQLUSMALLINT column, SQLUSMALLINT field, char* text,
                             SQLSMALLINT text_cap, SQLSMALLINT* text_len, SQLLEN* numeric);

// The names of a catalog call as UTF-16 for its W function: a null name
// stays null, SQL_NTS stays SQL_NTS, a length counts units.
class WideNames {
 public:
  // False (nothing added) when the name is not UTF-8.
  bool add(const SQLCHAR* text, SQLSMALLINT length);
  SQLWCHAR* text(size_t i) { return null_[i] ? nullptr : names_[i].data(); }
  SQLSMALLINT length(size_t i) const { return lengths_[i]; }

 private:
  std::vector<std::vector<SQLWCHAR>> names_;
  std::vector<bool> null_;
  std::vector<SQLSMALLINT> lengths_;
};

// SQLNativeSql of the connection, the text in and out in UTF-8.
SQLRETURN native_sql_text(const connection_t* dbc, const char* text, SQLINTEGER n, char* out, SQLINTEGER out_cap,
                          SQLINTEGER* out_len);

// SQLSetCursorName and SQLGetCursorName, the name in UTF-8.
SQLRETURN set_cursor_name_text(statement_t* stmt, const char* name, SQLSMALLINT n);
SQLRETURN get_cursor_name_text(statement_t* stmt, char* name, SQLSMALLINT cap, SQLSMALLINT* len);

// SQLGetDescField of a text field of a descriptor of the connection, in
// UTF-8 (its bytes in *len).
SQLRETURN desc_field_text(const connection_t* dbc, SQLHDESC desc, SQLSMALLINT record, SQLSMALLINT field, char* out,
                          SQLINTEGER cap, SQLINTEGER* len);

// SQLGetDiagRec of a handle of the connection, the message in UTF-8.
SQLRETURN diag_rec_text(const connection_t* dbc, SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, char* state,
                        SQLINTEGER* native, char* message, SQLSMALLINT message_cap, SQLSMALLINT* message_len);

}  // namespace kyvek::server

#endif
