// Typed value cells: life cycle and sharing, conversions at their limits,
// SQL literals, comparison and the stored field form.
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include "ky_list.h"
#include "ky_longbuf.h"
#include "ky_numeric.h"
#include "ky_value.h"

namespace {

// SetUp gives each test a new pool and TearDown releases it; every builder below makes its cell in
// that pool, so a test that swaps `pool` must leave a live handle in it for TearDown.
class Values : public ::testing::Test {
 public:
  // Public wrappers, so that the free function doubles_with_a_point, which only gets a Values*,
  // can reach the protected builders.
  Value* text_cell(const std::string& s) { return text(s); }
  Value* real_cell(double v) { return real(v); }

 protected:
  void SetUp() override { pool = ky_mem_alloc_handle(nullptr); }
  void TearDown() override { ky_mem_release_handle(pool); }

  // The fixed-width builders ask NewValue for no data area, because the value sits in the cell's
  // union; they set the type tag and the matching member by hand.
  Value* integer(int32_t v) {
    Value* c = NewValue(pool, 0);
    c->value_type = KY_VT_INTEGER;
    c->data.integer = v;
    return c;
  }
  Value* bigint(int64_t v) {
    Value* c = NewValue(pool, 0);
    c->value_type = KY_VT_BIGINT;
    c->data.bigint = v;
    return c;
  }
  Value* real(double v) {
    Value* c = NewValue(pool, 0);
    c->value_type = KY_VT_DOUBLE;
    c->data.real = v;
    return c;
  }
  Value* text(const std::string& s) {
    // One byte more than the text, so the terminating NUL is copied too, while length leaves it
    // out: "abc" asks for 4 bytes and gets length 3.
    Value* c = NewValue(pool, static_cast<int32_t>(s.size()) + 1);
    c->value_type = KY_VT_TEXT;
    c->length = static_cast<int32_t>(s.size());
    std::memcpy(c->data.bytes, s.c_str(), s.size() + 1);
    return c;
  }
  // Both length and binary_length carry the byte count; the copy is skipped for an empty vector,
  // whose data() may be null.
  Value* binary(const std::vector<unsigned char>& b) {
    Value* c = NewValue(pool, static_cast<int32_t>(b.size()) + 1);
    c->value_type = KY_VT_BINARY;
    c->length = c->binary_length = static_cast<int32_t>(b.size());
    if (!b.empty()) std::memcpy(c->data.bytes, b.data(), b.size());
    return c;
  }
  Value* null_cell(int32_t type) {
    Value* c = NewValue(pool, 0);
    c->value_type = type;
    // A null keeps its type tag and is marked only by null_indicator -1, so typed nulls can be
    // compared and stored.
    c->null_indicator = -1;
    return c;
  }
  Value* numeric(const char* t) {
    Value* c = NewValue(pool, 0);
    c->value_type = KY_VT_NUMERIC;
    string_to_numeric(t, &c->data.numeric, 38, 0);
    return c;
  }
  // A null result from value_as_text becomes "<null>", so a failed conversion shows up as a
  // mismatch instead of building a std::string from a null pointer.
  std::string literal(const Value* c) {
    char buf[256];
    const char* r = value_as_text(c, buf, sizeof buf);
    return r ? r : "<null>";
  }

  mem_handle* pool = nullptr;
};

// Three size classes: 0 gives no area at all, up to 127 bytes the area follows the cell header in
// the same block, and 128 bytes gets a separate area with node kind VALUE and is_inline 1.
TEST_F(Values, NewValueSizesAndInlineArea) {
  Value* plain = NewValue(pool, 0);
  EXPECT_EQ(plain->node_kind, KY_NODE_VALUE);
  EXPECT_EQ(plain->data.bytes, nullptr);
  EXPECT_EQ(plain->is_inline, 0);
  Value* small = NewValue(pool, 127);
  EXPECT_EQ(small->node_kind, KY_NODE_VALUE_INLINE);
  EXPECT_EQ(small->data.bytes, static_cast<void*>(small + 1));
  std::memset(small->data.bytes, 'x', 127);  // the whole area is usable (ASan)
  Value* large = NewValue(pool, 128);
  EXPECT_EQ(large->node_kind, KY_NODE_VALUE);
  EXPECT_EQ(large->is_inline, 1);
  // The same write over the whole separate 128-byte area.
  std::memset(large->data.bytes, 'y', 128);
  // A negative size and a missing pool both give null instead of a cell.
  EXPECT_EQ(NewValue(pool, -1), nullptr);
  EXPECT_EQ(NewValue(nullptr, 0), nullptr);
  // Each new cell records its pool and starts with ref_count 0, whatever its size class.
  for (Value* c : {plain, small, large}) {
    EXPECT_EQ(c->pool, pool);
    EXPECT_EQ(c->ref_count, 0);
    release_value(pool, c);
  }
}

// Within the same pool duplicate_value_ex hands back the cell itself and raises ref_count from 0
// to 1, so the first release only drops the count and the second frees it.
TEST_F(Values, SharedCellSurvivesOneRelease) {
  Value* c = text("shared");
  EXPECT_EQ(duplicate_value_ex(pool, c), c);
  EXPECT_EQ(c->ref_count, 1);
  release_value(pool, c);
  EXPECT_STREQ(get_string_from_value(c), "shared");  // still alive (ASan)
  release_value(pool, c);

  // A no-share cell and a cell of another pool are copied.
  Value* d = text("own");
  // no_share forces a real copy even inside the same pool.
  d->no_share = 1;
  Value* copy = duplicate_value_ex(pool, d);
  EXPECT_NE(copy, d);
  EXPECT_STREQ(get_string_from_value(copy), "own");
  mem_handle* other = ky_mem_alloc_handle(nullptr);
  // A target pool other than the cell's own also forces a copy.
  Value* far = duplicate_value_ex(other, d);
  EXPECT_NE(far, d);
  // Releasing the first pool before reading `far` shows the copy lives in `other`; a new pool is
  // made at once so TearDown has a handle to release.
  ky_mem_release_handle(pool);  // the copy lives in its own pool
  pool = ky_mem_alloc_handle(nullptr);
  EXPECT_STREQ(get_string_from_value(far), "own");
  // A copy starts unshared: its count is 0 and it does not inherit no_share.
  EXPECT_EQ(far->ref_count, 0);
  EXPECT_EQ(far->no_share, 0);
  ky_mem_release_handle(other);
}

// duplicate_value always copies the bytes into a new area, unlike duplicate_value_ex.
TEST_F(Values, DeepCopies) {
  Value* b = binary({0x00, 0x01, 0xFF});
  Value* bc = duplicate_value(pool, b);
  EXPECT_NE(bc->data.bytes, b->data.bytes);
  EXPECT_EQ(bc->binary_length, 3);
  EXPECT_EQ(std::memcmp(bc->data.bytes, b->data.bytes, 3), 0);
  EXPECT_EQ(compare_values(b, bc), 0);
  // 300 bytes is past the 127-byte inline limit, so this copy takes the separate-area path.
  std::string big(300, 'z');
  Value* t = text(big);
  Value* tc = duplicate_value(pool, t);
  EXPECT_EQ(get_string_from_value(tc), big);
  // Even a null source yields a cell, one whose truth value reads 2.
  Value* n = duplicate_value(pool, nullptr);
  EXPECT_EQ(get_trivalue_from_value(n), 2);

  // A long cell gets a buffer of its own that reads the same data.
  Value* l = NewValue(pool, 0);
  l->value_type = KY_VT_LONG_TEXT;
  // A long cell keeps its text in long_data, not in data; the copy in `other` has to get its own
  // buffer, which still holds the same text.
  l->long_data = allocate_long_buffer(pool, 0, 0, nullptr, SQL_LONGVARCHAR);
  ASSERT_NE(l->long_data, nullptr);
  ASSERT_EQ(append_to_long_buffer(l->long_data, "long text", SQL_NTS), 0);
  mem_handle* other = ky_mem_alloc_handle(nullptr);
  Value* lc = duplicate_value(other, l);
  ASSERT_NE(lc->long_data, nullptr);
  EXPECT_NE(lc->long_data, l->long_data);
  char buf[32];
  SQLLEN len = 0;
  EXPECT_EQ(extract_from_long_buffer(lc->long_data, buf, sizeof buf, &len, 0), 0);
  EXPECT_STREQ(buf, "long text");
  release_value(other, lc);
  ky_mem_release_handle(other);
}

// Doubles read from text and written as literals whatever the process's
// locale: a decimal point, every digit that tells the double apart.
void doubles_with_a_point(Values* t) {
  // Each case gives the text to parse, the double expected from it and the literal expected when
  // that double is written back: the leading space in " 1.5" is skipped, "xyz" after 1e-10 is
  // ignored, 1e999 overflows to HUGE_VAL and -1e-999 underflows to -0.0.
  struct Case {
    const char* text;
    double value;
    const char* literal;
  } cases[] = {
      {" 1.5", 1.5, "1.5"},
      {"-0.30000000000000004", -0.30000000000000004, "-0.30000000000000004"},
      {"1.7976931348623157e308", 1.7976931348623157e308, "1.7976931348623157e+308"},
      {"1e-10xyz", 1e-10, "1e-10"},
      {"1e999", HUGE_VAL, "inf"},
      {"-1e-999", -0.0, "-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const double d = get_double_from_value(t->text_cell(c.text));
    EXPECT_EQ(d, c.value);
    // The sign is checked apart from the value, since EXPECT_EQ holds -0.0 and 0.0 as equal.
    EXPECT_EQ(std::signbit(d), std::signbit(c.value));
    char out[64];
    EXPECT_STREQ(value_as_text(t->real_cell(c.value), out, sizeof out), c.literal);
  }
  EXPECT_EQ(get_double_from_value(t->text_cell("1,5")), 1.0);  // the number the text starts with
}

// The same cases run first in the C locale and then in de_DE, whose decimal mark is a comma; they
// must give the same results in both.
TEST_F(Values, DoublesWithAPointInAnyLocale) {
  doubles_with_a_point(this);
  // localedef builds de_DE into a temporary directory and LOCPATH points the C library at it, so
  // no installed German locale is needed.
  char dir[] = "/tmp/kyvek-locale-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string cmd = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "localedef could not build de_DE.UTF-8";
  ::setenv("LOCPATH", dir, 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // Without this check a failed switch would let the second pass run in the C locale and prove
  // nothing.
  ASSERT_EQ(std::localeconv()->decimal_point[0], ',');
  doubles_with_a_point(this);
  // The C locale and the environment are restored so that later tests run as before.
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);
}

// Narrowing clamps to the target range: 2^40 becomes INT32_MAX, -2^40 becomes INT32_MIN, -2.9 is
// cut toward zero to -2, and NaN gives 0.
TEST_F(Values, ConversionsStayInRange) {
  EXPECT_EQ(get_int_from_value(bigint(int64_t{1} << 40)), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(get_int_from_value(bigint(-(int64_t{1} << 40))), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(get_int_from_value(real(-2.9)), -2);
  EXPECT_EQ(get_int_from_value(real(1e300)), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(get_bigint_from_value(real(-1e300)), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(get_bigint_from_value(real(NAN)), 0);
  EXPECT_EQ(get_bigint_from_value(text("  -1234")), -1234);
  EXPECT_DOUBLE_EQ(get_double_from_value(text("2.5e3")), 2500.0);
  // A numeric past the int64 range, here 2^128-1, clamps to INT64_MAX.
  EXPECT_EQ(get_bigint_from_value(numeric("-98765432109")), -98765432109LL);
  EXPECT_EQ(get_bigint_from_value(numeric("340282366920938463463374607431768211455")),
            std::numeric_limits<int64_t>::max());
  // A null reads as 0, and asking a non-text cell for its string gives an empty string, not a
  // formatted number.
  EXPECT_EQ(get_int_from_value(null_cell(KY_VT_INTEGER)), 0);
  EXPECT_STREQ(get_string_from_value(integer(5)), "");

  Value* i = integer(0);
  // set_value_to_double keeps the cell's type: into an integer 7.9 becomes 7 and returns 0, 3e9
  // clamps to INT32_MAX and returns -2, and a text cell is refused with -1.
  EXPECT_EQ(set_value_to_double(i, 7.9), 0);
  EXPECT_EQ(i->data.integer, 7);
  EXPECT_EQ(set_value_to_double(i, 3e9), -2);
  EXPECT_EQ(i->data.integer, std::numeric_limits<int32_t>::max());
  Value* n = numeric("0");
  // The scale is set first, so 1.25 is stored with two decimals and prints as "1.25".
  n->data.numeric.scale = 2;
  EXPECT_EQ(set_value_to_double(n, 1.25), 0);
  char buf[32];
  numeric_to_string(&n->data.numeric, buf, sizeof buf, nullptr);
  EXPECT_STREQ(buf, "1.25");
  EXPECT_EQ(set_value_to_double(text("x"), 1.0), -1);
}

// Setting a truth value turns any cell into an integer; 1 and 2 are kept as given, any other value
// such as 5 is stored as 0, and only the call with 1 returns 1.
TEST_F(Values, TruthValues) {
  Value* c = text("a");
  EXPECT_EQ(set_trivalue_in_value(c, 1), 1);
  EXPECT_EQ(c->value_type, KY_VT_INTEGER);
  EXPECT_EQ(get_trivalue_from_value(c), 1);
  EXPECT_EQ(set_trivalue_in_value(c, 5), 0);
  EXPECT_EQ(get_trivalue_from_value(c), 0);
  EXPECT_EQ(set_trivalue_in_value(c, 2), 0);
  EXPECT_EQ(get_trivalue_from_value(c), 2);
  EXPECT_EQ(get_trivalue_from_value(bigint(int64_t{1} << 40)), 1);  // not only the low word
}

// Date, time and timestamp cells are written as ODBC escapes; the timestamp's fraction of 500 is
// not written out.
TEST_F(Values, Literals) {
  Value* d = NewValue(pool, 0);
  d->value_type = KY_VT_DATE;
  d->data.date = SQL_DATE_STRUCT{2024, 2, 29};
  Value* t = NewValue(pool, 0);
  t->value_type = KY_VT_TIME;
  t->data.time = SQL_TIME_STRUCT{7, 5, 9};
  Value* ts = NewValue(pool, 0);
  ts->value_type = KY_VT_TIMESTAMP;
  ts->data.timestamp = SQL_TIMESTAMP_STRUCT{1999, 12, 31, 23, 59, 58, 500};
  Value* iv = NewValue(pool, 0);
  iv->value_type = KY_VT_INTERVAL_YM;
  iv->data.interval.interval_type = SQL_IS_YEAR;
  // SQL_TRUE in interval_sign makes the interval negative, so the literal has a minus before the
  // quoted '3', and the leading precision 4 shows up as YEAR(4).
  iv->data.interval.interval_sign = SQL_TRUE;
  iv->data.interval.intval.year_month.year = 3;
  iv->leading_precision = 4;
  // A cell of type NULL is written as " NULL " with spaces, while a typed null with the null
  // indicator set gives plain "NULL".
  Value* bare_null = NewValue(pool, 0);
  bare_null->value_type = KY_VT_NULL;

  struct Case {
    Value* cell;
    const char* text;
  } cases[] = {
      {integer(-42), "-42"},
      {real(2.5), "2.5"},
      {real(3.0), "3"},
      {real(-0.125), "-0.125"},
      {text("it's"), "'it''s'"},
      {binary({0x01, 0x23, 0xAB}), "B'0123AB'"},
      {d, "{d'2024-02-29'}"},
      {t, "{t'07:05:09'}"},
      {ts, "{ts'1999-12-31 23:59:58'}"},
      {numeric("-12.50"), "-12.5"},
      {bigint(-(int64_t{1} << 40)), "-1099511627776"},
      {iv, "{INTERVAL -'3' YEAR(4)}"},
      {bare_null, " NULL "},
      {null_cell(KY_VT_TEXT), "NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(literal(c.cell), c.text);

  // Output is cut to the buffer size less one byte for the NUL: 5 bytes hold "'abc".
  char small[5];
  EXPECT_STREQ(value_as_text(text("abcdef"), small, sizeof small), "'abc");
  // With no buffer nothing is written and null is returned.
  EXPECT_EQ(value_as_text(integer(1), nullptr, 0), nullptr);
}

// The extra arguments choose the delimiters; the outputs show "#" around dates, "<" ">" around
// timestamps and "0x" before binary, and flag 1 shortens a timestamp to the part that is not zero.
TEST_F(Values, DelimitedText) {
  auto ex = [&](Value* c, int flag) {
    char buf[128];
    value_as_text_ex(c, buf, sizeof buf, "#", "#", "[", "]", "<", ">", "0x", "", flag);
    return std::string(buf);
  };
  Value* ts = NewValue(pool, 0);
  ts->value_type = KY_VT_TIMESTAMP;
  ts->data.timestamp = SQL_TIMESTAMP_STRUCT{2001, 2, 3, 0, 0, 0, 0};
  EXPECT_EQ(ex(ts, 0), "<2001-02-03 00:00:00>");
  EXPECT_EQ(ex(ts, 1), "<2001-02-03>");
  // With a zero date only the time is written, and a timestamp that is all zero becomes NULL.
  ts->data.timestamp = SQL_TIMESTAMP_STRUCT{0, 0, 0, 4, 5, 6, 0};
  EXPECT_EQ(ex(ts, 1), "<04:05:06>");
  ts->data.timestamp = SQL_TIMESTAMP_STRUCT{};
  EXPECT_EQ(ex(ts, 1), "NULL");
  Value* d = NewValue(pool, 0);
  d->value_type = KY_VT_DATE;
  d->data.date = SQL_DATE_STRUCT{5, 6, 7};
  // A year is padded to four digits: 5 becomes 0005.
  EXPECT_EQ(ex(d, 0), "#0005-06-07#");
  EXPECT_EQ(ex(binary({0x0A, 0xB0}), 0), "0x0AB0");
  // Empty binary gives '' instead of a bare "0x" prefix.
  EXPECT_EQ(ex(binary({}), 0), "''");
  EXPECT_EQ(ex(null_cell(KY_VT_DATE), 0), "NULL");
  // Text keeps single quotes with doubled inner quotes, whatever delimiters are passed.
  EXPECT_EQ(ex(text("q'"), 0), "'q'''");
}

// 1 year 6 months against 17 months compares as 18 against 17 months, across interval kinds; a
// date ranks below a timestamp of the same day at 00:00:01.
TEST_F(Values, Comparisons) {
  Value* ym = NewValue(pool, 0);
  ym->value_type = KY_VT_INTERVAL_YM;
  ym->data.interval.interval_type = SQL_IS_YEAR_TO_MONTH;
  ym->data.interval.intval.year_month.year = 1;
  ym->data.interval.intval.year_month.month = 6;
  Value* m17 = NewValue(pool, 0);
  m17->value_type = KY_VT_INTERVAL_YM;
  m17->data.interval.interval_type = SQL_IS_MONTH;
  m17->data.interval.intval.year_month.month = 17;
  Value* d1 = NewValue(pool, 0);
  d1->value_type = KY_VT_DATE;
  d1->data.date = SQL_DATE_STRUCT{2000, 1, 2};
  Value* ts1 = NewValue(pool, 0);
  ts1->value_type = KY_VT_TIMESTAMP;
  ts1->data.timestamp = SQL_TIMESTAMP_STRUCT{2000, 1, 2, 0, 0, 1, 0};

  struct Case {
    Value* a;
    Value* b;
    int sign;
  } cases[] = {
      {bigint(0), bigint(int64_t{1} << 40), -1},
      {bigint(std::numeric_limits<int64_t>::min()), bigint(std::numeric_limits<int64_t>::max()), -1},
      {integer(std::numeric_limits<int32_t>::min()), integer(1), -1},
      {integer(2), real(2.5), -1},
      {text("ab"), text("ab "), 0},
      {text("ab"), text("ab\x01"), 1},  // the shorter is filled with spaces
      {text("\xE9"), text("z"), 1},     // bytes compare unsigned
      {text("12"), integer(12), 0},
      {binary({1, 2}), binary({1, 2, 0}), 0},
      {binary({1, 2}), binary({1, 3}), -1},
      {null_cell(KY_VT_INTEGER), integer(1), -1},
      {integer(1), null_cell(KY_VT_INTEGER), 1},
      {null_cell(KY_VT_TEXT), null_cell(KY_VT_INTEGER), 0},
      {numeric("1.5"), numeric("1.50"), 0},
      {numeric("2"), real(1.5), 1},
      {ym, m17, 1},
      {d1, ts1, -1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    const int c = compare_values(cases[i].a, cases[i].b);
    // Only the sign of compare_values is defined, so it is folded to -1, 0 or 1 before the check.
    EXPECT_EQ((c > 0) - (c < 0), cases[i].sign);
  }
}

TEST_F(Values, StoredFieldsRoundTripAndCompare) {
  alignas(8) unsigned char a[64], b[64];
  // value_to_dm writes a stored field that compare_dm can order on its own: "abc" ranks below
  // "abcd", and get_length_from_dm reports the 4 text bytes.
  ASSERT_EQ(value_to_dm(text("abc"), a, sizeof a), 0);
  ASSERT_EQ(value_to_dm(text("abcd"), b, sizeof b), 0);
  EXPECT_EQ(compare_dm(a, b), -1);
  EXPECT_EQ(compare_dm(b, a), 1);
  EXPECT_EQ(compare_dm(a, a), 0);
  Value* into = text("");
  EXPECT_EQ(get_length_from_dm(b, into), 4);
  ASSERT_EQ(dm_to_value(b, into), 0);
  EXPECT_STREQ(get_string_from_value(into), "abcd");

  // A stored null ranks below a stored -5 and has length 0.
  ASSERT_EQ(value_to_dm(null_cell(KY_VT_INTEGER), a, sizeof a), 0);
  ASSERT_EQ(value_to_dm(integer(-5), b, sizeof b), 0);
  EXPECT_EQ(compare_dm(a, b), -1);
  EXPECT_EQ(get_length_from_dm(a, into), 0);
  ASSERT_EQ(value_to_dm(bigint(int64_t{1} << 40), a, sizeof a), 0);
  ASSERT_EQ(value_to_dm(bigint(0), b, sizeof b), 0);
  EXPECT_EQ(compare_dm(a, b), 1);

  // A text longer than the cell's buffer gets a new buffer from the pool.
  const std::string big(500, 'q');
  // A field of exactly header plus 500 bytes is enough and one byte less fails with -1, so the
  // field stores no terminating NUL.
  std::vector<unsigned char> field(KY_DM_HEADER + big.size());
  ASSERT_EQ(value_to_dm(text(big), field.data(), static_cast<int32_t>(field.size())), 0);
  ASSERT_EQ(value_to_dm(text(big), field.data(), static_cast<int32_t>(field.size()) - 1), -1);
  Value* small = text("s");
  // "s" has a 2-byte inline area; dm_to_value takes a new one from the cell's pool, so is_inline
  // ends up 0.
  ASSERT_EQ(dm_to_value(field.data(), small), 0);
  EXPECT_EQ(get_string_from_value(small), big);
  EXPECT_EQ(small->is_inline, 0);
  // Without a pool it fails instead of writing past the buffer.
  Value* orphan = text("s");
  orphan->pool = nullptr;
  // With no pool the call returns -1 and the old text stays; the pool is put back afterwards.
  EXPECT_EQ(dm_to_value(field.data(), orphan), -1);
  EXPECT_STREQ(get_string_from_value(orphan), "s");
  orphan->pool = pool;

  // Fixed types round trip through their own type.
  Value* n = numeric("-123.45");
  ASSERT_EQ(value_to_dm(n, a, sizeof a), 0);
  Value* n2 = numeric("0");
  ASSERT_EQ(dm_to_value(a, n2), 0);
  EXPECT_EQ(compare_values(n, n2), 0);
  // A numeric field is 19 bytes, the same size get_dm_length gives for SQL_NUMERIC.
  EXPECT_EQ(get_length_from_dm(a, n2), 19);
  Value* bad = NewValue(pool, 0);
  // A type tag that the code does not know makes value_to_dm fail with -1.
  bad->value_type = 77;
  EXPECT_EQ(value_to_dm(bad, a, sizeof a), -1);
}

// For each SQL type: its value type, its buffer length and its stored length for a column size of
// 10. Fixed types ignore the 10, BIT takes 1 byte in a buffer but is stored as a 4-byte integer,
// WVARCHAR stores 3 bytes per character (30), long types report 0, and GUID has no value type but
// still a stored length of 10.
TEST_F(Values, TypeTables) {
  struct Case {
    int32_t sql, value_type, buffer, dm;
  } cases[] = {
      {SQL_INTEGER, KY_VT_INTEGER, 4, 4},
      {SQL_BIT, KY_VT_INTEGER, 1, 4},
      {SQL_DOUBLE, KY_VT_DOUBLE, 8, 8},
      {SQL_VARCHAR, KY_VT_TEXT, 10, 10},
      {SQL_WVARCHAR, KY_VT_TEXT, 10, 30},
      {SQL_VARBINARY, KY_VT_BINARY, 10, 10},
      {SQL_TYPE_DATE, KY_VT_DATE, 6, 6},
      {SQL_TYPE_TIMESTAMP, KY_VT_TIMESTAMP, 16, 16},
      {SQL_NUMERIC, KY_VT_NUMERIC, 19, 19},
      {SQL_BIGINT, KY_VT_BIGINT, 8, 8},
      {SQL_INTERVAL_YEAR_TO_MONTH, KY_VT_INTERVAL_YM, 28, 28},
      {SQL_INTERVAL_DAY_TO_SECOND, KY_VT_INTERVAL_DS, 28, 28},
      {SQL_LONGVARCHAR, KY_VT_LONG_TEXT, 0, 0},
      {SQL_LONGVARBINARY, KY_VT_LONG_BINARY, 0, 0},
      {SQL_GUID, KY_VT_UNKNOWN, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(sql_to_value_type(c.sql), c.value_type);
    EXPECT_EQ(get_buffer_length(10, c.sql), c.buffer);
    EXPECT_EQ(get_dm_length(c.sql, 10), c.dm);
  }
  // get_buffer_length also takes C type codes and gives their C sizes.
  EXPECT_EQ(get_buffer_length(0, SQL_C_SLONG), 4);
  EXPECT_EQ(get_buffer_length(0, SQL_C_SSHORT), 2);
  EXPECT_EQ(get_buffer_length(0, SQL_C_UTINYINT), 1);
}

}  // namespace
