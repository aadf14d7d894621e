// The entry points that convert text (wide.h): the application's text (UTF-16,
// or a narrow code page other than UTF-8) in, the narrow internal function,
// the application's text out. One template per function serves both sides.
#include "wide.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "codepage.h"
#include "codepage_data.h"

#include "api.h"
#include "trace.h"
#include "utf8.h"

namespace kyvek::driver {

namespace wide {

// Converts n UTF-16 units to UTF-8 in *out, joining each high-low surrogate pair into one code
// point. A surrogate without its partner stops the conversion: *bad gets that unit's index and the
// result is false, leaving *out partly filled. An SQL_NTS length is first replaced by the count of
// units before the first zero unit.
bool to_utf8(const SQLWCHAR* in, SQLLEN n, std::string* out, size_t* bad) {
  // An element of an application's array may start at any address: each
  // unit is copied out.
  const auto unit = [bytes = reinterpret_cast<const unsigned char*>(in)](SQLLEN i) {
    SQLWCHAR u;
    // The unit's bytes are copied instead of dereferencing in[i], so a text that is not aligned to
    // sizeof(SQLWCHAR) is still read correctly.
    std::memcpy(&u, bytes + i * static_cast<SQLLEN>(sizeof u), sizeof u);
    return u;
  };
  out->clear();
  // With SQL_NTS the terminating zero unit is found and counted here, so the loop below never sees
  // it.
  if (n == SQL_NTS) {
    n = 0;
    while (unit(n) != 0) ++n;
  }
  // n bytes is the least the result can need: every unit gives at least one UTF-8 byte, and a pair
  // gives four bytes from two units.
  out->reserve(static_cast<size_t>(n));
  for (SQLLEN i = 0; i < n; ++i) {
    uint32_t c = unit(i);
    // A pair is joined only when its low half lies inside the n units, so a high surrogate in the
    // last unit falls to the error branch below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00u);
      // Skips the low surrogate that was just consumed.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      *bad = static_cast<size_t>(i);
      // A low surrogate with no high surrogate before it, or a high one with no low one after it,
      // ends up here.
      return false;
    }
    // Non-surrogate units and joined pairs both take this step, so *out grows one code point at a
    // time.
    kyvek::append_utf8(c, *out);
  }
  return true;
}

// Decodes UTF-8 strictly into UTF-16, writing a surrogate pair for code points above 0xFFFF. The
// first bad sequence stops it: *bad gets the byte offset of that sequence's lead byte and the
// result is false. A lead byte that is a continuation byte (0x80-0xBF), one that would only start
// an overlong two-byte form (0xC0, 0xC1), and 0xF5-0xFF are all rejected.
bool to_utf16(std::string_view in, std::u16string* out, size_t* bad) {
  out->clear();
  // Every UTF-8 byte gives at most one UTF-16 unit, and a four-byte sequence gives only two, so
  // the input size is always enough room.
  out->reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    uint32_t c;
    size_t len;
    if (b < 0x80) {
      c = b, len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // The lead byte's payload bits are kept, and the continuation bytes below shift in six bits
      // each: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      c = b & 0x1Fu, len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0Fu, len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07u, len = 4;
    } else {
      *bad = i;
      return false;
    }
    // A sequence cut short by the end of the input is reported at its lead byte.
    if (i + len > in.size()) {
      *bad = i;
      return false;
    }
    for (size_t k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(in[i + k]);
      // Every byte after the lead must have the form 10xxxxxx.
      if ((cb & 0xC0) != 0x80) {
        *bad = i;
        return false;
      }
      c = (c << 6) | (cb & 0x3Fu);
    }
    // Rejects overlong three- and four-byte forms, encoded surrogates, and code points above
    // 0x10FFFF. Overlong two-byte forms were already excluded by the lead byte range.
    if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF))) {
      *bad = i;
      return false;
    }
    // For example 0x1F600 minus 0x10000 is 0xF600, which gives the high unit 0xD800 + 0x3D =
    // 0xD83D and the low unit 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return true;
}

// Returns how many bytes of in remain once a trailing multi-byte sequence that is not complete is
// dropped, so a text cut at a byte limit ends on a character boundary. Up to four trailing
// continuation bytes are counted back to their lead byte. The sequence length is read from the
// lead and compared with what is present. Example: 'a' E2 82 gives k = 1 and lead E2 needs 3 > 2,
// so 1 is returned; 'a' E2 82 AC gives 4.
size_t whole_prefix(std::string_view in) {
  size_t end = in.size(), k = 0;
  while (k < 4 && k < end && (static_cast<unsigned char>(in[end - 1 - k]) & 0xC0) == 0x80) ++k;
  // A text made only of continuation bytes has no lead to judge, so it is returned whole.
  if (k == end) return end;
  const auto lead = static_cast<unsigned char>(in[end - 1 - k]);
  // A byte below 0xC0 here is a single-byte character (or a stray continuation byte beyond four),
  // which counts as complete.
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return need > k + 1 ? end - 1 - k : end;
}

}  // namespace wide

namespace {

// The handle whose records a call's own findings go to; the diagnostic
// functions post nothing (they read the records).
struct Target {
  // One of kEnv, kDbc, kStmt or kDesc, and it tells handle_diag how to read h.
  int kind;
  void* h;
  // False for the diagnostic entry points: their conversion failures and truncation then post no
  // record, and text_out writes escapes instead of refusing.
  bool post = true;
};

// Posts SQLSTATE 22021 naming the problem and its offset (a unit index for wide text). SQL_ERROR
// is returned even when posting is off or the handle gives no diagnostic header.
SQLRETURN not_in_repertoire(const Target& t, const char* what, size_t at) {
  if (!t.post) return SQL_ERROR;
  const client_dbc* dbc = nullptr;
  if (diag_header* hdr = handle_diag(t.kind, t.h, &dbc))
    post_client(hdr, dbc, 0, "22021", false, "Character not in repertoire: %s (at %zu)", what, at);
  return SQL_ERROR;
}

// Posts the given state with a message built elsewhere, using "%s" so that a percent sign in text
// is not read as a format.
void post_state(const Target& t, const char* state, const std::string& text) {
  if (!t.post) return;
  const client_dbc* dbc = nullptr;
  if (diag_header* hdr = handle_diag(t.kind, t.h, &dbc)) post_client(hdr, dbc, 0, state, false, "%s", text.c_str());
}

// True for the first half of a UTF-16 surrogate pair (0xD800-0xDBFF).
bool high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// The application's side of a conversion: UTF-16 for the wide functions, the
// connection's code page for the narrow ones. Each counts the application's
// text in its own units (SQLWCHARs, bytes).
struct Wide {
  using Char = SQLWCHAR;
  using Text = std::u16string;
  // Bytes per application unit, used to turn byte capacities and lengths into units and back.
  static constexpr int64_t kUnit = sizeof(SQLWCHAR);
  // A length in bytes (attribute and descriptor values).
  static SQLLEN units_of_bytes(SQLLEN bytes) { return bytes >= 0 ? bytes / kUnit : bytes; }

  // Offsets in *bad count SQLWCHAR units, and not bytes.
  bool in(const void* text, SQLLEN n, std::string* out, size_t* bad) const {
    return wide::to_utf8(static_cast<const SQLWCHAR*>(text), n, out, bad);
  }
  // A wide text needs no copy for its refusal: refuse_in reports only the unit offset.
  static std::string_view raw(const void*, SQLLEN) { return {}; }
  // Wide input can fail only on a lone surrogate, so the message is fixed and the text itself is
  // ignored.
  SQLRETURN refuse_in(const Target& t, std::string_view, size_t bad) const {
    return not_in_repertoire(t, "the text holds an unpaired UTF-16 surrogate", bad);
  }
  // UTF-16 can hold every code point, so nothing needs escaping and lenient has no use here. Only
  // UTF-8 that is not well formed fails.
  bool out(std::string_view utf8, Text* u, size_t* bad, bool /*lenient*/) const { return wide::to_utf16(utf8, u, bad); }
  SQLRETURN refuse_out(const Target& t, std::string_view, size_t bad) const {
    return not_in_repertoire(t, "the server's text is not UTF-8", bad);
  }
  // Units of the first whole characters of u within room units.
  size_t within(std::string_view, const Text& u, size_t room) const {
    // A cut that would leave a high surrogate as the last unit backs off by one, so a pair is
    // never split. For u = 'a' D83D DE00 and room 2, k falls from 2 to 1.
    size_t k = std::min(u.size(), room);
    if (k > 0 && k < u.size() && high_surrogate(u[k - 1])) --k;
    return k;
  }
};

// The application's side for a narrow function on a connection with a code page other than UTF-8.
// Lengths count bytes of that code page, and conversions go through codepage with charset.
struct Narrow {
  using Char = SQLCHAR;
  using Text = std::string;
  // One byte per unit, so byte and unit counts agree.
  static constexpr int64_t kUnit = 1;
  // Byte lengths are already unit lengths.
  static SQLLEN units_of_bytes(SQLLEN bytes) { return bytes; }
  explicit Narrow(const std::string& cs) : charset(cs) {}
  // A reference to the caller's string. Each narrow entry point builds its Narrow as a temporary
  // for a single call, so the string must stay valid for that call.
  const std::string& charset;

  // Only used with n >= 0 or SQL_NTS, and an SQL_NTS text is measured up to its NUL.
  static std::string_view raw(const void* text, SQLLEN n) {
    const auto* p = static_cast<const char*>(text);
    return std::string_view(p, n == SQL_NTS ? std::strlen(p) : static_cast<size_t>(n));
  }
  // On failure *bad is whatever offset codepage::to_utf8 reports, and refuse_in passes it on to
  // codepage::invalid_bytes with the raw text.
  bool in(const void* text, SQLLEN n, std::string* out, size_t* bad) const {
    return codepage::to_utf8(charset, raw(text, n), out, bad);
  }
  // The message comes from codepage::invalid_bytes and the state is 22021, the same as for a wide
  // text with a lone surrogate.
  SQLRETURN refuse_in(const Target& t, std::string_view text, size_t bad) const {
    post_state(t, "22021", codepage::invalid_bytes(charset, text, bad));
    return SQL_ERROR;
  }
  // Lenient (diagnostic texts): a character the code page cannot hold is
  // written as <U+XXXX>, so that the record stays readable.
  bool out(std::string_view utf8, Text* s, size_t* bad, bool lenient) const {
    // The whole text is tried first, so the escaping path below runs only when some character does
    // not fit the code page.
    if (codepage::from_utf8(charset, utf8, s, bad)) return true;
    // When not lenient (any entry point that posts records), the failure goes back to text_out,
    // which calls refuse_out.
    if (!lenient) return false;
    // Discards whatever the failed whole-text attempt left, because the text is rebuilt one
    // character at a time.
    s->clear();
    std::u16string u;
    size_t b = 0;
    // The UTF-8 is checked once here, so the loop below can take sequence lengths from lead bytes
    // without checking them. b serves only as scratch for offsets.
    if (!wide::to_utf16(utf8, &u, &b)) return false;
    // Converts one character at a time, so characters the code page can hold keep their bytes and
    // only those it cannot are escaped.
    for (size_t i = 0; i < utf8.size();) {
      const auto lead = static_cast<unsigned char>(utf8[i]);
      // Because the UTF-8 was validated and the walk moves by whole sequences, i always lands on a
      // lead byte.
      const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      std::string one;
      if (codepage::from_utf8(charset, utf8.substr(i, n), &one, &b)) {
        *s += one;
      } else {
        std::u16string c;
        wide::to_utf16(utf8.substr(i, n), &c, &b);
        // A sequence that gave two units is joined back into its code point, and one that gave a
        // single unit is used as it is.
        const uint32_t cp = c.size() == 2 ? 0x10000 + ((c[0] - 0xD800u) << 10) + (c[1] - 0xDC00u) : c[0];
        char esc[16];
        // At least four hex digits: U+20AC gives <U+20AC> and U+1F600 gives <U+1F600>. Each fits
        // well within 16 bytes.
        std::snprintf(esc, sizeof esc, "<U+%04X>", cp);
        *s += esc;
      }
      i += n;
    }
    return true;
  }
  // Posts 22P05 with the text codepage::untranslatable builds from the UTF-8 and the offset where
  // conversion stopped.
  SQLRETURN refuse_out(const Target& t, std::string_view utf8, size_t bad) const {
    post_state(t, "22P05", codepage::untranslatable(charset, utf8, bad));
    return SQL_ERROR;
  }
  size_t within(std::string_view utf8, const Text& s, size_t room) const {
    // A text that fits is kept whole. Otherwise codepage::whole_within picks the cut from the
    // UTF-8 source, because a code page byte count cannot be cut safely without knowing character
    // boundaries.
    return room >= s.size() ? s.size() : codepage::whole_within(charset, utf8, room);
  }
};

// Text from the application, as UTF-8 for a narrow function. A null text or
// a negative length other than SQL_NTS goes on as given, for the narrow
// function to judge.
template <class C>
class In {
 public:
  // Converts at construction, so a caller can check ok() on every argument before calling
  // anything. A null text, or a negative length other than SQL_NTS, is not converted and keeps
  // ok() true.
  In(const C& k, const void* text, SQLLEN units) : k_(k), n_(units), null_(text == nullptr) {
    if (!null_ && (units >= 0 || units == SQL_NTS)) {
      ok_ = k.in(text, units, &s_, &bad_);
      // Only on failure is a view of the application's bytes kept. It points into the caller's
      // memory and is read by refuse() during the same call.
      if (!ok_) raw_ = C::raw(text, units);
    }
  }

  bool ok() const { return ok_; }
  // Posts (when t.post is set) and returns SQL_ERROR. The narrow function is then never called.
  SQLRETURN refuse(const Target& t) const { return k_.refuse_in(t, raw_, bad_); }
  // The pointer aims into s_, so the In must outlive the narrow call it is passed to. std::string
  // keeps a NUL after its data, so an SQL_NTS length is also valid.
  SQLCHAR* text() { return null_ ? nullptr : reinterpret_cast<SQLCHAR*>(s_.data()); }
  // The converted UTF-8, used by the wide connect functions to choose a code page.
  std::string_view view() const { return s_; }
  template <class L>
  L length_() const {
    // Null texts and other negative lengths pass through as they came, so the narrow function
    // sends its own answer for them.
    if (null_ || (n_ < 0 && n_ != SQL_NTS)) return static_cast<L>(n_);
    // Conversion can make a text longer: 100 UTF-16 units of CJK text become 300 bytes. When that
    // exceeds L (for SQLSMALLINT, over 32767 bytes), SQL_NTS is given so the narrow function
    // measures up to the NUL.
    if (n_ == SQL_NTS || s_.size() > static_cast<size_t>(std::numeric_limits<L>::max())) return SQL_NTS;
    return static_cast<L>(s_.size());
  }

 private:
  // The converter is held by reference and is needed only by refuse().
  const C& k_;
  // The length as the application gave it, in its own units.
  SQLLEN n_;
  bool null_;
  // Stays true when no conversion was tried.
  bool ok_ = true;
  // The offset of the first unconvertible input, in units of the application's side.
  size_t bad_ = 0;
  std::string s_;
  std::string_view raw_;  // the application's text that did not convert
};

// The length to give the narrow function for a converted text.
template <class L, class C>
L length_of(const In<C>& x) {
  // The template keyword is needed because In<C> depends on a template parameter.
  return x.template length_<L>();
}

// How an answer is counted and fetched.
template <class L>
struct Out {
  // The application's buffer. Null means only the length is wanted.
  SQLPOINTER buf;
  // The application's capacity, in bytes or in units according to bytes.
  L cap;
  // Receives the whole length of the answer. Null when the application gave no length pointer.
  L* len;
  bool bytes;         // cap and *len count bytes (else the application's units)
  // False for calls that change state (connect, browse connect, and SQLError, which consumes a
  // record): they get one call with the largest buffer.
  bool again = true;  // the narrow call may be made again for the whole text
};

// Runs call(buffer, capacity, &length) (the narrow function's text out) and
// hands its text to the application in its units: whole with its NUL when it
// fits, else cut before the NUL (never inside a character) with 01004;
// *len gets the whole length. A call that may be repeated gets a buffer for
// what the application can take and is made again when the text is longer;
// one that may not (it changes state) gets the largest buffer at once.
template <class L, class C, class Call>
SQLRETURN text_out(const C& k, const Target& t, Out<L> o, Call&& call) {
  // A negative capacity is handed to the narrow function as it stands, with no buffer, so its own
  // check answers. n is local, so *o.len is not written.
  if (o.cap < 0) {
    L n = 0;
    return call(nullptr, o.cap, &n);  // the narrow function's own answer
  }
  // For example 21 bytes for a wide buffer with a two-byte SQLWCHAR gives 10 units, and the odd
  // byte is not used.
  const int64_t units = o.bytes ? o.cap / C::kUnit : o.cap;
  // The internal buffer never grows past L's maximum or 1 MiB, whichever is smaller. For
  // SQLSMALLINT that is 32767 bytes.
  const int64_t limit = std::min<int64_t>(std::numeric_limits<L>::max(), 1 << 20);
  // Room for the text a narrow function answers whole, so that it seldom
  // cuts (and posts) itself.
  int64_t narrow = std::min<int64_t>(limit, o.again ? std::max<int64_t>(units * 4 + 1, 4096) : 32767);
  // Four UTF-8 bytes per application unit plus the NUL covers every character: 100 units asks 401,
  // raised to 4096, and 2000 units gives 8001. A call that is not repeated gets 32767, capped by
  // limit.
  std::string buf(static_cast<size_t>(narrow), '\0');
  L n = 0;
  // n receives the narrow function's length, in UTF-8 bytes.
  SQLRETURN rc = call(reinterpret_cast<SQLCHAR*>(buf.data()), static_cast<L>(narrow), &n);
  // A failure returns before anything is written to the application's buffer or length.
  // SQL_NEED_DATA is let through as a result with text.
  if (!rc_ok(rc) && rc != SQL_NEED_DATA) return rc;
  // Cut by the narrow function (some answer the cut length, not the whole);
  // one that said so has posted its 01004 already.
  auto filled = [&] { return n >= narrow || strnlen(buf.data(), buf.size()) + 1 >= buf.size(); };
  // When the narrow function itself reported the cut, it has already posted 01004, so the cut path
  // below does not post it a second time.
  const bool narrow_cut = filled() && rc == SQL_SUCCESS_WITH_INFO;
  // Only repeatable calls retry. Each retry at least doubles the buffer or grows it to the
  // reported length plus the NUL, and stops at limit.
  while (o.again && filled() && narrow < limit) {
    // A narrow function that reports its whole length gets exactly enough in one step (n = 10000
    // gives 10001). One that reports only the cut length doubles, from 4096 to 8192.
    narrow = std::min<int64_t>(limit, std::max<int64_t>(static_cast<int64_t>(n) + 1, narrow * 2));
    buf.assign(static_cast<size_t>(narrow), '\0');
    // The call is made again from scratch, so its other outputs, such as describe_col's type and
    // size, are rewritten with the same values.
    rc = call(reinterpret_cast<SQLCHAR*>(buf.data()), static_cast<L>(narrow), &n);
    if (!rc_ok(rc) && rc != SQL_NEED_DATA) return rc;
  }
  // The bytes before the narrow function's NUL. strnlen stops at the buffer end when no NUL was
  // written.
  size_t have = strnlen(buf.data(), buf.size());
  // A text the narrow function cut may end inside a character.
  if (filled()) have = wide::whole_prefix(std::string_view(buf.data(), have));
  // When the answer is still filled here, whole_prefix has dropped a sequence that was cut short.
  const std::string_view utf8(buf.data(), have);
  typename C::Text u;
  size_t bad = 0;
  // The diagnostic functions (post false) convert leniently, so text that the code page cannot
  // hold becomes <U+XXXX> escapes rather than a refusal.
  if (!k.out(utf8, &u, &bad, !t.post)) return k.refuse_out(t, utf8, bad);
  // Bytes the narrow function reported beyond those received, left unconverted.
  const int64_t more = n > static_cast<int64_t>(have) ? n - static_cast<int64_t>(have) : 0;
  // The length reported to the application: the converted units plus the unseen rest counted one
  // unit per byte. Example: n = 50000, have = 32767 and u of 30000 units give 30000 + 17233 =
  // 47233.
  const int64_t full = static_cast<int64_t>(u.size()) + more;
  // A byte-counted buffer gets the length times kUnit, clamped to L's maximum.
  if (o.len)
    *o.len = static_cast<L>(std::min<int64_t>(o.bytes ? full * C::kUnit : full, std::numeric_limits<L>::max()));
  bool cut = false;
  // With no buffer only the length is answered, and cut stays false, so no 01004 is raised.
  if (o.buf) {
    auto* out = static_cast<typename C::Char*>(o.buf);
    if (units > 0) {
      size_t keep = u.size();
      // The text is cut when it leaves no unit for the NUL or when part of it was never fetched.
      // With units = 10, a 9-unit text fits with its NUL at out[9], while a 10-unit text is cut to
      // within(9).
      if (static_cast<int64_t>(keep) >= units || more > 0) {
        // units - 1 keeps one unit free for the terminating NUL, and within keeps the cut on a
        // character boundary.
        keep = k.within(utf8, u, static_cast<size_t>(units - 1));
        cut = true;
      }
      std::memcpy(out, u.data(), keep * sizeof(typename C::Char));
      out[keep] = 0;
    } else {
      // A buffer holding less than one unit (capacity 0, or 1 byte for wide text) gets nothing
      // written, and any text counts as cut.
      cut = full > 0;
    }
  }
  if (cut) {
    // With post off (the diagnostic functions) no record is added, although the return code below
    // still changes.
    if (t.post && !narrow_cut) {
      const client_dbc* dbc = nullptr;
      if (diag_header* hdr = handle_diag(t.kind, t.h, &dbc)) {
        // The header's return code is raised as well, so the record and the call's answer agree.
        post_client(hdr, dbc, 4, sqlstate::k01004, false);
        set_return_code(hdr, SQL_SUCCESS_WITH_INFO);
      }
    }
    // An error or SQL_NEED_DATA keeps its own code, and only plain success is raised to
    // SQL_SUCCESS_WITH_INFO.
    if (rc == SQL_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

// Fields and attributes whose values are text.
bool desc_text_field(SQLSMALLINT f) {
  // Only these descriptor fields are routed through text conversion. Any other field goes to the
  // narrow function as it is, because its value is numeric or a pointer.
  switch (f) {
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_TYPE_NAME: return true;
    default: return false;
  }
}
// SQLColAttribute adds the ODBC 2 column name.
bool column_text_field(SQLUSMALLINT f) { return f == SQL_COLUMN_NAME || desc_text_field(static_cast<SQLSMALLINT>(f)); }
// The diagnostic fields whose values are text. Any other field, such as a row count or native
// code, passes straight through.
bool diag_text_field(SQLSMALLINT id) {
  switch (id) {
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_SERVER_NAME:
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_DYNAMIC_FUNCTION: return true;
    default: return false;
  }
}
// The connection attributes that take or return text. For set, their value is a string pointer
// with a byte length.
bool connect_text_attr(SQLINTEGER a) {
  return a == SQL_ATTR_CURRENT_CATALOG || a == SQL_ATTR_TRACEFILE || a == SQL_ATTR_TRANSLATE_LIB;
}

// Every handle type that is not environment, connection or statement is treated as a descriptor.
int kind_of_type(SQLSMALLINT type) {
  switch (type) {
    case SQL_HANDLE_ENV: return kEnv;
    case SQL_HANDLE_DBC: return kDbc;
    case SQL_HANDLE_STMT: return kStmt;
    default: return kDesc;
  }
}

// Copies the five SQLSTATE characters and a terminator into the application's character type. Each
// byte is widened as it is, which is correct for the ASCII characters an SQLSTATE uses. A null
// state buffer is left alone.
template <class Char>
void widen_state(const SQLCHAR* narrow, Char* state) {
  if (!state) return;
  for (int i = 0; i < 5; ++i) state[i] = narrow[i];
  state[5] = 0;
}

}  // namespace

namespace api {
namespace {

// The code page a connect chooses (codepage.h); a connection already made
// keeps its own (the connect itself then fails).
bool choose_code_page(SQLHDBC h, std::string_view text, const std::string& dsn) {
  // Returns true without choosing in two cases: the connection is already made, or a browse
  // connect has begun. The connect call that follows then fails or goes on with the code page it
  // already has.
  auto* dbc = static_cast<client_dbc*>(h);
  if (is_connected(dbc) || dbc->browse_state != 0) return true;
  // codepage::choose gets either the connection string or the DSN, and each caller passes an empty
  // value for the other.
  return codepage::choose(dbc, text, dsn);
}

// Converts the DSN, user and password, then calls connect with the UTF-8 texts.
template <class C>
SQLRETURN connect_t(const C& k, SQLHDBC h, typename C::Char* dsn, SQLSMALLINT dsn_len, typename C::Char* uid,
                    SQLSMALLINT uid_len, typename C::Char* pwd, SQLSMALLINT pwd_len) {
  const Target t{kDbc, h};
  // All three texts are converted before any is checked, and the first failure in DSN, user,
  // password order is the one reported.
  In<C> d(k, dsn, dsn_len), u(k, uid, uid_len), p(k, pwd, pwd_len);
  for (const In<C>* x : {&d, &u, &p})
    if (!x->ok()) return x->refuse(t);
  // The wide path chooses the code page from the converted DSN. The narrow entry point has already
  // chosen, because it needs a code page to convert at all.
  if constexpr (std::is_same_v<C, Wide>)
    if (!choose_code_page(h, "", std::string(d.view()))) return SQL_ERROR;
  return connect(h, d.text(), length_of<SQLSMALLINT>(d), u.text(), length_of<SQLSMALLINT>(u), p.text(),
                 length_of<SQLSMALLINT>(p));
}

// Converts the connection string, calls driver_connect once with a 32767-byte buffer (again is
// false, because connecting changes state), and returns the completed string in the application's
// units.
template <class C>
SQLRETURN driver_connect_t(const C& k, SQLHDBC h, SQLHWND hwnd, typename C::Char* in, SQLSMALLINT inlen,
                           typename C::Char* out, SQLSMALLINT outmax, SQLSMALLINT* outlen, SQLUSMALLINT completion) {
  const Target t{kDbc, h};
  In<C> text(k, in, inlen);
  if (!text.ok()) return text.refuse(t);
  // Chosen after conversion, because choose needs the connection string as UTF-8.
  if constexpr (std::is_same_v<C, Wide>)
    if (!choose_code_page(h, text.view(), "")) return SQL_ERROR;
  // bytes is false: outmax and *outlen count characters of the application's side.
  return text_out<SQLSMALLINT>(
      k, t, {out, outmax, outlen, false, false}, [&](SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* n) {
        return driver_connect(h, hwnd, text.text(), length_of<SQLSMALLINT>(text), b, c, n, completion);
      });
}

// Converts the browse request and returns the browse result. The call is made once, because each
// browse step moves the connection on.
template <class C>
SQLRETURN browse_connect_t(const C& k, SQLHDBC h, typename C::Char* in, SQLSMALLINT inlen, typename C::Char* out,
                           SQLSMALLINT outmax, SQLSMALLINT* outlen) {
  const Target t{kDbc, h};
  In<C> text(k, in, inlen);
  if (!text.ok()) return text.refuse(t);
  if constexpr (std::is_same_v<C, Wide>)
    if (!choose_code_page(h, text.view(), "")) return SQL_ERROR;
  return text_out<SQLSMALLINT>(k, t, {out, outmax, outlen, false, false},
                               [&](SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* n) {
                                 return browse_connect(h, text.text(), length_of<SQLSMALLINT>(text), b, c, n);
                               });
}

// A refused statement text posts 22021 on the statement, and exec_direct is never called.
template <class C>
SQLRETURN exec_direct_t(const C& k, SQLHSTMT h, typename C::Char* text, SQLINTEGER len) {
  In<C> sql(k, text, len);
  if (!sql.ok()) return sql.refuse({kStmt, h});
  return exec_direct(h, sql.text(), length_of<SQLINTEGER>(sql));
}

// The same conversion as exec_direct_t, feeding prepare.
template <class C>
SQLRETURN prepare_t(const C& k, SQLHSTMT h, typename C::Char* text, SQLINTEGER len) {
  In<C> sql(k, text, len);
  if (!sql.ok()) return sql.refuse({kStmt, h});
  return prepare(h, sql.text(), length_of<SQLINTEGER>(sql));
}

// The translation does not change state, so text_out may call native_sql again with a larger
// buffer.
template <class C>
SQLRETURN native_sql_t(const C& k, SQLHDBC h, typename C::Char* in, SQLINTEGER inlen, typename C::Char* out,
                       SQLINTEGER outmax, SQLINTEGER* outlen) {
  const Target t{kDbc, h};
  In<C> sql(k, in, inlen);
  if (!sql.ok()) return sql.refuse(t);
  return text_out<SQLINTEGER>(k, t, {out, outmax, outlen, false}, [&](SQLCHAR* b, SQLINTEGER c, SQLINTEGER* n) {
    return native_sql(h, sql.text(), length_of<SQLINTEGER>(sql), b, c, n);
  });
}

// Only the column name is converted. type, size, digits and nullable go straight to describe_col
// and are rewritten on each repeated call.
template <class C>
SQLRETURN describe_col_t(const C& k, SQLHSTMT h, SQLUSMALLINT col, typename C::Char* name, SQLSMALLINT cap,
                         SQLSMALLINT* name_len, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                         SQLSMALLINT* nullable) {
  return text_out<SQLSMALLINT>(k, {kStmt, h}, {name, cap, name_len, false},
                               [&](SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* n) {
                                 return describe_col(h, col, b, c, n, type, size, digits, nullable);
                               });
}

// A column field that is not text goes straight to col_attribute with the application's own buffer
// and lengths.
template <class C>
SQLRETURN col_attribute_t(const C& k, SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER buf, SQLSMALLINT cap,
                          SQLSMALLINT* len, SQLLEN* num) {
  if (!column_text_field(field)) return col_attribute(h, col, field, buf, cap, len, num);
  // For text fields cap and *len count bytes (bytes = true), so a wide buffer's capacity is halved
  // into units.
  return text_out<SQLSMALLINT>(k, {kStmt, h}, {buf, cap, len, true}, [&](SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* n) {
    return col_attribute(h, col, field, b, c, n, num);
  });
}

// The ODBC 2 form, routed the same way as col_attribute_t.
template <class C>
SQLRETURN col_attributes_t(const C& k, SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER buf,
                           SQLSMALLINT cap, SQLSMALLINT* len, SQLLEN* num) {
  if (!column_text_field(field)) return col_attributes(h, col, field, buf, cap, len, num);
  return text_out<SQLSMALLINT>(k, {kStmt, h}, {buf, cap, len, true}, [&](SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* n) {
    return col_attributes(h, col, field, b, c, n, num);
  });
}

// The record is read without posting (post false), so a conversion problem or truncation does not
// add a record to the list being read.
template <class C>
SQLRETURN get_diag_rec_t(const C& k, SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, typename C::Char* state,
                         SQLINTEGER* native, typename C::Char* msg, SQLSMALLINT cap, SQLSMALLINT* len) {
  // The narrow function writes the SQLSTATE here, and widen_state copies it to the application
  // only after a successful call.
  SQLCHAR narrow_state[6] = {};
  SQLRETURN rc = text_out<SQLSMALLINT>(k, {kind_of_type(type), h, false}, {msg, cap, len, false},
                                       [&](SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* n) {
                                         return get_diag_rec(type, h, rec, narrow_state, native, b, c, n);
                                       });
  if (rc_ok(rc)) widen_state(narrow_state, state);
  return rc;
}

template <class C>
SQLRETURN get_diag_field_t(const C& k, SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id, SQLPOINTER buf,
                           SQLSMALLINT cap, SQLSMALLINT* len) {
  // A field that is not text, such as a row count or native code, goes straight to get_diag_field.
  if (!diag_text_field(id)) return get_diag_field(type, h, rec, id, buf, cap, len);
  return text_out<SQLSMALLINT>(
      k, {kind_of_type(type), h, false}, {buf, cap, len, true},
      [&](SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* n) { return get_diag_field(type, h, rec, id, b, c, n); });
}

template <class C>
SQLRETURN error_t(const C& k, SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, typename C::Char* state, SQLINTEGER* native,
                  typename C::Char* msg, SQLSMALLINT cap, SQLSMALLINT* len) {
  // Each call takes the next record: made once, with room for any text.
  SQLCHAR narrow_state[6] = {};
  // The most specific handle given is the one used: the statement if any, else the connection,
  // else the environment.
  const Target t{stmt ? kStmt : dbc ? kDbc : kEnv, stmt ? stmt : dbc ? dbc : env, false};
  // again is false: a second call would return the next record and not this one.
  SQLRETURN rc = text_out<SQLSMALLINT>(
      k, t, {msg, cap, len, false, false},
      [&](SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* n) { return error(env, dbc, stmt, narrow_state, native, b, c, n); });
  if (rc_ok(rc)) widen_state(narrow_state, state);
  return rc;
}

// Only answers that info_answer_is_text accepts are converted, and bytes = true because those
// lengths count bytes.
template <class C>
SQLRETURN get_info_t(const C& k, SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT cap, SQLSMALLINT* len) {
  if (!info_answer_is_text(type)) return get_info(h, type, value, cap, len);
  return text_out<SQLSMALLINT>(k, {kDbc, h}, {value, cap, len, true},
                               [&](SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* n) { return get_info(h, type, b, c, n); });
}

template <class C>
SQLRETURN set_connect_attr_t(const C& k, SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
  // A null value or an attribute that is not text goes straight to set_connect_attr.
  if (!connect_text_attr(attr) || !value) return set_connect_attr(h, attr, value, len);
  // The application's length counts bytes: for wide text with a two-byte SQLWCHAR, 20 bytes become
  // 10 units. SQL_NTS and other negative values pass unchanged.
  In<C> text(k, value, C::units_of_bytes(len));
  if (!text.ok()) return text.refuse({kDbc, h});
  return set_connect_attr(h, attr, text.text(), length_of<SQLINTEGER>(text));
}

template <class C>
SQLRETURN get_connect_attr_t(const C& k, SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER cap,
                             SQLINTEGER* len) {
  // Attributes that are not text are answered directly into the application's buffer.
  if (!connect_text_attr(attr)) return get_connect_attr(h, attr, value, cap, len);
  return text_out<SQLINTEGER>(k, {kDbc, h}, {value, cap, len, true}, [&](SQLCHAR* b, SQLINTEGER c, SQLINTEGER* n) {
    return get_connect_attr(h, attr, b, c, n);
  });
}

template <class C>
SQLRETURN set_connect_option_t(const C& k, SQLHDBC h, SQLUSMALLINT option, SQLULEN value) {
  // An ODBC 2 option carries its text as a pointer cast to SQLULEN.
  auto* p = reinterpret_cast<SQLPOINTER>(value);
  if (!connect_text_attr(option) || !p) return set_connect_option(h, option, value);
  // ODBC 2 option strings carry no length, so the text is taken up to its NUL.
  In<C> text(k, p, SQL_NTS);
  if (!text.ok()) return text.refuse({kDbc, h});
  // The converted text goes through set_connect_attr rather than set_connect_option, with SQL_NTS
  // as its length.
  return set_connect_attr(h, option, text.text(), SQL_NTS);
}

template <class C>
SQLRETURN get_connect_option_t(const C& k, SQLHDBC h, SQLUSMALLINT option, SQLPOINTER value) {
  // Only text options are converted. Others go straight to get_connect_option.
  if (!connect_text_attr(option)) return get_connect_option(h, option, value);
  // An ODBC 2 option's text buffer holds SQL_MAX_OPTION_STRING_LENGTH bytes.
  return text_out<SQLINTEGER>(
      k, {kDbc, h}, {value, SQL_MAX_OPTION_STRING_LENGTH, nullptr, true},
      [&](SQLCHAR* b, SQLINTEGER c, SQLINTEGER* n) { return get_connect_attr(h, option, b, c, n); });
}

// The cursor name is only read, so text_out may repeat the call.
template <class C>
SQLRETURN get_cursor_name_t(const C& k, SQLHSTMT h, typename C::Char* name, SQLSMALLINT cap, SQLSMALLINT* len) {
  return text_out<SQLSMALLINT>(k, {kStmt, h}, {name, cap, len, false},
                               [&](SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* n) { return get_cursor_name(h, b, c, n); });
}

// A name that will not convert posts 22021 on the statement and leaves its cursor name unchanged.
template <class C>
SQLRETURN set_cursor_name_t(const C& k, SQLHSTMT h, typename C::Char* name, SQLSMALLINT len) {
  In<C> text(k, name, len);
  if (!text.ok()) return text.refuse({kStmt, h});
  return set_cursor_name(h, text.text(), length_of<SQLSMALLINT>(text));
}

// cap and *len count bytes for descriptor fields, as for every field that is not text.
template <class C>
SQLRETURN get_desc_field_t(const C& k, SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER cap,
                           SQLINTEGER* len) {
  if (!desc_text_field(field)) return get_desc_field(h, rec, field, value, cap, len);
  return text_out<SQLINTEGER>(k, {kDesc, h}, {value, cap, len, true}, [&](SQLCHAR* b, SQLINTEGER c, SQLINTEGER* n) {
    return get_desc_field(h, rec, field, b, c, n);
  });
}

template <class C>
SQLRETURN set_desc_field_t(const C& k, SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                           SQLINTEGER len) {
  // A null value goes straight through, as does a field that is not text, and those pointers are
  // never read as text.
  if (!desc_text_field(field) || !value) return set_desc_field(h, rec, field, value, len);
  // len counts bytes, turned into units here as in set_connect_attr_t.
  In<C> text(k, value, C::units_of_bytes(len));
  if (!text.ok()) return text.refuse({kDesc, h});
  return set_desc_field(h, rec, field, text.text(), length_of<SQLINTEGER>(text));
}

// Only the name is converted. The other outputs are written by get_desc_rec on each call that
// text_out makes.
template <class C>
SQLRETURN get_desc_rec_t(const C& k, SQLHDESC h, SQLSMALLINT rec, typename C::Char* name, SQLSMALLINT cap,
                         SQLSMALLINT* name_len, SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length,
                         SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  return text_out<SQLSMALLINT>(
      k, {kDesc, h}, {name, cap, name_len, false}, [&](SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* n) {
        return get_desc_rec(h, rec, b, c, n, type, subtype, length, precision, scale, nullable);
      });
}

// The catalog functions: every name converted, then the narrow function.
#define KY_NAMES2(a, b) In<C> a##_(k, a, a##n), b##_(k, b, b##n);
// KY_NAMES2 declares two In objects named after their arguments with a trailing underscore, each
// taking its length from the argument plus n. KY_CHECK returns the refusal of the first name that
// failed, in the order listed.
#define KY_CHECK(...)                  \
  for (const In<C>* x : {__VA_ARGS__}) \
    if (!x->ok()) return x->refuse({kStmt, h});
// Expands to a converted name's pointer and its SQLSMALLINT length, the pair that each catalog
// function takes.
#define KY_ARG(a) a##_.text(), length_of<SQLSMALLINT>(a##_)

// Converts the catalog, schema, table and type names, in that order of checking.
template <class C>
SQLRETURN tables_t(const C& k, SQLHSTMT h, typename C::Char* c, SQLSMALLINT cn, typename C::Char* s, SQLSMALLINT sn,
                   typename C::Char* t, SQLSMALLINT tn, typename C::Char* y, SQLSMALLINT yn) {
  // Each name is converted before any is checked, so a failure in the first still leaves the rest
  // converted.
  KY_NAMES2(c, s)
  KY_NAMES2(t, y)
  KY_CHECK(&c_, &s_, &t_, &y_)
  return tables(h, KY_ARG(c), KY_ARG(s), KY_ARG(t), KY_ARG(y));
}

// The fourth name is the column name.
template <class C>
SQLRETURN columns_t(const C& k, SQLHSTMT h, typename C::Char* c, SQLSMALLINT cn, typename C::Char* s, SQLSMALLINT sn,
                    typename C::Char* t, SQLSMALLINT tn, typename C::Char* o, SQLSMALLINT on) {
  KY_NAMES2(c, s)
  KY_NAMES2(t, o)
  KY_CHECK(&c_, &s_, &t_, &o_)
  return columns(h, KY_ARG(c), KY_ARG(s), KY_ARG(t), KY_ARG(o));
}

template <class C>
SQLRETURN column_privileges_t(const C& k, SQLHSTMT h, typename C::Char* c, SQLSMALLINT cn, typename C::Char* s,
                              SQLSMALLINT sn, typename C::Char* t, SQLSMALLINT tn, typename C::Char* o,
                              SQLSMALLINT on) {
  KY_NAMES2(c, s)
  KY_NAMES2(t, o)
  KY_CHECK(&c_, &s_, &t_, &o_)
  return column_privileges(h, KY_ARG(c), KY_ARG(s), KY_ARG(t), KY_ARG(o));
}

// Three names only. t_ is declared directly, because KY_NAMES2 always takes two.
template <class C>
SQLRETURN table_privileges_t(const C& k, SQLHSTMT h, typename C::Char* c, SQLSMALLINT cn, typename C::Char* s,
                             SQLSMALLINT sn, typename C::Char* t, SQLSMALLINT tn) {
  KY_NAMES2(c, s)
  In<C> t_(k, t, tn);
  KY_CHECK(&c_, &s_, &t_)
  return table_privileges(h, KY_ARG(c), KY_ARG(s), KY_ARG(t));
}

template <class C>
SQLRETURN primary_keys_t(const C& k, SQLHSTMT h, typename C::Char* c, SQLSMALLINT cn, typename C::Char* s,
                         SQLSMALLINT sn, typename C::Char* t, SQLSMALLINT tn) {
  KY_NAMES2(c, s)
  In<C> t_(k, t, tn);
  KY_CHECK(&c_, &s_, &t_)
  return primary_keys(h, KY_ARG(c), KY_ARG(s), KY_ARG(t));
}

// The third name is the procedure name.
template <class C>
SQLRETURN procedures_t(const C& k, SQLHSTMT h, typename C::Char* c, SQLSMALLINT cn, typename C::Char* s, SQLSMALLINT sn,
                       typename C::Char* p, SQLSMALLINT pn) {
  KY_NAMES2(c, s)
  In<C> p_(k, p, pn);
  KY_CHECK(&c_, &s_, &p_)
  return procedures(h, KY_ARG(c), KY_ARG(s), KY_ARG(p));
}

template <class C>
SQLRETURN statistics_t(const C& k, SQLHSTMT h, typename C::Char* c, SQLSMALLINT cn, typename C::Char* s, SQLSMALLINT sn,
                       typename C::Char* t, SQLSMALLINT tn, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  KY_NAMES2(c, s)
  In<C> t_(k, t, tn);
  KY_CHECK(&c_, &s_, &t_)
  return statistics(h, KY_ARG(c), KY_ARG(s), KY_ARG(t), unique, reserved);
}

// id, scope and nullable are not text and pass through unchanged.
template <class C>
SQLRETURN special_columns_t(const C& k, SQLHSTMT h, SQLUSMALLINT id, typename C::Char* c, SQLSMALLINT cn,
                            typename C::Char* s, SQLSMALLINT sn, typename C::Char* t, SQLSMALLINT tn,
                            SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  KY_NAMES2(c, s)
  In<C> t_(k, t, tn);
  KY_CHECK(&c_, &s_, &t_)
  return special_columns(h, id, KY_ARG(c), KY_ARG(s), KY_ARG(t), scope, nullable);
}

template <class C>
SQLRETURN procedure_columns_t(const C& k, SQLHSTMT h, typename C::Char* c, SQLSMALLINT cn, typename C::Char* s,
                              SQLSMALLINT sn, typename C::Char* p, SQLSMALLINT pn, typename C::Char* o,
                              SQLSMALLINT on) {
  KY_NAMES2(c, s)
  KY_NAMES2(p, o)
  KY_CHECK(&c_, &s_, &p_, &o_)
  return procedure_columns(h, KY_ARG(c), KY_ARG(s), KY_ARG(p), KY_ARG(o));
}

// Six names: three for the primary key table and three for the foreign key table.
template <class C>
SQLRETURN foreign_keys_t(const C& k, SQLHSTMT h, typename C::Char* pc, SQLSMALLINT pcn, typename C::Char* ps,
                         SQLSMALLINT psn, typename C::Char* pt, SQLSMALLINT ptn, typename C::Char* fc, SQLSMALLINT fcn,
                         typename C::Char* fs, SQLSMALLINT fsn, typename C::Char* ft, SQLSMALLINT ftn) {
  KY_NAMES2(pc, ps)
  KY_NAMES2(pt, fc)
  KY_NAMES2(fs, ft)
  KY_CHECK(&pc_, &ps_, &pt_, &fc_, &fs_, &ft_)
  return foreign_keys(h, KY_ARG(pc), KY_ARG(ps), KY_ARG(pt), KY_ARG(fc), KY_ARG(fs), KY_ARG(ft));
}

#undef KY_NAMES2
#undef KY_CHECK
#undef KY_ARG

// Gives the narrow text as bytes for choosing a code page before any conversion. A null text or a
// negative length other than SQL_NTS gives an empty view.
std::string_view raw(const SQLCHAR* text, SQLLEN n) {
  if (!text || (n < 0 && n != SQL_NTS)) return {};
  const auto* p = reinterpret_cast<const char*>(text);
  return std::string_view(p, n == SQL_NTS ? std::strlen(p) : static_cast<size_t>(n));
}

// A null result means the connection is in UTF-8, so the narrow entry points call the internal
// function directly.
const std::string* connection_code_page(SQLHDBC h) { return codepage::of_connection(static_cast<client_dbc*>(h)); }

}  // namespace

// The wide functions.
SQLRETURN connect_w(SQLHDBC h, SQLWCHAR* dsn, SQLSMALLINT dsn_len, SQLWCHAR* uid, SQLSMALLINT uid_len, SQLWCHAR* pwd,
                    SQLSMALLINT pwd_len) {
  // Each wide entry point builds a Wide for the one call and hands everything to the shared
  // template.
  return connect_t(Wide{}, h, dsn, dsn_len, uid, uid_len, pwd, pwd_len);
}
SQLRETURN driver_connect_w(SQLHDBC h, SQLHWND hwnd, SQLWCHAR* in, SQLSMALLINT inlen, SQLWCHAR* out, SQLSMALLINT outmax,
                           SQLSMALLINT* outlen, SQLUSMALLINT completion) {
  return driver_connect_t(Wide{}, h, hwnd, in, inlen, out, outmax, outlen, completion);
}
SQLRETURN browse_connect_w(SQLHDBC h, SQLWCHAR* in, SQLSMALLINT inlen, SQLWCHAR* out, SQLSMALLINT outmax,
                           SQLSMALLINT* outlen) {
  return browse_connect_t(Wide{}, h, in, inlen, out, outmax, outlen);
}
SQLRETURN exec_direct_w(SQLHSTMT h, SQLWCHAR* text, SQLINTEGER len) { return exec_direct_t(Wide{}, h, text, len); }
SQLRETURN prepare_w(SQLHSTMT h, SQLWCHAR* text, SQLINTEGER len) { return prepare_t(Wide{}, h, text, len); }
SQLRETURN native_sql_w(SQLHDBC h, SQLWCHAR* in, SQLINTEGER inlen, SQLWCHAR* out, SQLINTEGER outmax,
                       SQLINTEGER* outlen) {
  return native_sql_t(Wide{}, h, in, inlen, out, outmax, outlen);
}
SQLRETURN describe_col_w(SQLHSTMT h, SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT cap, SQLSMALLINT* name_len,
                         SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return describe_col_t(Wide{}, h, col, name, cap, name_len, type, size, digits, nullable);
}
SQLRETURN col_attribute_w(SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER buf, SQLSMALLINT cap,
                          SQLSMALLINT* len, SQLLEN* num) {
  return col_attribute_t(Wide{}, h, col, field, buf, cap, len, num);
}
SQLRETURN col_attributes_w(SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER buf, SQLSMALLINT cap,
                           SQLSMALLINT* len, SQLLEN* num) {
  return col_attributes_t(Wide{}, h, col, field, buf, cap, len, num);
}
SQLRETURN get_diag_rec_w(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLWCHAR* state, SQLINTEGER* native,
                         SQLWCHAR* msg, SQLSMALLINT cap, SQLSMALLINT* len) {
  return get_diag_rec_t(Wide{}, type, h, rec, state, native, msg, cap, len);
}
SQLRETURN get_diag_field_w(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id, SQLPOINTER buf,
                           SQLSMALLINT cap, SQLSMALLINT* len) {
  return get_diag_field_t(Wide{}, type, h, rec, id, buf, cap, len);
}
SQLRETURN error_w(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* msg,
                  SQLSMALLINT cap, SQLSMALLINT* len) {
  return error_t(Wide{}, env, dbc, stmt, state, native, msg, cap, len);
}
SQLRETURN get_info_w(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT cap, SQLSMALLINT* len) {
  return get_info_t(Wide{}, h, type, value, cap, len);
}
SQLRETURN set_connect_attr_w(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
  return set_connect_attr_t(Wide{}, h, attr, value, len);
}
SQLRETURN get_connect_attr_w(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER cap, SQLINTEGER* len) {
  return get_connect_attr_t(Wide{}, h, attr, value, cap, len);
}
SQLRETURN set_connect_option_w(SQLHDBC h, SQLUSMALLINT option, SQLULEN value) {
  return set_connect_option_t(Wide{}, h, option, value);
}
SQLRETURN get_connect_option_w(SQLHDBC h, SQLUSMALLINT option, SQLPOINTER value) {
  return get_connect_option_t(Wide{}, h, option, value);
}
SQLRETURN get_cursor_name_w(SQLHSTMT h, SQLWCHAR* name, SQLSMALLINT cap, SQLSMALLINT* len) {
  return get_cursor_name_t(Wide{}, h, name, cap, len);
}
SQLRETURN set_cursor_name_w(SQLHSTMT h, SQLWCHAR* name, SQLSMALLINT len) {
  return set_cursor_name_t(Wide{}, h, name, len);
}
SQLRETURN get_desc_field_w(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER cap,
                           SQLINTEGER* len) {
  return get_desc_field_t(Wide{}, h, rec, field, value, cap, len);
}
SQLRETURN set_desc_field_w(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER len) {
  return set_desc_field_t(Wide{}, h, rec, field, value, len);
}
SQLRETURN get_desc_rec_w(SQLHDESC h, SQLSMALLINT rec, SQLWCHAR* name, SQLSMALLINT cap, SQLSMALLINT* name_len,
                         SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                         SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  return get_desc_rec_t(Wide{}, h, rec, name, cap, name_len, type, subtype, length, precision, scale, nullable);
}
SQLRETURN tables_w(SQLHSTMT h, SQLWCHAR* c, SQLSMALLINT cn, SQLWCHAR* s, SQLSMALLINT sn, SQLWCHAR* t, SQLSMALLINT tn,
                   SQLWCHAR* y, SQLSMALLINT yn) {
  return tables_t(Wide{}, h, c, cn, s, sn, t, tn, y, yn);
}
SQLRETURN columns_w(SQLHSTMT h, SQLWCHAR* c, SQLSMALLINT cn, SQLWCHAR* s, SQLSMALLINT sn, SQLWCHAR* t, SQLSMALLINT tn,
                    SQLWCHAR* o, SQLSMALLINT on) {
  return columns_t(Wide{}, h, c, cn, s, sn, t, tn, o, on);
}
SQLRETURN column_privileges_w(SQLHSTMT h, SQLWCHAR* c, SQLSMALLINT cn, SQLWCHAR* s, SQLSMALLINT sn, SQLWCHAR* t,
                              SQLSMALLINT tn, SQLWCHAR* o, SQLSMALLINT on) {
  return column_privileges_t(Wide{}, h, c, cn, s, sn, t, tn, o, on);
}
SQLRETURN table_privileges_w(SQLHSTMT h, SQLWCHAR* c, SQLSMALLINT cn, SQLWCHAR* s, SQLSMALLINT sn, SQLWCHAR* t,
                             SQLSMALLINT tn) {
  return table_privileges_t(Wide{}, h, c, cn, s, sn, t, tn);
}
SQLRETURN primary_keys_w(SQLHSTMT h, SQLWCHAR* c, SQLSMALLINT cn, SQLWCHAR* s, SQLSMALLINT sn, SQLWCHAR* t,
                         SQLSMALLINT tn) {
  return primary_keys_t(Wide{}, h, c, cn, s, sn, t, tn);
}
SQLRETURN procedures_w(SQLHSTMT h, SQLWCHAR* c, SQLSMALLINT cn, SQLWCHAR* s, SQLSMALLINT sn, SQLWCHAR* p,
                       SQLSMALLINT pn) {
  return procedures_t(Wide{}, h, c, cn, s, sn, p, pn);
}
SQLRETURN statistics_w(SQLHSTMT h, SQLWCHAR* c, SQLSMALLINT cn, SQLWCHAR* s, SQLSMALLINT sn, SQLWCHAR* t,
                       SQLSMALLINT tn, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  return statistics_t(Wide{}, h, c, cn, s, sn, t, tn, unique, reserved);
}
SQLRETURN special_columns_w(SQLHSTMT h, SQLUSMALLINT id, SQLWCHAR* c, SQLSMALLINT cn, SQLWCHAR* s, SQLSMALLINT sn,
                            SQLWCHAR* t, SQLSMALLINT tn, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  return special_columns_t(Wide{}, h, id, c, cn, s, sn, t, tn, scope, nullable);
}
SQLRETURN procedure_columns_w(SQLHSTMT h, SQLWCHAR* c, SQLSMALLINT cn, SQLWCHAR* s, SQLSMALLINT sn, SQLWCHAR* p,
                              SQLSMALLINT pn, SQLWCHAR* o, SQLSMALLINT on) {
  return procedure_columns_t(Wide{}, h, c, cn, s, sn, p, pn, o, on);
}
SQLRETURN foreign_keys_w(SQLHSTMT h, SQLWCHAR* pc, SQLSMALLINT pcn, SQLWCHAR* ps, SQLSMALLINT psn, SQLWCHAR* pt,
                         SQLSMALLINT ptn, SQLWCHAR* fc, SQLSMALLINT fcn, SQLWCHAR* fs, SQLSMALLINT fsn, SQLWCHAR* ft,
                         SQLSMALLINT ftn) {
  return foreign_keys_t(Wide{}, h, pc, pcn, ps, psn, pt, ptn, fc, fcn, fs, fsn, ft, ftn);
}

// The narrow functions of a connection whose code page is not UTF-8; those of
// one in UTF-8 go straight to the internal functions.
SQLRETURN connect_a(SQLHDBC h, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* uid, SQLSMALLINT uid_len, SQLCHAR* pwd,
                    SQLSMALLINT pwd_len) {
  // The code page is chosen before conversion, from the DSN's raw bytes, because the narrow text
  // cannot be read until the code page is known.
  if (!choose_code_page(h, "", std::string(raw(dsn, dsn_len)))) return SQL_ERROR;
  // The code page is asked for only after choose, so a connect that has just set UTF-8 goes
  // straight to connect.
  if (const std::string* cs = connection_code_page(h))
    return connect_t(Narrow{*cs}, h, dsn, dsn_len, uid, uid_len, pwd, pwd_len);
  // Without a code page other than UTF-8, the bytes reach connect unchanged.
  return connect(h, dsn, dsn_len, uid, uid_len, pwd, pwd_len);
}

SQLRETURN driver_connect_a(SQLHDBC h, SQLHWND hwnd, SQLCHAR* in, SQLSMALLINT inlen, SQLCHAR* out, SQLSMALLINT outmax,
                           SQLSMALLINT* outlen, SQLUSMALLINT completion) {
  // The connection string's raw bytes are passed as text, and the DSN argument is left empty.
  if (!choose_code_page(h, raw(in, inlen), "")) return SQL_ERROR;
  if (const std::string* cs = connection_code_page(h))
    return driver_connect_t(Narrow{*cs}, h, hwnd, in, inlen, out, outmax, outlen, completion);
  return driver_connect(h, hwnd, in, inlen, out, outmax, outlen, completion);
}

SQLRETURN browse_connect_a(SQLHDBC h, SQLCHAR* in, SQLSMALLINT inlen, SQLCHAR* out, SQLSMALLINT outmax,
                           SQLSMALLINT* outlen) {
  if (!choose_code_page(h, raw(in, inlen), "")) return SQL_ERROR;
  if (const std::string* cs = connection_code_page(h))
    return browse_connect_t(Narrow{*cs}, h, in, inlen, out, outmax, outlen);
  return browse_connect(h, in, inlen, out, outmax, outlen);
}

SQLRETURN exec_direct_a(SQLHSTMT h, SQLCHAR* text, SQLINTEGER len) {
  // The statement's code page is looked up on every call, and none means its bytes are already
  // UTF-8.
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h)) return exec_direct_t(Narrow{*cs}, h, text, len);
  return exec_direct(h, text, len);
}

SQLRETURN prepare_a(SQLHSTMT h, SQLCHAR* text, SQLINTEGER len) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h)) return prepare_t(Narrow{*cs}, h, text, len);
  return prepare(h, text, len);
}

// A connection handle is used to look up the code page for this translation.
SQLRETURN native_sql_a(SQLHDBC h, SQLCHAR* in, SQLINTEGER inlen, SQLCHAR* out, SQLINTEGER outmax, SQLINTEGER* outlen) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_DBC, h))
    return native_sql_t(Narrow{*cs}, h, in, inlen, out, outmax, outlen);
  return native_sql(h, in, inlen, out, outmax, outlen);
}

SQLRETURN describe_col_a(SQLHSTMT h, SQLUSMALLINT col, SQLCHAR* name, SQLSMALLINT cap, SQLSMALLINT* name_len,
                         SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return describe_col_t(Narrow{*cs}, h, col, name, cap, name_len, type, size, digits, nullable);
  return describe_col(h, col, name, cap, name_len, type, size, digits, nullable);
}

SQLRETURN col_attribute_a(SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER buf, SQLSMALLINT cap,
                          SQLSMALLINT* len, SQLLEN* num) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return col_attribute_t(Narrow{*cs}, h, col, field, buf, cap, len, num);
  return col_attribute(h, col, field, buf, cap, len, num);
}

SQLRETURN col_attributes_a(SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER buf, SQLSMALLINT cap,
                           SQLSMALLINT* len, SQLLEN* num) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return col_attributes_t(Narrow{*cs}, h, col, field, buf, cap, len, num);
  return col_attributes(h, col, field, buf, cap, len, num);
}

// type names the handle's kind for both the code page lookup and the record read.
SQLRETURN get_diag_rec_a(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLCHAR* state, SQLINTEGER* native,
                         SQLCHAR* msg, SQLSMALLINT cap, SQLSMALLINT* len) {
  if (const std::string* cs = codepage::of_handle(type, h))
    return get_diag_rec_t(Narrow{*cs}, type, h, rec, state, native, msg, cap, len);
  return get_diag_rec(type, h, rec, state, native, msg, cap, len);
}

SQLRETURN get_diag_field_a(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id, SQLPOINTER buf,
                           SQLSMALLINT cap, SQLSMALLINT* len) {
  if (const std::string* cs = codepage::of_handle(type, h))
    return get_diag_field_t(Narrow{*cs}, type, h, rec, id, buf, cap, len);
  return get_diag_field(type, h, rec, id, buf, cap, len);
}

SQLRETURN error_a(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* msg,
                  SQLSMALLINT cap, SQLSMALLINT* len) {
  // The handle for the code page lookup is picked the same way error_t picks its target:
  // statement, else connection, else environment.
  if (const std::string* cs = codepage::of_handle(stmt  ? SQL_HANDLE_STMT
                                                  : dbc ? SQL_HANDLE_DBC
                                                        : SQL_HANDLE_ENV,
                                                  stmt  ? stmt
                                                  : dbc ? dbc
                                                        : env))
    return error_t(Narrow{*cs}, env, dbc, stmt, state, native, msg, cap, len);
  return error(env, dbc, stmt, state, native, msg, cap, len);
}

// Without a code page, get_info answers every type into the application's buffer directly.
SQLRETURN get_info_a(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT cap, SQLSMALLINT* len) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_DBC, h))
    return get_info_t(Narrow{*cs}, h, type, value, cap, len);
  return get_info(h, type, value, cap, len);
}

SQLRETURN set_connect_attr_a(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_DBC, h))
    return set_connect_attr_t(Narrow{*cs}, h, attr, value, len);
  return set_connect_attr(h, attr, value, len);
}

SQLRETURN get_connect_attr_a(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER cap, SQLINTEGER* len) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_DBC, h))
    return get_connect_attr_t(Narrow{*cs}, h, attr, value, cap, len);
  return get_connect_attr(h, attr, value, cap, len);
}

// Without a code page, the ODBC 2 option goes straight to set_connect_option.
SQLRETURN set_connect_option_a(SQLHDBC h, SQLUSMALLINT option, SQLULEN value) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_DBC, h))
    return set_connect_option_t(Narrow{*cs}, h, option, value);
  return set_connect_option(h, option, value);
}

// Without a code page, the ODBC 2 option is read straight from get_connect_option.
SQLRETURN get_connect_option_a(SQLHDBC h, SQLUSMALLINT option, SQLPOINTER value) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_DBC, h))
    return get_connect_option_t(Narrow{*cs}, h, option, value);
  return get_connect_option(h, option, value);
}

SQLRETURN get_cursor_name_a(SQLHSTMT h, SQLCHAR* name, SQLSMALLINT cap, SQLSMALLINT* len) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return get_cursor_name_t(Narrow{*cs}, h, name, cap, len);
  return get_cursor_name(h, name, cap, len);
}

SQLRETURN set_cursor_name_a(SQLHSTMT h, SQLCHAR* name, SQLSMALLINT len) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return set_cursor_name_t(Narrow{*cs}, h, name, len);
  return set_cursor_name(h, name, len);
}

SQLRETURN get_desc_field_a(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER cap,
                           SQLINTEGER* len) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_DESC, h))
    return get_desc_field_t(Narrow{*cs}, h, rec, field, value, cap, len);
  return get_desc_field(h, rec, field, value, cap, len);
}

SQLRETURN set_desc_field_a(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER len) {
  // Under a code page SQL_DESC_DATA_PTR is set without conversion, and desc_data_set_a then
  // receives the handle, the record and that call's return code. Other fields take the conversion
  // path.
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_DESC, h))
    return field == SQL_DESC_DATA_PTR ? desc_data_set_a(h, rec, set_desc_field(h, rec, field, value, len))
                                      : set_desc_field_t(Narrow{*cs}, h, rec, field, value, len);
  // A descriptor with no code page takes every field unchanged, SQL_DESC_DATA_PTR included.
  return set_desc_field(h, rec, field, value, len);
}

SQLRETURN get_desc_rec_a(SQLHDESC h, SQLSMALLINT rec, SQLCHAR* name, SQLSMALLINT cap, SQLSMALLINT* name_len,
                         SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                         SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_DESC, h))
    return get_desc_rec_t(Narrow{*cs}, h, rec, name, cap, name_len, type, subtype, length, precision, scale, nullable);
  return get_desc_rec(h, rec, name, cap, name_len, type, subtype, length, precision, scale, nullable);
}

// The catalog entry points look up the statement's code page the same way and differ only in the
// names they pass on.
SQLRETURN tables_a(SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cn, SQLCHAR* s, SQLSMALLINT sn, SQLCHAR* t, SQLSMALLINT tn,
                   SQLCHAR* y, SQLSMALLINT yn) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return tables_t(Narrow{*cs}, h, c, cn, s, sn, t, tn, y, yn);
  return tables(h, c, cn, s, sn, t, tn, y, yn);
}

SQLRETURN columns_a(SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cn, SQLCHAR* s, SQLSMALLINT sn, SQLCHAR* t, SQLSMALLINT tn,
                    SQLCHAR* o, SQLSMALLINT on) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return columns_t(Narrow{*cs}, h, c, cn, s, sn, t, tn, o, on);
  return columns(h, c, cn, s, sn, t, tn, o, on);
}

SQLRETURN column_privileges_a(SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cn, SQLCHAR* s, SQLSMALLINT sn, SQLCHAR* t,
                              SQLSMALLINT tn, SQLCHAR* o, SQLSMALLINT on) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return column_privileges_t(Narrow{*cs}, h, c, cn, s, sn, t, tn, o, on);
  return column_privileges(h, c, cn, s, sn, t, tn, o, on);
}

SQLRETURN table_privileges_a(SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cn, SQLCHAR* s, SQLSMALLINT sn, SQLCHAR* t,
                             SQLSMALLINT tn) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return table_privileges_t(Narrow{*cs}, h, c, cn, s, sn, t, tn);
  return table_privileges(h, c, cn, s, sn, t, tn);
}

SQLRETURN primary_keys_a(SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cn, SQLCHAR* s, SQLSMALLINT sn, SQLCHAR* t,
                         SQLSMALLINT tn) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return primary_keys_t(Narrow{*cs}, h, c, cn, s, sn, t, tn);
  return primary_keys(h, c, cn, s, sn, t, tn);
}

SQLRETURN procedures_a(SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cn, SQLCHAR* s, SQLSMALLINT sn, SQLCHAR* p, SQLSMALLINT pn) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return procedures_t(Narrow{*cs}, h, c, cn, s, sn, p, pn);
  return procedures(h, c, cn, s, sn, p, pn);
}

SQLRETURN statistics_a(SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cn, SQLCHAR* s, SQLSMALLINT sn, SQLCHAR* t, SQLSMALLINT tn,
                       SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return statistics_t(Narrow{*cs}, h, c, cn, s, sn, t, tn, unique, reserved);
  return statistics(h, c, cn, s, sn, t, tn, unique, reserved);
}

SQLRETURN special_columns_a(SQLHSTMT h, SQLUSMALLINT id, SQLCHAR* c, SQLSMALLINT cn, SQLCHAR* s, SQLSMALLINT sn,
                            SQLCHAR* t, SQLSMALLINT tn, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return special_columns_t(Narrow{*cs}, h, id, c, cn, s, sn, t, tn, scope, nullable);
  return special_columns(h, id, c, cn, s, sn, t, tn, scope, nullable);
}

SQLRETURN procedure_columns_a(SQLHSTMT h, SQLCHAR* c, SQLSMALLINT cn, SQLCHAR* s, SQLSMALLINT sn, SQLCHAR* p,
                              SQLSMALLINT pn, SQLCHAR* o, SQLSMALLINT on) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return procedure_columns_t(Narrow{*cs}, h, c, cn, s, sn, p, pn, o, on);
  return procedure_columns(h, c, cn, s, sn, p, pn, o, on);
}

SQLRETURN foreign_keys_a(SQLHSTMT h, SQLCHAR* pc, SQLSMALLINT pcn, SQLCHAR* ps, SQLSMALLINT psn, SQLCHAR* pt,
                         SQLSMALLINT ptn, SQLCHAR* fc, SQLSMALLINT fcn, SQLCHAR* fs, SQLSMALLINT fsn, SQLCHAR* ft,
                         SQLSMALLINT ftn) {
  if (const std::string* cs = codepage::of_handle(SQL_HANDLE_STMT, h))
    return foreign_keys_t(Narrow{*cs}, h, pc, pcn, ps, psn, pt, ptn, fc, fcn, fs, fsn, ft, ftn);
  // The last narrow catalog function. Without a code page its six names reach foreign_keys as the
  // application's bytes.
  return foreign_keys(h, pc, pcn, ps, psn, pt, ptn, fc, fcn, fs, fsn, ft, ftn);
}

}  // namespace api
}  // namespace kyvek::driver
