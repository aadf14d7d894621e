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

  // The workload straight and through the bridge, on PostgreSQL or SQLite.
  template <class F>
  void compare(bool pg, F&& workload) {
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
  auto run = [&](const std::string& connect, size_t bytes) {
    Process p = fx.spawn("/usr/bin/python3", {"-c", kScript, connect, std::to_string(bytes)}, -1, "py_long");
    const int status = Fixture::wait(p, 300000);
    std::string out = Fixture::read_file(p.out);
    EXPECT_EQ(status, 0) << out << Fixture::read_file(p.err);
    return out;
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

// Binary values read with SQLGetData in pieces smaller than a MiB, which the
// driver reads ahead a MiB at a time: values of no bytes, a few, exactly a
// MiB, a byte more and several MiB, and a NULL, in pieces of 1, 7 and 65,536
// bytes and of a MiB less one; pieces of changing sizes; a value left halfway
// for the next column or the next row. Each piece's result, states, length
// and bytes as directly.
TEST_F(LongValuesE2e, BinaryValuesReadInSmallPiecesAsDirectly) {
  const std::vector<long> sizes = {0, 5, 1 << 20, (1 << 20) + 1, (3 << 20) + 5, -1};
  for (bool pg : {false, true}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    compare(pg, [&](Conn& c) {
      std::ostringstream o;
      c.exec("DROP TABLE lv_pieces");
      c.exec(std::string("CREATE TABLE lv_pieces (k integer, b ") + (pg ? "bytea" : "blob") + ", n integer)");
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
      }
      struct Way {
        std::vector<SQLLEN> pieces;  // the buffer of each call, the last repeated
        long stop;                   // bytes after which the value is left (-1: read to the end)
      };
      const std::vector<Way> ways = {{{1}, 40}, {{7}, 2000}, {{65536}, -1}, {{(1 << 20) - 1}, -1},
                                     {{65536, 3, 900000, 1, 65536}, -1}, {{65536}, 200000}, {{4096, 8 << 20}, -1}};
      std::vector<unsigned char> buf((8 << 20) + 1);
      for (const Way& way : ways) {
        Stmt st(c);
        SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)"SELECT k, b, n FROM lv_pieces ORDER BY k", SQL_NTS);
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
            rc = SQLGetData(st.h, 2, SQL_C_BINARY, buf.data(), len, &got);
            // What a driver leaves in the length at the end is its own business.
            seen += " " + std::to_string(rc) + records(SQL_HANDLE_STMT, st.h) +
                    (rc == SQL_NO_DATA ? std::string() : "/" + std::to_string(got));
            if (!SQL_SUCCEEDED(rc) || got == SQL_NULL_DATA) break;
            const SQLLEN n = got == SQL_NO_TOTAL || got > len ? len : got;
            for (SQLLEN i = 0; i < n; ++i) h = (h ^ buf[static_cast<size_t>(i)]) * 1099511628211ull;
            read += n;
            if (way.stop >= 0 && read >= way.stop) break;
          }
          SQLINTEGER n = -1;
          const SQLRETURN next = SQLGetData(st.h, 3, SQL_C_SLONG, &n, 0, &ind);
          o << "row " << k << " read " << read << " digest " << h << seen
            << " | next column " << next << " " << n << "\n";
        }
        o << "fetch " << result(rc, st.h) << "\n";
      }
      c.exec("DROP TABLE lv_pieces");
      return o.str();
    });
  }
}

}  // namespace
}  // namespace kyvek::e2e
