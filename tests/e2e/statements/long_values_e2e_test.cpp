// Long values as direct access takes them, straight on the target and
// through the bridge, on PostgreSQL through psqlODBC (bytea) and on SQLite
// (BLOB, TEXT): a bound value one byte over 256 MiB, a value at execution
// whose declared size is as large, SQLGetData with buffers of 256 MiB + 1 up
// to 2 GiB - 1, and a value put in the small pieces pyodbc uses on SQLite,
// which must not cost a round trip each.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "diag_reader.h"
#include "odbc_compare.h"
#include "turn_relay.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

constexpr SQLLEN kOver256MiB = (SQLLEN{256} << 20) + 1;

// A buffer of the address space only: pages are made as they are written.
class Region {
 public:
  explicit Region(size_t bytes) : bytes_(bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    p_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
  }
  ~Region() {
    if (p_) ::munmap(p_, bytes_);
  }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  unsigned char* data() const { return p_; }

 private:
  size_t bytes_;
  unsigned char* p_ = nullptr;
};

// Byte i of the test values: no run repeats within 251 bytes.
unsigned char pattern(size_t i) { return static_cast<unsigned char>((i * 7 + i / 251) % 251 + 1); }

void fill(unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = pattern(i);
}

// FNV-1a of n bytes.
uint64_t digest(const unsigned char* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::string records(SQLSMALLINT type, SQLHANDLE h) {
  std::string o;
  for (const kytest::DiagRecord& r : kytest::diag_records(type, h)) o += " " + r.state;
  return o;
}

std::string result(SQLRETURN rc, SQLHSTMT h) { return "rc=" + std::to_string(rc) + records(SQL_HANDLE_STMT, h); }

// What the target holds of the value in column b of table: its length and
// its bytes in three places.
std::string stored(Conn& c, bool pg, const std::string& table) {
  std::string q = pg ? "SELECT length(b), encode(substr(b, 1, 6), 'hex'), encode(substr(b, 1000000, 6), 'hex'), "
                       "encode(substr(b, length(b) - 5, 6), 'hex') FROM " + table
                     : "SELECT length(b), hex(substr(b, 1, 6)), hex(substr(b, 1000000, 6)), "
                       "hex(substr(b, length(b) - 5, 6)) FROM " + table;
  Stmt st(c);
  std::string o = "stored";
  if (!SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)q.c_str(), SQL_NTS))) return o + " query failed" + records(SQL_HANDLE_STMT, st.h);
  while (SQL_SUCCEEDED(SQLFetch(st.h))) {
    for (SQLUSMALLINT i = 1; i <= 4; ++i) {
      char v[64] = {};
      SQLLEN ind = 0;
      SQLGetData(st.h, i, SQL_C_CHAR, v, sizeof v, &ind);
      std::string s = v;
      for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      o += " " + s;
    }
  }
  return o + "\n";
}

class LongValuesE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(World::get(), nullptr); }

  // The workload straight and through the bridge, on PostgreSQL or SQLite;
  // older_server_too: also through a server that announces no
  // sql_get_diag_all, as one of an earlier release, from which the driver
  // reads records one by one.
  template <class F>
  void compare(bool pg, F&& workload, bool older_server_too = false) {
    if (pg) {
      ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    }
    std::string a, b;
    {
      Conn c(pg ? World::pg_direct() : World::direct());
      ASSERT_TRUE(c.ok()) << c.error();
      a = workload(c);
    }
    {
      Conn c(pg ? World::pg_bridge() : World::bridge());
      ASSERT_TRUE(c.ok()) << c.error();
      b = workload(c);
    }
    EXPECT_EQ(a, b);
    if (older_server_too) {
      TurnRelay relay(World::get()->fixture().port());
      relay.hide_procedure("sql_get_diag_all");
      const std::string port = "SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";";
      Conn c(pg ? World::pg_bridge() + port : World::bridge(port));
      ASSERT_TRUE(c.ok()) << c.error();
      EXPECT_EQ(a, workload(c)) << "older server";
    }
    if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", a.c_str());
  }
};

// A bound value of 256 MiB + 1 bytes, inserted whole; then, into the same
// table, a value at execution declared as large, put in 64 KiB pieces.
TEST_F(LongValuesE2e, ValuesOver256MiBBoundOrAtExecutionAreTaken) {
  const size_t n = static_cast<size_t>(kOver256MiB);
  Region value(n);
  ASSERT_NE(value.data(), nullptr);
  fill(value.data(), n);
  for (bool pg : {false, true}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    compare(pg, [&](Conn& c) {
      std::ostringstream o;
      c.exec("DROP TABLE lv_big");
      c.exec(std::string("CREATE TABLE lv_big (k integer, b ") + (pg ? "bytea" : "blob") + ")");
      {
        Stmt st(c);
        SQLLEN ind = kOver256MiB;
        o << "bind "
          << result(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, kOver256MiB, 0,
                                     value.data(), kOver256MiB, &ind),
                    st.h);
        o << " insert "
          << result(SQLExecDirect(st.h, (SQLCHAR*)"INSERT INTO lv_big (k, b) VALUES (1, ?)", SQL_NTS), st.h) << "\n";
      }
      o << stored(c, pg, "lv_big WHERE k = 1");
      c.exec("DELETE FROM lv_big");
      // At execution: the declared size holds nothing back, in 64 KiB pieces.
      // SQLite takes a value in pieces only when told its length.
      constexpr size_t kValue = size_t{16} << 20, kPiece = 65536;
      for (SQLULEN declared : {static_cast<SQLULEN>(kOver256MiB), SQLULEN{0}}) {
        Stmt st(c);
        SQLLEN ind = SQL_LEN_DATA_AT_EXEC(pg ? 0 : static_cast<SQLLEN>(kValue));
        o << "declared " << declared << " bind "
          << result(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, declared, 0,
                                     reinterpret_cast<SQLPOINTER>(1), 0, &ind),
                    st.h);
        SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)"INSERT INTO lv_big (k, b) VALUES (2, ?)", SQL_NTS);
        o << " execute " << result(rc, st.h);
        SQLPOINTER token = nullptr;
        if (rc == SQL_NEED_DATA) rc = SQLParamData(st.h, &token);
        o << " ask " << result(rc, st.h);
        for (size_t at = 0; rc == SQL_NEED_DATA && at < kValue; at += kPiece) {
          const SQLRETURN p = SQLPutData(st.h, value.data() + at, static_cast<SQLLEN>(kPiece));
          if (p != SQL_SUCCESS) {
            o << " put at " << at << " " << result(p, st.h);
            break;
          }
        }
        if (rc == SQL_NEED_DATA) o << " end " << result(SQLParamData(st.h, &token), st.h);
        o << "\n" << stored(c, pg, "lv_big WHERE k = 2");
        c.exec("DELETE FROM lv_big");
      }
      c.exec("DROP TABLE lv_big");
      return o.str();
    });
  }
}

// One SQLGetData of a whole value into buffers of 256 MiB + 1 bytes to
// 2 GiB - 1: a 16 MB bytea as binary; a 40 MB SQLite text as SQL_C_CHAR,
// longer than one remote piece; then the statement goes on.
TEST_F(LongValuesE2e, GetDataBufferLengthIsACapacity) {
  const SQLLEN lengths[] = {kOver256MiB, SQLLEN{512} << 20, SQLLEN{1} << 30, (SQLLEN{2} << 30) - 1};
  Region buffer(size_t{2} << 30);
  ASSERT_NE(buffer.data(), nullptr);
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    compare(pg, [&](Conn& c) {
      std::ostringstream o;
      const std::string make =
          pg ? "CREATE TABLE lv_read AS SELECT decode(repeat('0123456789abcdef', 2000000), 'hex') AS b"
             : "CREATE TABLE lv_read AS SELECT replace(hex(zeroblob(20000000)), '00', 'Ab') || 'The end.' AS b";
      c.exec("DROP TABLE lv_read");
      c.exec(make);
      const SQLSMALLINT ctype = pg ? SQL_C_BINARY : SQL_C_CHAR;
      for (SQLLEN len : lengths) {
        Stmt st(c);
        SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)"SELECT b, 1 FROM lv_read", SQL_NTS);
        if (SQL_SUCCEEDED(rc)) rc = SQLFetch(st.h);
        o << "buffer " << len << " fetch " << result(rc, st.h);
        SQLLEN ind = 0;
        rc = SQLGetData(st.h, 1, ctype, buffer.data(), len, &ind);
        o << " get " << result(rc, st.h) << " ind " << ind;
        if (SQL_SUCCEEDED(rc) && ind > 0) {
          o << " digest " << digest(buffer.data(), static_cast<size_t>(ind));
          if (ctype == SQL_C_CHAR) o << " terminated " << (buffer.data()[ind] == 0);
        }
        o << " again " << result(SQLGetData(st.h, 1, ctype, buffer.data(), len, &ind), st.h);
        SQLINTEGER one = 0;
        o << " next column " << result(SQLGetData(st.h, 2, SQL_C_SLONG, &one, 0, &ind), st.h) << " " << one << "\n";
      }
      c.exec("DROP TABLE lv_read");
      return o.str();
    });
  }
}

// pyodbc's insert of 16 MiB of bytes on SQLite: the target's binary type is
// 255 bytes long, so pyodbc puts the value at execution in pieces of 255
// bytes. The same rows both ways, and the insert makes the bridge wait for at
// most 300 answers (the run with an empty value gives the connect's own).
TEST_F(LongValuesE2e, PyodbcInsertOfSixteenMiBWaitsForFewAnswers) {
  static const char* kScript = R"PY(
import sys, hashlib, pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
cur.execute("DROP TABLE IF EXISTS lv_py")
cur.execute("CREATE TABLE lv_py (b BLOB)")
data = bytes((i * 7 + i // 251) % 251 + 1 for i in range(int(sys.argv[2])))
cur.execute("INSERT INTO lv_py(b) VALUES (?)", data)
b = cur.execute("SELECT b FROM lv_py").fetchone()[0]
print(len(b), hashlib.sha256(b).hexdigest(), b == data)
cur.execute("DROP TABLE lv_py")
)PY";
  Fixture& fx = World::get()->fixture();
  auto run = [](const std::string& connect, size_t bytes) {
    return World::run("/usr/bin/python3", {"-c", kScript, connect, std::to_string(bytes)}, "", "py_long", 300000);
  };
  constexpr size_t kValue = size_t{16} << 20;
  const std::string want = run(World::direct(), kValue);
  EXPECT_NE(want.find("16777216 "), std::string::npos) << want;
  EXPECT_NE(want.find(" True"), std::string::npos) << want;
  long waits[2] = {};
  for (size_t bytes : {size_t{0}, kValue}) {
    TurnRelay relay(fx.port());
    const std::string got = run(World::bridge("SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";"), bytes);
    if (bytes != 0) {
      EXPECT_EQ(got, want);
    }
    waits[bytes != 0] = relay.turns();
  }
  // The value comes back in one read ahead or a few SQLGetData pieces.
  EXPECT_LE(waits[1] - waits[0], 300) << waits[0] << " " << waits[1];
  std::fprintf(stderr, "pyodbc 16 MiB insert and read back: %ld waits more than an empty value\n",
               waits[1] - waits[0]);
}

// One way of reading a value with SQLGetData: the buffer of each call (the
// last repeated), and the bytes after which the value is left (-1: read to
// the end).
struct Way {
  std::vector<SQLLEN> pieces;
  long stop;
};

// The bytes of the value a buffer of len takes for C type t (without the
// terminator of text; wide text in whole units).
SQLLEN room_in(SQLSMALLINT t, SQLLEN len) {
  const SQLLEN term = t == SQL_C_CHAR ? 1 : t == SQL_C_WCHAR ? 2 : 0;
  const SQLLEN room = std::max<SQLLEN>(0, len - term);
  return t == SQL_C_WCHAR ? room & ~SQLLEN{1} : room;
}

// Each row of "SELECT k, b, n FROM table ORDER BY k" read each way: column b
// as C type t in pieces, each piece's result, states and length, a digest of
// the value's bytes (and the terminator of text), then column n and the next
// row.
std::string read_in_pieces(Conn& c, const std::string& table, SQLSMALLINT t, const std::vector<Way>& ways) {
  std::ostringstream o;
  std::vector<unsigned char> buf((8 << 20) + 1);
  const std::string select = "SELECT k, b, n FROM " + table + " ORDER BY k";
  for (const Way& way : ways) {
    Stmt st(c);
    SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)select.c_str(), SQL_NTS);
    o << "way " << way.pieces[0] << " stop " << way.stop << " exec " << result(rc, st.h) << "\n";
    while (SQL_SUCCEEDED(rc = SQLFetch(st.h))) {
      SQLINTEGER k = -1;
      SQLLEN ind = 0;
      SQLGetData(st.h, 1, SQL_C_SLONG, &k, 0, &ind);
      uint64_t h = 1469598103934665603ull;
      long read = 0;
      std::string seen;
      for (size_t call = 0; call < 100000; ++call) {
        const SQLLEN len = way.pieces[std::min(call, way.pieces.size() - 1)];
        std::fill(buf.begin(), buf.begin() + len, 0xEE);
        SQLLEN got = -7;
        rc = SQLGetData(st.h, 2, t, buf.data(), len, &got);
        // What a driver leaves in the length at the end is its own business.
        seen += " " + std::to_string(rc) + records(SQL_HANDLE_STMT, st.h) +
                (rc == SQL_NO_DATA ? std::string() : "/" + std::to_string(got));
        if (!SQL_SUCCEEDED(rc) || got == SQL_NULL_DATA) break;
        const SQLLEN room = room_in(t, len);
        const SQLLEN n = got == SQL_NO_TOTAL || got > room ? room : got;
        // Text with its terminator, as far as the buffer holds it.
        const SQLLEN hashed = std::min(len, n + (t == SQL_C_CHAR ? 1 : t == SQL_C_WCHAR ? 2 : 0));
        for (SQLLEN i = 0; i < hashed; ++i) h = (h ^ buf[static_cast<size_t>(i)]) * 1099511628211ull;
        read += n;
        if (way.stop >= 0 && read >= way.stop) break;
      }
      SQLINTEGER n = -1;
      const SQLRETURN next = SQLGetData(st.h, 3, SQL_C_SLONG, &n, 0, &ind);
      o << "row " << k << " read " << read << " digest " << h << seen << " | next column " << next << " " << n
        << "\n";
    }
    o << "fetch " << result(rc, st.h) << "\n";
  }
  return o.str();
}

// Values read with SQLGetData in pieces smaller than a MiB, which the driver
// reads ahead a MiB at a time once a value proves longer than the piece:
// binary values of no bytes, a few, exactly a MiB, a byte more and several
// MiB, and a NULL; text of characters of one to four bytes (two 16-bit units
// for the last as wide text) cut anywhere, as SQL_C_CHAR and SQL_C_WCHAR. In
// pieces of the smallest buffers that take a byte or a character, of 64 KiB
// and of a MiB less a little; pieces of changing sizes, among them buffers
// that take nothing; a value left halfway for the next column or the next
// row; a small piece, then one large buffer (as pyodbc reads). Each piece's
// result, states, length and buffer as directly.
TEST_F(LongValuesE2e, ValuesReadInSmallPiecesAsDirectly) {
  const std::vector<long> sizes = {0, 5, 1 << 20, (1 << 20) + 1, (3 << 20) + 5, -1};
  // 'a', e acute, the euro sign, a face beyond U+FFFF, 'z': 11 bytes of UTF-8.
  const std::string unit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  const std::vector<long> repeats = {0, 1, 95325, 95326, 286000, -1};
  const std::vector<Way> binary = {{{1}, 40},       {{7}, 2000},
                                   {{65536}, -1},   {{(1 << 20) - 1}, -1},
                                   {{65536, 3, 900000, 1, 65536}, -1}, {{65536}, 200000},
                                   {{4096, 8 << 20}, -1}};
  const std::vector<Way> narrow = {{{2}, 40},       {{3}, 2000},
                                   {{65536}, -1},   {{(1 << 20) - 1}, -1},
                                   {{65536, 3, 900000, 1, 65536}, -1}, {{65536}, 200000},
                                   {{4096, 8 << 20}, -1}};
  const std::vector<Way> wide = {{{4}, 40},       {{6}, 2000},
                                 {{65536}, -1},   {{(1 << 20) - 2}, -1},
                                 {{65536, 4, 900000, 2, 65536}, -1}, {{65536}, 200000},
                                 {{4096, 8 << 20}, -1}};
  for (bool pg : {false, true}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    compare(pg, [&](Conn& c) {
      std::ostringstream o;
      c.exec("DROP TABLE lv_pieces");
      c.exec("DROP TABLE lv_text");
      c.exec(std::string("CREATE TABLE lv_pieces (k integer, b ") + (pg ? "bytea" : "blob") + ", n integer)");
      c.exec("CREATE TABLE lv_text (k integer, b text, n integer)");
      for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string k = std::to_string(i);
        const std::string value =
            sizes[i] < 0 ? "NULL"
            : pg ? "decode(substr(repeat('00112233445566778899aabbccddeeff', " + std::to_string(sizes[i] / 16 + 1) +
                       "), 1, " + std::to_string(2 * sizes[i]) + "), 'hex')"
                 : "substr(cast(replace(hex(zeroblob(" + std::to_string(sizes[i] / 2 + 1) +
                       ")), '00', 'a\x01b\x02') as blob), 1, " + std::to_string(sizes[i]) + ")";
        o << "insert " << k << " "
          << c.exec("INSERT INTO lv_pieces VALUES (" + k + ", " + value + ", " + k + ")") << "\n";
        const std::string n = std::to_string(repeats[i]);
        const std::string text = repeats[i] < 0 ? "NULL"
                                 : pg         ? "repeat('" + unit + "', " + n + ")"
                                              : "replace(hex(zeroblob(" + n + ")), '00', '" + unit + "')";
        o << "insert text " << k << " " << c.exec("INSERT INTO lv_text VALUES (" + k + ", " + text + ", " + k + ")")
          << "\n";
      }
      o << "binary\n" << read_in_pieces(c, "lv_pieces", SQL_C_BINARY, binary);
      o << "narrow text\n" << read_in_pieces(c, "lv_text", SQL_C_CHAR, narrow);
      o << "wide text\n" << read_in_pieces(c, "lv_text", SQL_C_WCHAR, wide);
      c.exec("DROP TABLE lv_pieces");
      c.exec("DROP TABLE lv_text");
      return o.str();
    });
  }
}

// A long value read in 64 KiB pieces through a relay that counts the
// driver's waits: binary, narrow and wide text are read ahead, so that the
// driver waits about once per MiB, not once per piece. Each piece read ahead,
// and each MiB of a value put in 64 KiB pieces, asks the records the server's
// statement had right after it in one call: the driver sends fewer bytes
// than to a server without sql_get_diag_all, where it asks the count and
// each record apart, and reads the same value.
TEST_F(LongValuesE2e, ValueReadInSmallPiecesWaitsAboutOncePerMiB) {
  Fixture& fx = World::get()->fixture();
  std::vector<unsigned char> piece(65536);
  fill(piece.data(), piece.size());
  for (SQLSMALLINT t : {SQL_C_BINARY, SQL_C_CHAR, SQL_C_WCHAR}) {
    SCOPED_TRACE(t);
    long sent[2] = {};
    uint64_t read[2] = {};
    for (bool older : {false, true}) {
      SCOPED_TRACE(older ? "older server" : "this release's server");
      TurnRelay relay(fx.port());
      if (older) relay.hide_procedure("sql_get_diag_all");
      Conn c(World::bridge("SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";"));
      ASSERT_TRUE(c.ok()) << c.error();
      Stmt st(c);
      const long before = relay.turns(), bytes_before = relay.client_bytes();
      // 6,000,000 bytes; twice as many as wide text.
      ASSERT_TRUE(SQL_SUCCEEDED(
          SQLExecDirect(st.h, (SQLCHAR*)"SELECT replace(hex(zeroblob(3000000)), '00', 'ab')", SQL_NTS)));
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st.h)));
      std::vector<char> buf(65536);
      SQLLEN got = 0;
      long pieces = 1;
      SQLRETURN rc;
      uint64_t h = 1469598103934665603ull;
      while ((rc = SQLGetData(st.h, 1, t, buf.data(), static_cast<SQLLEN>(buf.size()), &got)) ==
             SQL_SUCCESS_WITH_INFO) {
        ++pieces;
        h = (h ^ digest(reinterpret_cast<unsigned char*>(buf.data()), buf.size())) * 1099511628211ull;
      }
      EXPECT_EQ(rc, SQL_SUCCESS) << records(SQL_HANDLE_STMT, st.h);
      read[older] = h;
      // The execution, the fetch, the first piece and its records, then about
      // one a MiB: far fewer than the pieces.
      const long waits = relay.turns() - before;
      EXPECT_LE(waits, pieces / 4) << pieces << " pieces";
      SQLCloseCursor(st.h);
      // 4 MiB put in 64 KiB pieces: four MiB sent ahead of their answers.
      c.exec("CREATE TABLE IF NOT EXISTS lv_records (b blob)");
      SQLLEN ind = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(piece.size() * 64));
      ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0,
                                                 reinterpret_cast<SQLPOINTER>(1), 0, &ind)));
      SQLPOINTER token = nullptr;
      rc = SQLExecDirect(st.h, (SQLCHAR*)"INSERT INTO lv_records (b) VALUES (?)", SQL_NTS);
      if (rc == SQL_NEED_DATA) rc = SQLParamData(st.h, &token);
      ASSERT_EQ(rc, SQL_NEED_DATA);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(SQLPutData(st.h, piece.data(), static_cast<SQLLEN>(piece.size())), SQL_SUCCESS);
      EXPECT_EQ(SQLParamData(st.h, &token), SQL_SUCCESS) << records(SQL_HANDLE_STMT, st.h);
      sent[older] = relay.client_bytes() - bytes_before;
      c.exec("DROP TABLE lv_records");
      std::fprintf(stderr, "type %d%s: %ld pieces, %ld waits, %ld bytes sent\n", t, older ? " (older server)" : "",
                   pieces, waits, sent[older]);
    }
    EXPECT_EQ(read[0], read[1]);
    // Per MiB read or put, the count and four records' calls against one.
    EXPECT_LT(sent[0], sent[1]);
  }
}

// Binary values read into buffers larger than what they bring, each buffer
// first filled with a marker byte: SQLGetData of the whole value, in pieces
// (the last one short), in 64 KiB pieces read ahead, into a buffer over the
// driver's largest remote piece, and a column bound as SQL_C_BINARY. Direct
// access writes the value's bytes and nothing after them: the whole buffer,
// marker bytes included, as directly.
TEST_F(LongValuesE2e, BinaryValuesLeaveTheBufferPastThemAsItWas) {
  constexpr unsigned char kMarker = 0xA5;
  const long sizes[] = {0, 5, 300, (1 << 20) + 3};
  const SQLLEN kLarge = (SQLLEN{32} << 20) + 1000;
  std::vector<unsigned char> buf(static_cast<size_t>(kLarge));
  // Each call's outcome, length, the buffer's digest and the bytes changed
  // past the value's.
  auto seen = [&](SQLRETURN rc, SQLHSTMT h, SQLLEN len, SQLLEN ind) {
    const SQLLEN value = ind == SQL_NO_TOTAL || ind > len ? len : std::max<SQLLEN>(ind, 0);
    long past = 0;
    for (SQLLEN i = value; i < len; ++i) past += buf[static_cast<size_t>(i)] != kMarker;
    return " " + result(rc, h) + "/" + std::to_string(ind) + " digest " +
           std::to_string(digest(buf.data(), static_cast<size_t>(len))) + " past " + std::to_string(past);
  };
  for (bool pg : {false, true}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    compare(pg, [&](Conn& c) {
      std::ostringstream o;
      c.exec("DROP TABLE lv_marks");
      c.exec(std::string("CREATE TABLE lv_marks (k integer, b ") + (pg ? "bytea" : "blob") + ")");
      for (size_t i = 0; i < std::size(sizes); ++i) {
        const std::string n = std::to_string(sizes[i]);
        const std::string value =
            pg ? "decode(substr(repeat('00112233445566778899aabbccddeeff', " + std::to_string(sizes[i] / 16 + 1) +
                     "), 1, " + std::to_string(2 * sizes[i]) + "), 'hex')"
               : "substr(cast(replace(hex(zeroblob(" + std::to_string(sizes[i] / 2 + 1) +
                     ")), '00', 'a\x01b\x02') as blob), 1, " + n + ")";
        c.exec("INSERT INTO lv_marks VALUES (" + std::to_string(i) + ", " + value + ")");
      }
      // SQLGetData with buffers of these lengths, the last repeated until
      // the value ends.
      const std::vector<std::vector<SQLLEN>> ways = {{(2 << 20)}, {256}, {65536}, {kLarge}};
      for (const std::vector<SQLLEN>& way : ways) {
        Stmt st(c);
        SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)"SELECT b FROM lv_marks ORDER BY k", SQL_NTS);
        o << "way " << way[0] << " exec " << result(rc, st.h) << "\n";
        while (SQL_SUCCEEDED(rc = SQLFetch(st.h))) {
          for (size_t call = 0; call < 100; ++call) {
            const SQLLEN len = way[std::min(call, way.size() - 1)];
            std::fill(buf.begin(), buf.begin() + len, kMarker);
            SQLLEN ind = -7;
            rc = SQLGetData(st.h, 1, SQL_C_BINARY, buf.data(), len, &ind);
            if (rc == SQL_NO_DATA) break;
            o << seen(rc, st.h, len, ind);
            if (rc != SQL_SUCCESS_WITH_INFO) break;
          }
          o << "\n";
        }
        o << "fetch " << result(rc, st.h) << "\n";
      }
      Stmt st(c);
      SQLLEN ind = -7;
      const SQLLEN len = 1000;
      std::fill(buf.begin(), buf.begin() + len, kMarker);
      o << "bind " << result(SQLBindCol(st.h, 1, SQL_C_BINARY, buf.data(), len, &ind), st.h) << " exec "
        << result(SQLExecDirect(st.h, (SQLCHAR*)"SELECT b FROM lv_marks WHERE k < 3 ORDER BY k", SQL_NTS), st.h);
      SQLRETURN rc;
      while (SQL_SUCCEEDED(rc = SQLFetch(st.h))) {
        o << seen(rc, st.h, len, ind);
        std::fill(buf.begin(), buf.begin() + len, kMarker);
      }
      o << " fetch " << result(rc, st.h) << "\n";
      c.exec("DROP TABLE lv_marks");
      return o.str();
    });
  }
}

// Data at execution that fails or is cancelled between pieces, against
// direct access: a value put in 64 KiB pieces and cancelled after 2.5 MiB
// (the driver has sent two MiB, the second still unanswered, and gathered
// the rest), then SQLParamData; the value put whole; a value the target
// refuses at its end (a CHECK on its length); on SQLite a value the target
// refuses mid-stream (declared of length 0, it takes one piece: the second
// is refused), which the driver, sending each piece past the declared length
// on its own, reports at that second SQLPutData with the target's own
// record, as directly; the application then cancels. The rows stored are
// byte for byte the same.
TEST_F(LongValuesE2e, PutDataFailuresAndCancelBetweenPiecesAsDirectly) {
  constexpr size_t kPiece = 65536, kPieces = 40;
  std::vector<unsigned char> value(kPiece * 64);
  fill(value.data(), value.size());
  for (bool pg : {false, true}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    std::vector<long> refused_at;
    compare(pg, [&](Conn& c) {
      std::ostringstream o;
      c.exec("DROP TABLE lv_put");
      c.exec(std::string("CREATE TABLE lv_put (k integer, b ") + (pg ? "bytea" : "blob") +
             " CHECK (length(b) < 2000000 OR k <> 3))");
      // Executes the insert of row k and puts `pieces` pieces; what each
      // step gave, the first failure and where it came.
      auto put = [&](int k, SQLLEN ind, size_t pieces, bool cancel) {
        Stmt st(c);
        SQLLEN len = ind;
        o << "row " << k << " bind "
          << result(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0,
                                     reinterpret_cast<SQLPOINTER>(1), 0, &len),
                    st.h);
        const std::string sql = "INSERT INTO lv_put (k, b) VALUES (" + std::to_string(k) + ", ?)";
        SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS);
        SQLPOINTER token = nullptr;
        if (rc == SQL_NEED_DATA) rc = SQLParamData(st.h, &token);
        o << " ask " << result(rc, st.h);
        bool refused = false;
        for (size_t i = 0; rc == SQL_NEED_DATA && i < pieces && !refused; ++i) {
          const SQLRETURN p = SQLPutData(st.h, value.data() + i * kPiece, static_cast<SQLLEN>(kPiece));
          if (p == SQL_SUCCESS) continue;
          o << " put refused " << result(p, st.h);
          for (const kytest::DiagRecord& r : kytest::diag_records(SQL_HANDLE_STMT, st.h)) o << " [" << r.message << "]";
          refused_at.push_back(static_cast<long>(i));
          refused = true;
        }
        if (cancel || refused) o << " cancel " << result(SQLCancel(st.h), st.h);
        o << " end " << result(SQLParamData(st.h, &token), st.h) << "\n";
      };
      const SQLLEN whole = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(kPiece * kPieces));
      put(1, whole, kPieces, true);   // cancelled before its end
      put(2, whole, kPieces, false);  // whole
      put(3, whole, kPieces, false);  // refused at its end by the CHECK
      if (!pg) put(4, SQL_LEN_DATA_AT_EXEC(0), 64, false);  // refused mid-stream
      o << stored(c, pg, "lv_put ORDER BY k");
      c.exec("DROP TABLE lv_put");
      return o.str();
    }, true);
    if (!pg) {
      EXPECT_EQ(refused_at, (std::vector<long>{1, 1, 1}));
    }
  }
}

// The link lost while pieces are on their way, as when the server dies: a
// value read in 64 KiB pieces (narrow text, then binary) and a value put in
// 64 KiB pieces, the link cut after 20 pieces. A later SQLGetData, or a
// later SQLPutData or SQLParamData, fails with the link's 08S01, and none
// waits for an answer that cannot come.
TEST_F(LongValuesE2e, ALinkLostBetweenPiecesGivesTheLinksFailure) {
  Fixture& fx = World::get()->fixture();
  auto failed_with_link = [](SQLRETURN rc, SQLHSTMT h) {
    return rc == SQL_ERROR && records(SQL_HANDLE_STMT, h).find("08S01") != std::string::npos;
  };
  for (SQLSMALLINT t : {SQL_C_CHAR, SQL_C_BINARY}) {
    SCOPED_TRACE(t);
    TurnRelay relay(fx.port());
    Conn c(World::bridge("SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";"));
    ASSERT_TRUE(c.ok()) << c.error();
    Stmt st(c);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(st.h, (SQLCHAR*)"SELECT replace(hex(zeroblob(3000000)), '00', 'ab')", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st.h)));
    std::vector<char> buf(65536);
    SQLLEN got = 0;
    SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
    for (int i = 0; i < 20 && rc == SQL_SUCCESS_WITH_INFO; ++i)
      rc = SQLGetData(st.h, 1, t, buf.data(), static_cast<SQLLEN>(buf.size()), &got);
    ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    relay.cut();
    for (int i = 0; i < 200 && rc == SQL_SUCCESS_WITH_INFO; ++i)
      rc = SQLGetData(st.h, 1, t, buf.data(), static_cast<SQLLEN>(buf.size()), &got);
    EXPECT_TRUE(failed_with_link(rc, st.h)) << rc << records(SQL_HANDLE_STMT, st.h);
  }
  TurnRelay relay(fx.port());
  Conn c(World::bridge("SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";"));
  ASSERT_TRUE(c.ok()) << c.error();
  c.exec("CREATE TABLE IF NOT EXISTS lv_lost (b blob)");
  Stmt st(c);
  std::vector<unsigned char> piece(65536);
  fill(piece.data(), piece.size());
  SQLLEN ind = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(piece.size() * 100));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0,
                                             reinterpret_cast<SQLPOINTER>(1), 0, &ind)));
  SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)"INSERT INTO lv_lost (b) VALUES (?)", SQL_NTS);
  SQLPOINTER token = nullptr;
  if (rc == SQL_NEED_DATA) rc = SQLParamData(st.h, &token);
  ASSERT_EQ(rc, SQL_NEED_DATA);
  for (int i = 0; i < 20 && rc == SQL_NEED_DATA; ++i)
    ASSERT_EQ(SQLPutData(st.h, piece.data(), static_cast<SQLLEN>(piece.size())), SQL_SUCCESS);
  relay.cut();
  for (int i = 20; i < 100 && rc == SQL_NEED_DATA; ++i) {
    const SQLRETURN p = SQLPutData(st.h, piece.data(), static_cast<SQLLEN>(piece.size()));
    if (p != SQL_SUCCESS) rc = p;
  }
  if (rc == SQL_NEED_DATA) rc = SQLParamData(st.h, &token);
  EXPECT_TRUE(failed_with_link(rc, st.h)) << rc << records(SQL_HANDLE_STMT, st.h);
  Conn direct(World::direct());
  direct.exec("DROP TABLE lv_lost");
}

}  // namespace
}  // namespace kyvek::e2e
