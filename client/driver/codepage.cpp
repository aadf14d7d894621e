// The application's code page (codepage.h): iconv both ways, and the choice
// a connection makes.
#include "codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "attr_list.h"
#include "driver.h"

namespace kyvek::driver {

namespace codepage {
namespace {

// Keeps only the letters and digits of name, upper-cased, so spellings such as "utf-8", "UTF8" and
// "Utf_8" all compare as "UTF8".
std::string upper_alnum(std::string_view name) {
  std::string s;
  for (char ch : name)
    if (std::isalnum(static_cast<unsigned char>(ch)))
      s += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// One iconv descriptor for the life of a conversion.
class Iconv {
 public:
  // The descriptor is opened in the constructor, and ok() must be checked before any conversion,
  // since a failed open leaves the (iconv_t)-1 sentinel.
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts in to out (grown as needed). False at input it cannot convert,
  // *bad its offset; with piece, a character cut at the end stops it instead
  // (*used: the bytes converted).
  bool whole(std::string_view in, std::string* out, size_t* bad, size_t* used = nullptr) {
    // The first guess is twice the input plus a little; E2BIG below doubles the buffer, and
    // conversion resumes at done, so bytes already written are kept.
    out->assign(in.size() * 2 + 8, '\0');
    char* src = const_cast<char*>(in.data());
    size_t left = in.size(), done = 0;
    for (;;) {
      char* dst = out->data() + done;
      size_t room = out->size() - done;
      // Once the input is used up, the call with a null source flushes any pending shift state.
      // Empty input therefore takes a single flushing call and then breaks with an empty result.
      const size_t r = iconv(cd_, left ? &src : nullptr, &left, &dst, &room);
      done = static_cast<size_t>(dst - out->data());
      if (r != static_cast<size_t>(-1)) {
        if (left == 0) break;
        continue;
      }
      // Output is full: the buffer grows, and the loop recomputes dst from done, because resize
      // may move the data.
      if (errno == E2BIG) {
        out->resize(out->size() * 2);
        continue;
      }
      // EINVAL is a character cut at the end of the input; with used given it ends the piece
      // successfully, and otherwise it is an error like EILSEQ.
      if (errno == EINVAL && used) break;
      *bad = in.size() - left;
      out->resize(done);
      return false;
    }
    out->resize(done);
    if (used) *used = in.size() - left;
    return true;
  }

  // Output bytes of the whole characters of in that fit in room.
  size_t within(std::string_view in, size_t room, size_t* used) {
    // A single iconv call into exactly room bytes stops before a character that does not fit, so
    // room - space counts output bytes of whole characters only. Example: three 2-byte UTF-8
    // letters into a single-byte page with room 2 gives 2, with *used 4.
    std::string buf(room, '\0');
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char* dst = buf.data();
    size_t space = room;
    iconv(cd_, &src, &left, &dst, &space);
    if (used) *used = in.size() - left;
    return room - space;
  }

 private:
  iconv_t cd_;
};

// The code page a connection uses before it is made, per thread.
const std::string* locale_or_null() {
  // thread_local keeps the returned pointer valid for the calling thread until its next call; each
  // call reads the locale again.
  thread_local std::string cs;
  cs = locale_charset();
  return cs.empty() ? nullptr : &cs;
}

}  // namespace

std::string conversion_name(std::string_view name) {
  const std::string u = upper_alnum(name);
  // Names that need no conversion collapse to "" (glibc's C-locale codeset "ANSI_X3.4-1968"
  // normalizes to "ANSIX341968"). Any other name is returned as given, unnormalized, because iconv
  // receives it.
  if (u.empty() || u == "UTF8" || u == "ANSIX341968" || u == "ASCII" || u == "USASCII") return "";
  return std::string(name);
}

std::string locale_charset() { return conversion_name(nl_langinfo(CODESET)); }

// Only the code-page-to-UTF-8 direction is opened; the descriptor is closed again at once.
bool supported(const std::string& charset) { return Iconv("UTF-8", charset.c_str()).ok(); }

bool to_utf8(const std::string& charset, std::string_view in, std::string* out, size_t* bad) {
  Iconv cd("UTF-8", charset.c_str());
  // When no converter can be opened, the error is reported at offset 0.
  if (!cd.ok()) {
    *bad = 0;
    return false;
  }
  return cd.whole(in, out, bad);
}

bool piece_to_utf8(const std::string& charset, std::string_view in, std::string* out, size_t* used, size_t* bad) {
  Iconv cd("UTF-8", charset.c_str());
  if (!cd.ok()) {
    *bad = 0;
    return false;
  }
  return cd.whole(in, out, bad, used);
}

bool from_utf8(const std::string& charset, std::string_view in, std::string* out, size_t* bad) {
  Iconv cd(charset.c_str(), "UTF-8");
  if (!cd.ok()) {
    *bad = 0;
    return false;
  }
  return cd.whole(in, out, bad);
}

size_t whole_within(const std::string& charset, std::string_view in, size_t room, size_t* used) {
  Iconv cd(charset.c_str(), "UTF-8");
  // When no converter can be opened, nothing fits: 0 bytes.
  return cd.ok() ? cd.within(in, room, used) : 0;
}

namespace {

std::string byte_list(std::string_view text, size_t at, size_t n) {
  std::string s;
  for (size_t i = at; i < text.size() && i < at + n; ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "%s0x%02x", s.empty() ? "" : " ", static_cast<unsigned char>(text[i]));
    s += b;
  }
  return s;
}

// The lead byte's high bits give the sequence length; a continuation byte (0x80–0xBF) counts as 1.
size_t utf8_length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

}  // namespace

std::string untranslatable(const std::string& charset, std::string_view utf8, size_t at) {
  // When at is past the end, n is 1, and byte_list then lists no bytes.
  const size_t n = at < utf8.size() ? utf8_length(static_cast<unsigned char>(utf8[at])) : 1;
  return "character with byte sequence " + byte_list(utf8, at, n) + " in encoding \"UTF8\" has no equivalent in " +
         "encoding \"" + charset + "\"";
}

std::string invalid_bytes(const std::string& charset, std::string_view text, size_t at) {
  // The first two bytes at the offset are shown, or fewer at the end of the text.
  return "invalid byte sequence for encoding \"" + charset + "\": " + byte_list(text, at, 2);
}

const std::string* of_connection(const client_dbc* dbc) {
  // Once choose has run, an empty name means UTF-8 or ASCII, so the answer is nullptr. Before
  // that, the locale decides.
  if (dbc && dbc->app_charset_chosen) return dbc->app_charset.empty() ? nullptr : &dbc->app_charset;
  return locale_or_null();
}

const std::string* of_handle(SQLSMALLINT type, const void* h) {
  switch (type) {
    case SQL_HANDLE_DBC: return of_connection(static_cast<const client_dbc*>(h));
    // A statement answers through its owning connection, and a descriptor through its dbc.
    case SQL_HANDLE_STMT: return of_connection(static_cast<const client_stmt*>(h)->owner);
    case SQL_HANDLE_DESC: return of_connection(static_cast<const client_desc*>(h)->dbc);
    default: return locale_or_null();
  }
}

bool choose(client_dbc* dbc, std::string_view connection_string, const std::string& dsn) {
  AttrList list;
  list.parse(connection_string);
  std::string named;
  // The keyword in the connection string wins. Otherwise the string's DSN is looked up, and
  // failing that the dsn argument.
  if (const std::string* v = list.get(kKeyword)) {
    named = *v;
  } else {
    const std::string* d = list.get("DSN");
    const std::string& name = d ? *d : dsn;
    if (!name.empty()) named = read_dsn_value(name.c_str(), kKeyword, "");
  }
  // When nothing names a code page, the locale's codeset is used. A named value is normalized, so
  // "utf8" becomes "" and needs no iconv check.
  const std::string cs = named.empty() ? locale_charset() : conversion_name(named);
  if (!cs.empty() && !supported(cs)) {
    post_client(&dbc->diag, dbc, 0, sqlstate::kHY024.state, false,
                "Invalid attribute value: %s=%s names no character set this system converts", kKeyword, named.c_str());
    return false;
  }
  // Both fields are set only on success; a rejected name leaves the connection as it was.
  dbc->app_charset = cs;
  dbc->app_charset_chosen = true;
  return true;
}

}  // namespace codepage
}  // namespace kyvek::driver
