// The application's character set for narrow text. Narrow (A) functions take
// and give text in the application's code page; the link and the server
// carry UTF-8. A connection learns the code page when it is made: the
// CLIENTCHARSET keyword (connection string or data source), else the codeset
// of the calling thread's locale. UTF-8, and the C locale's ASCII, need no
// conversion: a connection in either keeps no name and the narrow functions
// go straight to the internal ones. Any other code page is converted with
// iconv, exactly: a byte sequence the code page does not hold, or a character
// it cannot hold, is an error, never a substitute.
#ifndef KYVEK_DRIVER_CODEPAGE_H
#define KYVEK_DRIVER_CODEPAGE_H

#include <sql.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kyvek::driver {

struct client_dbc;

namespace codepage {

// The connection keyword (and data source entry) that names a code page.
inline constexpr const char* kKeyword = "CLIENTCHARSET";

// The name to convert with for a code page named name (a keyword's value or
// a locale's codeset): "" for UTF-8, ASCII and an empty name.
std::string conversion_name(std::string_view name);
// The conversion name of the calling thread's locale.
std::string locale_charset();
// Whether iconv converts between the code page and UTF-8.
bool supported(const std::string& charset);

// Text in the code page to UTF-8. False at a byte sequence the code page
// does not hold, *bad its offset.
bool to_utf8(const std::string& charset, std::string_view in, std::string* out, size_t* bad);
// The same for a piece of a longer text: a character cut at the end of in is
// left for the next piece (*used says how much of in was converted).
bool piece_to_utf8(const std::string& charset, std::string_view in, std::string* out, size_t* used, size_t* bad);
// UTF-8 to the code page. False at a character the code page cannot hold
// (or bytes that are not UTF-8), *bad its offset in the UTF-8 text.
bool from_utf8(const std::string& charset, std::string_view in, std::string* out, size_t* bad);
// How many bytes of the conversion of in the first whole characters take
// that fit in room bytes; *used (when given) the bytes of in they came from.
size_t whole_within(const std::string& charset, std::string_view in, size_t room, size_t* used = nullptr);

// Diagnostic texts, in the words the target's server uses for them.
std::string untranslatable(const std::string& charset, std::string_view utf8, size_t at);
std::string invalid_bytes(const std::string& charset, std::string_view text, size_t at);

// The code page the connection converts narrow text with, or nullptr when it
// needs none (UTF-8). Before the connection is made: the locale's.
const std::string* of_connection(const client_dbc* dbc);
// Of the connection of a live handle of an ODBC handle type; a null dbc
// (environment, unknown type) answers the locale's.
const std::string* of_handle(SQLSMALLINT type, const void* h);
// Decides the connection's code page as a connect begins: the keyword's value
// in the connection string, else in the data source dsn, else the locale's.
// False (HY024 posted) when the named code page cannot be converted.
bool choose(client_dbc* dbc, std::string_view connection_string, const std::string& dsn);

}  // namespace codepage
}  // namespace kyvek::driver

#endif
