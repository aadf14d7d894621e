// The entry points that convert text: the wide (UTF-16) ones, and the narrow
// ones of a connection whose code page is not UTF-8 (codepage.h; in UTF-8 the
// _a functions go straight to the internal ones). Each converts the
// application's text to UTF-8, calls the narrow internal function of api.h,
// and converts the text it answers back, lengths counted in the application's
// units (SQLWCHARs or bytes; in bytes where ODBC counts a wide buffer in
// bytes). A character the code page cannot hold is 22P05, a byte sequence it
// does not hold 22021; a diagnostic's text shows such a character as <U+XXXX>. Conversions are exact: a surrogate pair
// becomes one character, an unpaired surrogate (or text from the server that is not UTF-8) is an error, never a
// substitute. Text cut to the application's buffer gives 01004 and the whole length.
#ifndef KYVEK_DRIVER_WIDE_H
#define KYVEK_DRIVER_WIDE_H

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "driver.h"

namespace kyvek::driver {

// The diagnostic list of a live handle of a kind, and the connection that
// names it (odbc_api.cpp).
diag_header* handle_diag(int kind, void* h, const client_dbc** dbc);

// Whether SQLGetInfo answers the type with text (info.cpp).
bool info_answer_is_text(SQLUSMALLINT type);

namespace wide {

// UTF-16 (n units, or SQL_NTS) to UTF-8. False at an unpaired surrogate, with
// *bad its unit index.
bool to_utf8(const SQLWCHAR* in, SQLLEN n, std::string* out, size_t* bad);
// UTF-8 to UTF-16. False at a byte that does not start or continue a
// well-formed character, with *bad its index.
bool to_utf16(std::string_view in, std::u16string* out, size_t* bad);
// The length of in without a character cut short at its end.
size_t whole_prefix(std::string_view in);

}  // namespace wide

namespace api {

// Every entry point that takes or gives text, once: X(name, (parameters)),
// T the application's character type. Each has a wide form name_w (T is
// SQLWCHAR) and a narrow one name_a (T is SQLCHAR), declared below from it.
#define KYVEK_TEXT_ENTRY_POINTS(X, T)                                                                                  \
  X(connect, (SQLHDBC h, T * dsn, SQLSMALLINT dsn_len, T * uid, SQLSMALLINT uid_len, T * pwd, SQLSMALLINT pwd_len))    \
  X(driver_connect, (SQLHDBC h, SQLHWND hwnd, T * in, SQLSMALLINT inlen, T * out, SQLSMALLINT outmax,                  \
                     SQLSMALLINT * outlen, SQLUSMALLINT completion))                                                   \
  X(browse_connect, (SQLHDBC h, T * in, SQLSMALLINT inlen, T * out, SQLSMALLINT outmax, SQLSMALLINT * outlen))         \
  X(exec_direct, (SQLHSTMT h, T * text, SQLINTEGER len))                                                               \
  X(prepare, (SQLHSTMT h, T * text, SQLINTEGER len))                                                                   \
  X(native_sql, (SQLHDBC h, T * in, SQLINTEGER inlen, T * out, SQLINTEGER outmax, SQLINTEGER * outlen))                \
  X(describe_col, (SQLHSTMT h, SQLUSMALLINT col, T * name, SQLSMALLINT cap, SQLSMALLINT * name_len,                    \
                   SQLSMALLINT * type, SQLULEN * size, SQLSMALLINT * digits, SQLSMALLINT * nullable))                  \
  X(col_attribute, (SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER buf, SQLSMALLINT cap,                 \
                    SQLSMALLINT * len, SQLLEN * num))                                                                  \
  X(col_attributes, (SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER buf, SQLSMALLINT cap,                \
                     SQLSMALLINT * len, SQLLEN * num))                                                                 \
  X(get_diag_rec, (SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, T * state, SQLINTEGER * native, T * msg,            \
                   SQLSMALLINT cap, SQLSMALLINT * len))                                                                \
  X(get_diag_field, (SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id, SQLPOINTER buf, SQLSMALLINT cap,  \
                     SQLSMALLINT * len))                                                                               \
  X(error, (SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, T * state, SQLINTEGER * native, T * msg, SQLSMALLINT cap,         \
            SQLSMALLINT * len))                                                                                        \
  X(get_info, (SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT cap, SQLSMALLINT * len))                    \
  X(set_connect_attr, (SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len))                                  \
  X(get_connect_attr, (SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER cap, SQLINTEGER * len))                \
  X(set_connect_option, (SQLHDBC h, SQLUSMALLINT option, SQLULEN value))                                               \
  X(get_connect_option, (SQLHDBC h, SQLUSMALLINT option, SQLPOINTER value))                                            \
  X(get_cursor_name, (SQLHSTMT h, T * name, SQLSMALLINT cap, SQLSMALLINT * len))                                       \
  X(set_cursor_name, (SQLHSTMT h, T * name, SQLSMALLINT len))                                                          \
  X(get_desc_field,                                                                                                    \
    (SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER cap, SQLINTEGER * len))              \
  X(set_desc_field, (SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER len))                \
  X(get_desc_rec,                                                                                                      \
    (SQLHDESC h, SQLSMALLINT rec, T * name, SQLSMALLINT cap, SQLSMALLINT * name_len, SQLSMALLINT * type,               \
     SQLSMALLINT * subtype, SQLLEN * length, SQLSMALLINT * precision, SQLSMALLINT * scale, SQLSMALLINT * nullable))    \
  X(tables, (SQLHSTMT h, T * c, SQLSMALLINT cn, T * s, SQLSMALLINT sn, T * t, SQLSMALLINT tn, T * y, SQLSMALLINT yn))  \
  X(columns, (SQLHSTMT h, T * c, SQLSMALLINT cn, T * s, SQLSMALLINT sn, T * t, SQLSMALLINT tn, T * o, SQLSMALLINT on)) \
  X(column_privileges,                                                                                                 \
    (SQLHSTMT h, T * c, SQLSMALLINT cn, T * s, SQLSMALLINT sn, T * t, SQLSMALLINT tn, T * o, SQLSMALLINT on))          \
  X(table_privileges, (SQLHSTMT h, T * c, SQLSMALLINT cn, T * s, SQLSMALLINT sn, T * t, SQLSMALLINT tn))               \
  X(primary_keys, (SQLHSTMT h, T * c, SQLSMALLINT cn, T * s, SQLSMALLINT sn, T * t, SQLSMALLINT tn))                   \
  X(procedures, (SQLHSTMT h, T * c, SQLSMALLINT cn, T * s, SQLSMALLINT sn, T * p, SQLSMALLINT pn))                     \
  X(statistics, (SQLHSTMT h, T * c, SQLSMALLINT cn, T * s, SQLSMALLINT sn, T * t, SQLSMALLINT tn, SQLUSMALLINT unique, \
                 SQLUSMALLINT reserved))                                                                               \
  X(special_columns, (SQLHSTMT h, SQLUSMALLINT id, T * c, SQLSMALLINT cn, T * s, SQLSMALLINT sn, T * t,                \
                      SQLSMALLINT tn, SQLUSMALLINT scope, SQLUSMALLINT nullable))                                      \
  X(procedure_columns,                                                                                                 \
    (SQLHSTMT h, T * c, SQLSMALLINT cn, T * s, SQLSMALLINT sn, T * p, SQLSMALLINT pn, T * o, SQLSMALLINT on))          \
  X(foreign_keys, (SQLHSTMT h, T * pc, SQLSMALLINT pcn, T * ps, SQLSMALLINT psn, T * pt, SQLSMALLINT ptn, T * fc,      \
                   SQLSMALLINT fcn, T * fs, SQLSMALLINT fsn, T * ft, SQLSMALLINT ftn))

#define KYVEK_DECLARE_TEXT_ENTRY(suffix, name, params) SQLRETURN name##suffix params;
#define KYVEK_DECLARE_W(name, params) KYVEK_DECLARE_TEXT_ENTRY(_w, name, params)
#define KYVEK_DECLARE_A(name, params) KYVEK_DECLARE_TEXT_ENTRY(_a, name, params)
KYVEK_TEXT_ENTRY_POINTS(KYVEK_DECLARE_W, SQLWCHAR)
KYVEK_TEXT_ENTRY_POINTS(KYVEK_DECLARE_A, SQLCHAR)
#undef KYVEK_DECLARE_A
#undef KYVEK_DECLARE_W
#undef KYVEK_DECLARE_TEXT_ENTRY

}  // namespace api
}  // namespace kyvek::driver

#endif
