// The transfer procedures over a real RPC link on 127.0.0.1, called through
// the client stubs: a served connection as the worker sets it up, a rowset of
// three in one reply and a three-row parameter array in one call.
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "served_link.h"
#include "bound_cells.h"
#include "packing.h"
#include "transfer_fixture.h"

namespace kytest {
namespace {

// Tests that drive the transfer procedures end to end, from client stubs over a loopback link to a
// served connection. Each fixture starts a ServedLink, connects a client, opens a remote
// connection and one statement. Then it fills or reads the server's bound arrays with whole row or
// parameter arrays through RowArray, whose entries follow the server's arrays in binding order.
// TypedTransfers adds a second statement, pstmt_, with four bound parameters, and runs a table of
// cases in order. Its read-back cases depend on the writes of the earlier cases that succeed.
class TransferLoopback : public HandlersTest {
 protected:
  // Every assertion here stops the setup, so no test body runs without a live client, a remote
  // connection in dbc_ and a statement in stmt_.
  void SetUp() override {
    HandlersTest::SetUp();
    std::string why;
    // On failure connect returns null and fills why, which the assertion prints.
    client_ = server_.connect(&why);
    ASSERT_NE(client_, nullptr) << why;
    // Every stub call below takes h_, taken from client_.
    h_ = client_.get();
    char out[128];
    int32_t out_len = 0;
    // connect_remote asserts by itself, so its fatal failures have to be passed up here.
    ASSERT_NO_FATAL_FAILURE(connect_remote(h_, &dbc_, out, &out_len));
    ASSERT_EQ(remote_sql_alloc_handle(h_, 3, SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  // The length sent counts the terminating NUL: "SELECT 1" goes out as 9 bytes.
  int16_t exec(const std::string& sql) {
    return remote_sql_exec_direct(h_, stmt_, static_cast<int32_t>(sql.size() + 1), sql.c_str());
  }
  // Sets an integer attribute of stmt_ and hands back the server's return code unchanged.
  int16_t set_attr(int32_t attr, SQLLEN value) { return remote_sql_set_stmt_attr_integer(h_, stmt_, attr, value, 0); }
  // First column of every row of a query, as text.
  std::vector<std::string> texts(const std::string& sql) { return first_column_texts(h_, dbc_, sql); }

  // server_ is declared before client_, so the client is destroyed first and the link is gone only
  // after it.
  ServedLink server_;
  ClientHandle client_;
  RpcHandle* h_ = nullptr;
  void* dbc_ = nullptr;
  void* stmt_ = nullptr;
};

// Fetches a three-row rowset into the server's bound arrays, then moves all columns to the client
// in one reply and checks selected cells.
TEST_F(TransferLoopback, RowsetOfThreeInOneReply) {
  ASSERT_EQ(exec("DROP TABLE IF EXISTS lr"), SQL_SUCCESS);
  ASSERT_EQ(exec("CREATE TABLE lr (i INTEGER, c VARCHAR(10), ts TIMESTAMP)"), SQL_SUCCESS);
  ASSERT_EQ(exec("INSERT INTO lr VALUES (1, 'one', '2026-01-02 03:04:05.5'), (2, NULL, '1999-12-31 23:59:59'), "
                 "(3, 'three', '2000-02-29 12:00:00')"),
            SQL_SUCCESS);
  // Closes the cursor left by the statements above before the attributes and bindings change.
  ASSERT_EQ(remote_sql_free_stmt(h_, stmt_, SQL_CLOSE), SQL_SUCCESS);
  // Variable bookmarks allow column 0 to be bound as SQL_C_VARBOOKMARK below.
  ASSERT_EQ(set_attr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS);
  ASSERT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
  ASSERT_EQ(set_attr(SQL_ATTR_ROW_STATUS_PTR, 1), SQL_SUCCESS);
  ASSERT_EQ(set_attr(SQL_ATTR_ROWS_FETCHED_PTR, 1), SQL_SUCCESS);
  // Buffer sizes per row: 8 for the bookmark, 4 for the long, 11 for VARCHAR(10) plus its NUL, 16
  // for SQL_TIMESTAMP_STRUCT.
  ASSERT_EQ(remote_sql_bind_col(h_, stmt_, 0, SQL_C_VARBOOKMARK, 1, 8, 1), SQL_SUCCESS);
  ASSERT_EQ(remote_sql_bind_col(h_, stmt_, 1, SQL_C_LONG, 1, 4, 1), SQL_SUCCESS);
  ASSERT_EQ(remote_sql_bind_col(h_, stmt_, 2, SQL_C_CHAR, 1, 11, 1), SQL_SUCCESS);
  ASSERT_EQ(remote_sql_bind_col(h_, stmt_, 3, SQL_C_TYPE_TIMESTAMP, 1, 16, 1), SQL_SUCCESS);
  ASSERT_EQ(exec("SELECT i, c, ts FROM lr ORDER BY i"), SQL_SUCCESS);
  // With a row array size of 3, this one fetch fills all three rows of every bound array on the
  // server.
  ASSERT_EQ(remote_sql_fetch(h_, stmt_), SQL_SUCCESS);

  // Entries follow the bound columns in order, each column's length array before its values, all
  // sized for three rows. The bookmark has 24 lengths and a 24-byte block. The long has 24 lengths
  // and 12 bytes of values. The text has 24 lengths and 33 = 3×11 bytes. The timestamp has 24
  // lengths and then three arrays: 6 bytes of years, 30 bytes of five 16-bit fields per row, and
  // 12 bytes of fractions.
  RowArray wv;
  wv.add(24, kSqlulenArray);
  wv.add(24, kBlock);
  wv.add(24, kSqlulenArray);
  wv.add(12, kInt32Array);
  wv.add(24, kSqlulenArray);
  wv.add(33, kBlock);
  wv.add(24, kSqlulenArray);
  wv.add(6, kInt16Array);
  wv.add(30, kInt16Array);
  wv.add(12, kInt32Array);
  ASSERT_EQ(remote_fetch_bound_colswv(h_, stmt_, wv.count(), wv.data()), SQL_SUCCESS);
  // Entry 3 holds the longs; index 2 is the third row, i = 3.
  EXPECT_EQ(3, wv.at<int32_t>(3, 2));
  // The null's indicator, as the client decodes it (the target may have
  // written zero bytes into the cell with it).
  EXPECT_EQ(SQL_NULL_DATA, kyvek::cells::decode(wv.at<SQLLEN>(4, 1)).length);
  // Entry 5 is the text block. Offset 22 = 2×11 starts the third row's cell.
  EXPECT_EQ("three", wv.text(5, 22));
  // Entry 7 holds the years; index 0 is the first row's 2026.
  EXPECT_EQ(2026, wv.at<int16_t>(7, 0));
  // Entry 8 holds the 15 remaining timestamp fields; this 59 comes from the second row's 23:59:59.
  EXPECT_EQ(59, wv.at<int16_t>(8, 9));
  // The first row's .5 seconds arrive as a fraction of 500000000 nanoseconds.
  EXPECT_EQ(500000000, wv.at<int32_t>(9, 0));
  // The client reads the field arrays back into structures with the same unit.
  SQL_TIMESTAMP_STRUCT ts[3];
  diag_header scratch{};
  // Rebuilds three structures from the years, the field array and the fractions, each passed with
  // its byte count. It returns 0 on success.
  ASSERT_EQ(0, unpack_timestamps(&scratch, ts, sizeof ts, 3, static_cast<int16_t*>(wv[7].iovec_base), wv[7].iovec_len,
                                 static_cast<int16_t*>(wv[8].iovec_base), wv[8].iovec_len,
                                 static_cast<int32_t*>(wv[9].iovec_base), wv[9].iovec_len));
  // The third row is 2000-02-29.
  EXPECT_EQ(29, ts[2].day);

  SQLULEN rows = 0, params = 0;
  // The count comes from SQL_ATTR_ROWS_FETCHED_PTR, set on the server above.
  EXPECT_EQ(remote_fetch_rows_processed(h_, stmt_, &rows, &params), SQL_SUCCESS);
  EXPECT_EQ(3u, rows);
  // The 9s are there so that a reply that writes nothing fails the check. The OR is 0 only when
  // every status is 0, SQL_ROW_SUCCESS.
  int16_t status[3] = {9, 9, 9};
  int32_t sb = sizeof status;
  EXPECT_EQ(remote_fetch_row_status(h_, stmt_, &sb, status), SQL_SUCCESS);
  EXPECT_EQ(0, status[0] | status[1] | status[2]);
}

// Binds five parameters over a three-set array, sends every value in one call, executes once, and
// reads the rows back through the connection.
TEST_F(TransferLoopback, ParameterArrayInOneCall) {
  ASSERT_EQ(exec("DROP TABLE IF EXISTS lp"), SQL_SUCCESS);
  ASSERT_EQ(exec("CREATE TABLE lp (i INTEGER, v VARCHAR(20), d DOUBLE, dt DATE, ts TIMESTAMP)"), SQL_SUCCESS);
  ASSERT_EQ(remote_sql_free_stmt(h_, stmt_, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(set_attr(SQL_ATTR_PARAMSET_SIZE, 3), SQL_SUCCESS);
  ASSERT_EQ(set_attr(SQL_ATTR_PARAM_STATUS_PTR, 1), SQL_SUCCESS);
  ASSERT_EQ(set_attr(SQL_ATTR_PARAMS_PROCESSED_PTR, 1), SQL_SUCCESS);
  const std::string sql = "INSERT INTO lp VALUES (?,?,?,?,?)";
  ASSERT_EQ(remote_sql_prepare(h_, stmt_, static_cast<int32_t>(sql.size() + 1), sql.c_str(), SQL_NTS), SQL_SUCCESS);
  // The last three numbers of each binding are decimal digits, buffer length per set and one.
  // Buffer lengths are 4, 21 for VARCHAR(20) plus its NUL, 8, 6 for SQL_DATE_STRUCT and 16 for
  // SQL_TIMESTAMP_STRUCT. The timestamp has 3 digits.
  ASSERT_EQ(remote_sql_bind_parameter(h_, stmt_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 1, 10, 0, 4, 1),
            SQL_SUCCESS);
  ASSERT_EQ(remote_sql_bind_parameter(h_, stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 20, 0, 21, 1),
            SQL_SUCCESS);
  ASSERT_EQ(remote_sql_bind_parameter(h_, stmt_, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 1, 15, 0, 8, 1),
            SQL_SUCCESS);
  ASSERT_EQ(remote_sql_bind_parameter(h_, stmt_, 4, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 1, 10, 0, 6, 1),
            SQL_SUCCESS);
  ASSERT_EQ(remote_sql_bind_parameter(h_, stmt_, 5, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 1, 23, 3,
                                      16, 1),
            SQL_SUCCESS);

  // Entries go parameter by parameter, each length array before its values, in binding order.
  RowArray wv;
  wv.add_lengths({4, 4, 4});
  wv.add_values(std::vector<int32_t>{7, 8, 9}, kBlock);
  // The second set is null. The third is SQL_NTS, so the server measures "there" up to its NUL.
  wv.add_lengths({2, SQL_NULL_DATA, SQL_NTS});
  // 63 = 3 × 21, one cell per set. "hi" at offset 0 has an explicit length of 2, so it needs no
  // NUL. "there" at offset 42 = 2×21 is copied with its NUL for SQL_NTS. The null set's cell at 21
  // stays zero.
  char text[63] = {};
  std::memcpy(text, "hi", 2);
  std::memcpy(text + 42, "there", 6);
  wv.add(text, sizeof text, kBlock);
  wv.add_lengths({8, 8, 8});
  wv.add_reals({0.25, 0.5, 0.75});
  // The dates go from year -1 to 9999-12-31; only the leap day of the second set is read back.
  const SQL_DATE_STRUCT dates[3] = {{-1, 1, 1}, {2024, 2, 29}, {9999, 12, 31}};
  wv.add_lengths({6, 6, 6});
  // add_dates and add_timestamps assert inside, so their fatal failures are passed up.
  ASSERT_NO_FATAL_FAILURE(wv.add_dates(dates));
  const SQL_TIMESTAMP_STRUCT ts[3] = {{2026, 1, 1, 0, 0, 1, 0}, {2026, 1, 1, 0, 0, 2, 0}, {2026, 1, 1, 0, 0, 3, 0}};
  wv.add_lengths({16, 16, 16});
  ASSERT_NO_FATAL_FAILURE(wv.add_timestamps(ts));

  // All three sets of all five parameters reach the server in this one call, before the execution
  // uses them.
  ASSERT_EQ(remote_synch_bound_paramswv(h_, stmt_, wv.count(), wv.data()), SQL_SUCCESS);
  ASSERT_EQ(remote_sql_execute(h_, stmt_), SQL_SUCCESS);
  EXPECT_EQ(texts("SELECT i FROM lp ORDER BY i"), (std::vector<std::string>{"7", "8", "9"}));
  // first_column_texts shows the null set as the text "NULL".
  EXPECT_EQ(texts("SELECT v FROM lp ORDER BY i"), (std::vector<std::string>{"hi", "NULL", "there"}));
  EXPECT_EQ(texts("SELECT d FROM lp ORDER BY i"), (std::vector<std::string>{"0.25", "0.5", "0.75"}));
  EXPECT_EQ(texts("SELECT dt FROM lp ORDER BY i").at(1), "2024-02-29");

  SQLULEN rows = 0, params = 0;
  EXPECT_EQ(remote_fetch_rows_processed(h_, stmt_, &rows, &params), SQL_SUCCESS);
  // The count comes from SQL_ATTR_PARAMS_PROCESSED_PTR: one execution processed all three sets.
  EXPECT_EQ(3u, params);
  int16_t status[3] = {9, 9, 9};
  int32_t sb = sizeof status;
  EXPECT_EQ(remote_fetch_parameter_status(h_, stmt_, &sb, status), SQL_SUCCESS);
  // SQLite writes no status: the server's copy says so, never a success.
  for (int16_t s : status) EXPECT_EQ(s, SQL_PARAM_DIAG_UNAVAILABLE);

  // A value longer than the server's array is refused over the wire too.
  char big[400] = {};
  // A 400-byte buffer replaces entry 5. That is far past any array bound above; the largest, the
  // text, holds 63 bytes.
  wv[5].iovec_base = big;
  wv[5].iovec_len = sizeof big;
  EXPECT_EQ(remote_synch_bound_paramswv(h_, stmt_, wv.count(), wv.data()), SQL_ERROR);
}

// A client may send an execution in the same send as its parameter values.
// When the values' transfer fails the execution right after it is refused:
// nothing runs, the answer is SQL_ERROR and the records are the transfer's.
// The mark goes with that execution, and with a close, a new prepare or
// values sent again; an execution whose text has no marker takes no values
// and is not held to it.
TEST_F(TransferLoopback, AnExecutionAfterValuesThatFailedIsRefused) {
  // The one marker makes every execution of this text take the values sent for parameter 1.
  const std::string insert = "INSERT INTO lv VALUES (?)";
  // Text with SQL_NTS; the server's array holds 65 bytes: 100 do not fit.
  auto values = [](const std::string& text) {
    // Each call builds a separate one-parameter array: one SQL_NTS length, then the text with its
    // NUL. bad sends 101 bytes and good sends 3.
    auto wv = std::make_unique<RowArray>();
    wv->add_lengths({SQL_NTS});
    wv->add(text.c_str(), text.size() + 1, kBlock);
    return wv;
  };
  const auto bad = values(std::string(100, 'x')), good = values("ab");
  // Collects every diagnostic record of stmt_, from record 1 until the call stops returning
  // SQL_SUCCESS, as "state native message;". Two calls with no diagnostics in between give equal
  // strings.
  auto records = [&] {
    std::string out;
    for (int16_t n = 1;; ++n) {
      char state[6] = {}, msg[512] = {};
      int32_t native = 0, msg_len = sizeof msg;
      int16_t text_len = 0;
      if (remote_sql_get_diag_rec(h_, SQL_HANDLE_STMT, stmt_, n, state, &native, &msg_len, msg, sizeof msg,
                                  &text_len) != SQL_SUCCESS)
        return out;
      out += std::string(state) + " " + std::to_string(native) + " " + msg + ";";
    }
  };
  auto execute = [&] { return remote_sql_execute(h_, stmt_); };
  auto direct = [&](const std::string& sql) {
    return remote_sql_exec_direct(h_, stmt_, static_cast<int32_t>(sql.size() + 1), sql.c_str());
  };
  auto send = [&](RowArray& wv) { return remote_synch_bound_paramswv(h_, stmt_, wv.count(), wv.data()); };
  // runs says whether the execution must succeed. rows is the table's content expected once the
  // case is done.
  struct Case {
    const char* what;
    std::function<int16_t()> failed_then_executed;  // from the bound statement to the execution's answer
    bool runs;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"the execution right after",
       [&] {
         EXPECT_EQ(send(*bad), SQL_ERROR);
         return execute();
       },
       false,
       {}},
      {"both in one send",
       [&] {
         ::kyproc::client::Queued<::kyproc::rows::synch_bound_paramswv> v(h_, stmt_, bad->count(), bad->data());
         ::kyproc::client::Queued<::kyproc::rows::sql_execute> e(h_, stmt_);
         EXPECT_EQ(v.take(), SQL_ERROR);
         return e.take();
       },
       false,
       {}},
      {"a direct execution with a marker",
       [&] {
         EXPECT_EQ(send(*bad), SQL_ERROR);
         return direct(insert);
       },
       false,
       {}},
      {"a direct execution without a marker",
       [&] {
         EXPECT_EQ(send(*bad), SQL_ERROR);
         // The text has no marker, so the failed transfer does not hold this execution back.
         return direct("INSERT INTO lv VALUES ('x')");
       },
       true,
       {"x"}},
      {"values sent again",
       [&] {
         EXPECT_EQ(send(*bad), SQL_ERROR);
         // A successful transfer replaces the mark of the failed one, so "ab" is inserted.
         EXPECT_EQ(send(*good), SQL_SUCCESS);
         return execute();
       },
       true,
       {"ab"}},
      {"a close in between",
       [&] {
         EXPECT_EQ(send(*bad), SQL_ERROR);
         // The close takes the mark. The execution then inserts what the server's arrays hold,
         // which shows up as one empty string.
         EXPECT_EQ(remote_sql_free_stmt(h_, stmt_, SQL_CLOSE), SQL_SUCCESS);
         return execute();
       },
       true,
       {""}},
      {"a new prepare in between",
       [&] {
         EXPECT_EQ(send(*bad), SQL_ERROR);
         // The new text has no marker and replaces the one the mark was set against.
         const std::string other = "INSERT INTO lv VALUES ('p')";
         EXPECT_EQ(remote_sql_prepare(h_, stmt_, static_cast<int32_t>(other.size() + 1), other.c_str(), SQL_NTS),
                   SQL_SUCCESS);
         return execute();
       },
       true,
       {"p"}},
  };
  // Each case starts from an empty table, a closed statement, the insert prepared and parameter 1
  // bound with a 10-character column.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(exec("DROP TABLE IF EXISTS lv"), SQL_SUCCESS);
    ASSERT_EQ(exec("CREATE TABLE lv (v VARCHAR(10))"), SQL_SUCCESS);
    ASSERT_EQ(remote_sql_free_stmt(h_, stmt_, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(remote_sql_prepare(h_, stmt_, static_cast<int32_t>(insert.size() + 1), insert.c_str(), SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(remote_sql_bind_parameter(h_, stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 10, 0, 4, 1),
              SQL_SUCCESS);
    // What the transfer alone leaves to read.
    ASSERT_EQ(send(*bad), SQL_ERROR);
    // Kept to show that a refused execution adds no records of its own.
    const std::string transfer = records();
    EXPECT_NE(transfer.find("HY000 35 "), std::string::npos) << transfer;
    // The close takes the mark of this first failed send, so only the case's own send decides what
    // its execution meets.
    EXPECT_EQ(remote_sql_free_stmt(h_, stmt_, SQL_CLOSE), SQL_SUCCESS);

    const int16_t rc = k.failed_then_executed();
    if (k.runs) {
      EXPECT_EQ(rc, SQL_SUCCESS) << records();
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      // The refusal returns exactly the transfer's records, with nothing added by the execution.
      EXPECT_EQ(records(), transfer);
      // The refusal took the mark: the next execution runs with what the
      // server's arrays hold (the lengths arrived, the text did not).
      EXPECT_EQ(execute(), SQL_SUCCESS) << records();
    }
    // A refused case also ran the extra execution above, which inserts the empty text left in the
    // server's arrays.
    std::vector<std::string> want = k.rows;
    if (!k.runs) want.push_back("");
    EXPECT_EQ(texts("SELECT v FROM lv"), want);
  }
}

// Any peer may call the typed column and parameter procedures, the ones no
// client of this system calls included: each takes good values and refuses
// sizes that do not match the server's arrays, numbers past them and a handle
// of another kind, over the wire, on arrays of three rows bound on SQLite.
class TypedTransfers : public TransferLoopback {
 protected:
  // Binds five typed columns of three rows on stmt_ and four typed parameters of three sets on a
  // second statement, pstmt_. The column buffer sizes are 2, 4, 8, 6 and 6 bytes per row.
  void SetUp() override {
    TransferLoopback::SetUp();
    ASSERT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
    const struct {
      int16_t ctype;
      uint64_t size;
    } cols[] = {{SQL_C_SSHORT, 2},    {SQL_C_FLOAT, 4},     {SQL_C_DOUBLE, 8},
                {SQL_C_TYPE_DATE, 6}, {SQL_C_TYPE_TIME, 6}};
    // SQLite binds neither numeric nor interval columns: the checks of those
    // procedures are shown on the columns it has.
    for (int16_t c = 1; c <= 5; ++c)
      ASSERT_EQ(remote_sql_bind_col(h_, stmt_, c, cols[c - 1].ctype, 1, cols[c - 1].size, 1), SQL_SUCCESS)
          << c << " " << last_message(SQL_HANDLE_STMT, stmt_);
    // Parameters go on their own statement so they do not mix with the columns bound on stmt_.
    ASSERT_EQ(remote_sql_alloc_handle(h_, 3, SQL_HANDLE_STMT, dbc_, &pstmt_), SQL_SUCCESS);
    ASSERT_EQ(remote_sql_set_stmt_attr_integer(h_, pstmt_, SQL_ATTR_PARAMSET_SIZE, 3, 0), SQL_SUCCESS);
    ASSERT_EQ(exec("DROP TABLE IF EXISTS tt"), SQL_SUCCESS);
    // The table gives the prepared insert four markers for the four parameters below.
    ASSERT_EQ(exec("CREATE TABLE tt (s SMALLINT, f REAL, d DOUBLE, iv TEXT)"), SQL_SUCCESS);
    const std::string sql = "INSERT INTO tt VALUES (?,?,?,?)";
    ASSERT_EQ(remote_sql_prepare(h_, pstmt_, static_cast<int32_t>(sql.size() + 1), sql.c_str(), SQL_NTS),
              SQL_SUCCESS);
    const struct {
      int16_t ctype, sqltype;
      uint64_t size;
    } params[] = {{SQL_C_SSHORT, SQL_SMALLINT, 2},
                  {SQL_C_FLOAT, SQL_REAL, 4},
                  {SQL_C_DOUBLE, SQL_DOUBLE, 8},
                  {SQL_C_INTERVAL_DAY_TO_SECOND, SQL_VARCHAR, sizeof(SQL_INTERVAL_STRUCT)}};
    // Every parameter gets column size 20 and 0 digits.
    for (int16_t p = 1; p <= 4; ++p)
      ASSERT_EQ(remote_sql_bind_parameter(h_, pstmt_, p, SQL_PARAM_INPUT, params[p - 1].ctype, params[p - 1].sqltype,
                                          1, 20, 0, params[p - 1].size, 1),
                SQL_SUCCESS)
          << p;
  }
  // The newest diagnostic of a server handle: "SQLSTATE message".
  std::string last_message(int16_t type, void* handle) {
    // Returns "none" when the handle has no records.
    std::string last = "none";
    for (int16_t n = 1;; ++n) {
      char state[6] = {}, msg[512] = {};
      int32_t native = 0, msg_len = sizeof msg;
      int16_t text_len = 0;
      if (remote_sql_get_diag_rec(h_, type, handle, n, state, &native, &msg_len, msg, sizeof msg, &text_len) !=
          SQL_SUCCESS)
        return last;
      // Later records overwrite earlier ones, so the last record read is the newest.
      last = std::string(state) + " " + msg;
    }
  }
  void* pstmt_ = nullptr;
};

// Runs every typed column and parameter procedure once with good values and once per kind of
// refusal, checking the return code and, on SQL_ERROR, part of the newest diagnostic.
TEST_F(TypedTransfers, FromAnyPeer) {
  // Lengths and indicators of three rows, as every variant takes them.
  const SQLULEN oct[3] = {2, 2, 2};
  // ob and ib are the byte sizes of three lengths and three indicators, which every call below
  // takes.
  const SQLLEN ind[3] = {2, 2, 2};
  const int32_t ob = sizeof oct, ib = sizeof ind;
  SQLULEN oct_out[3] = {};
  SQLLEN ind_out[3] = {};
  // Output byte counts are reset before each case, because a call may rewrite them.
  int32_t ob_out = sizeof oct_out, ib_out = sizeof ind_out;

  // Each value array has one entry past the three rows, so a count of four values stays inside
  // memory.
  const int16_t shorts[4] = {-7, 0, 32767, 5};
  const float floats[4] = {1.5f, -2.25f, 3.0e10f, 4.0f};
  const double doubles[4] = {0.125, -1.0e-300, 6.02214076e23, 8.0};
  const SQL_DATE_STRUCT dates[3] = {{-44, 3, 15}, {2024, 2, 29}, {9999, 12, 31}};
  const SQL_TIME_STRUCT times[4] = {{0, 0, 0}, {12, 30, 45}, {23, 59, 59}, {1, 1, 1}};
  SQL_INTERVAL_STRUCT intervals[3] = {};
  for (int k = 0; k < 3; ++k) {
    intervals[k].interval_type = SQL_IS_DAY_TO_SECOND;
    intervals[k].interval_sign = k == 1 ? SQL_TRUE : SQL_FALSE;
    intervals[k].intval.day_second = {SQLUINTEGER(k * 100), 23, 59, SQLUINTEGER(k), 0};
  }
  diag_header scratch{};
  int16_t* years = nullptr;
  int16_t* pairs = nullptr;
  int32_t yb = 0, pb = 0;
  // Splits the three dates into an array of years and an array of month and day values. The caller
  // owns both and frees them at the end.
  ASSERT_EQ(0, pack_dates(&scratch, dates, sizeof dates, 3, &years, &yb, &pairs, &pb, 0));
  // Four times as hour, minute, second triples, one after another per time. 18 bytes cover three
  // rows and 24 cover four.
  int16_t triples[12] = {};
  for (int k = 0; k < 4; ++k)
    triples[3 * k] = int16_t(times[k].hour), triples[3 * k + 1] = int16_t(times[k].minute),
                 triples[3 * k + 2] = int16_t(times[k].second);
  int32_t* stream = nullptr;
  int16_t* ipairs = nullptr;
  int32_t sb = 0, ipb = 0;
  // Packs the intervals into an int32 stream and an int16 array with their byte counts; both are
  // freed at the end.
  ASSERT_EQ(0, pack_intervals(&scratch, intervals, sizeof intervals, 3, &stream, &sb, &ipairs, &ipb, 0));

  // The parameter arrays as a client sends them: lengths, indicators, values.
  RowArray params;
  // Entries follow the four bound parameters, each length array before its values. The interval is
  // sent as its int16 array, then its int32 stream.
  params.add_lengths({2, 2, 2});
  // 6 bytes: three shorts, one per set.
  params.add(shorts, 6, kInt16Array);
  params.add_lengths({4, 4, 4});
  params.add_reals({floats[0], floats[1], floats[2]});
  params.add_lengths({8, 8, 8});
  params.add_reals({doubles[0], doubles[1], doubles[2]});
  params.add_lengths({28, 28, 28});
  params.add(ipairs, static_cast<size_t>(ipb), kInt16Array);
  params.add(stream, static_cast<size_t>(sb), kInt32Array);

  int16_t got_shorts[4] = {};
  float got_floats[4] = {};
  double got_doubles[4] = {};
  // Room for four 19-byte SQL_NUMERIC_STRUCT records.
  char numerics[4 * 19] = {};
  int16_t dt_pairs[6] = {};
  int32_t dt_stream[15] = {};
  int32_t n = 0, n2 = 0;
  // Copies of the handles, which the case lambdas capture by reference.
  void* s = stmt_;
  void* p = pstmt_;
  void* dbc = dbc_;

  // Cases run in table order, and the read-back cases depend on the writes above them. On
  // SQL_ERROR the loop checks the message against pstmt_ when the name contains "parameter", and
  // against stmt_ otherwise.
  const struct Case {
    const char* name;
    std::function<int16_t()> call;
    int16_t rc;
    const char* message;  // part of the statement's newest diagnostic, when it fails
  } cases[] = {
      // Column values sent to the server.
      {"smallint values", [&] { return remote_synch_bound_colin_smallint(h_, s, 1, 6, shorts, ob, oct, ib, ind); },
       SQL_SUCCESS, ""},
      {"smallint, a byte count of no whole value",
       [&] { return remote_synch_bound_colin_smallint(h_, s, 1, 5, shorts, ob, oct, ib, ind); }, SQL_ERROR,
       "Column 1 inconsistency"},
      {"smallint, a value past the rows",
       [&] { return remote_synch_bound_colin_smallint(h_, s, 1, 8, shorts, ob, oct, ib, ind); }, SQL_ERROR,
       "Column 1 inconsistency. (Client provided 4, Server has 3)"},
      {"smallint, a column past the bound ones",
       [&] { return remote_synch_bound_colin_smallint(h_, s, 9, 6, shorts, ob, oct, ib, ind); }, SQL_ERROR,
       "Column 9 not bound"},
      {"smallint, a connection for a statement",
       [&] { return remote_synch_bound_colin_smallint(h_, dbc, 1, 6, shorts, ob, oct, ib, ind); }, SQL_INVALID_HANDLE,
       ""},
      {"float values", [&] { return remote_synch_bound_colin_float(h_, s, 2, 3, floats, ob, oct, ib, ind); },
       SQL_SUCCESS, ""},
      {"float, a value past the rows",
       [&] { return remote_synch_bound_colin_float(h_, s, 2, 4, floats, ob, oct, ib, ind); }, SQL_ERROR,
       "Column 2 inconsistency. (Client provided 4, Server says 3)"},
      {"double values", [&] { return remote_synch_bound_colin_double(h_, s, 3, 3, doubles, ob, oct, ib, ind); },
       SQL_SUCCESS, ""},
      {"double into the smallint column's array",
       [&] { return remote_synch_bound_colin_double(h_, s, 1, 3, doubles, ob, oct, ib, ind); }, SQL_ERROR,
       "Column 1 inconsistency"},
      {"date values", [&] { return remote_synch_bound_colin_date(h_, s, 4, yb, years, pb, pairs, ob, oct, ib, ind); },
       SQL_SUCCESS, ""},
      {"date, more years than rows",
       [&] { return remote_synch_bound_colin_date(h_, s, 4, 8, shorts, pb, pairs, ob, oct, ib, ind); }, SQL_ERROR,
       "Column 4 inconsistency. (Client provided 4/3, Server has 3)"},
      {"time values", [&] { return remote_synch_bound_colin_time(h_, s, 5, 18, triples, ob, oct, ib, ind); },
       SQL_SUCCESS, ""},
      {"time, a value past the rows",
       [&] { return remote_synch_bound_colin_time(h_, s, 5, 24, triples, ob, oct, ib, ind); }, SQL_ERROR,
       "column 5 inconsistency. (Client provided 4, Server has 3)"},
      {"interval into the time column",
       [&] { return remote_synch_bound_colin_interval(h_, s, 5, sb, stream, ipb, ipairs, ob, oct, ib, ind); },
       SQL_ERROR, "Column 5 inconsistency. (Client provided 3/3, Server has 3)"},
      {"interval, a column past the bound ones",
       [&] { return remote_synch_bound_colin_interval(h_, s, 6, sb, stream, ipb, ipairs, ob, oct, ib, ind); },
       SQL_ERROR, "column 6 not bound"},
      {"interval, a statement that is a connection",
       [&] { return remote_synch_bound_colin_interval(h_, dbc, 5, sb, stream, ipb, ipairs, ob, oct, ib, ind); },
       SQL_INVALID_HANDLE, ""},
      // Bound columns read back: the values the rows above wrote.
      {"smallint column read back",
       [&] {
         // The smallint procedures count n in bytes: 6 is three shorts. The float and double
         // procedures count values: smallint with 8 and float with 4 both report "Client provided
         // 4".
         n = 6;
         int16_t rc =
             stub<rows::fetch_bound_col_smallint>(h_, s, 1, &n, got_shorts, &ob_out, oct_out, &ib_out, ind_out);
         EXPECT_EQ(n, 6);
         EXPECT_EQ(std::vector<int16_t>(got_shorts, got_shorts + 3), std::vector<int16_t>(shorts, shorts + 3));
         return rc;
       },
       SQL_SUCCESS, ""},
      {"date column read back",
       [&] {
         // Years come back in one array, and month and day in planes: all three months, then all
         // three days.
         int16_t got_years[3] = {}, planes[6] = {};
         int32_t c_out[3] = {};
         int32_t na = sizeof got_years, nb = sizeof planes, nc = sizeof c_out;
         int16_t rc = stub<rows::fetch_bound_col_dt>(h_, s, 4, 0, 0, &na, got_years, &nb, planes, &nc, c_out, &ob_out,
                                                     oct_out, &ib_out, ind_out);
         // Both counts come back in bytes: 6 for three years and 12 for six month and day values.
         EXPECT_EQ(na, 6);
         EXPECT_EQ(nb, 12);
         for (int k = 0; k < 3; ++k) {
           EXPECT_EQ(got_years[k], dates[k].year) << k;
           EXPECT_EQ(planes[k], static_cast<int16_t>(dates[k].month)) << k;
           EXPECT_EQ(planes[3 + k], static_cast<int16_t>(dates[k].day)) << k;
         }
         return rc;
       },
       SQL_SUCCESS, ""},
      {"time column read back",
       [&] {
         // A time has no year. Its values come back in three planes of hours, minutes and seconds,
         // though they were sent as one triple per row.
         int16_t none[3] = {}, planes[9] = {};
         int32_t c_out[3] = {};
         int32_t na = sizeof none, nb = sizeof planes, nc = sizeof c_out;
         int16_t rc = stub<rows::fetch_bound_col_dt>(h_, s, 5, 0, 0, &na, none, &nb, planes, &nc, c_out, &ob_out,
                                                     oct_out, &ib_out, ind_out);
         EXPECT_EQ(nb, 18);
         for (int k = 0; k < 3; ++k) {
           EXPECT_EQ(planes[k], static_cast<int16_t>(times[k].hour)) << k;
           EXPECT_EQ(planes[3 + k], static_cast<int16_t>(times[k].minute)) << k;
           EXPECT_EQ(planes[6 + k], static_cast<int16_t>(times[k].second)) << k;
         }
         return rc;
       },
       SQL_SUCCESS, ""},
      {"float column read back",
       [&] {
         n = 3;
         int16_t rc = stub<rows::fetch_bound_col_float>(h_, s, 2, &n, got_floats, &ob_out, oct_out, &ib_out, ind_out);
         EXPECT_EQ(n, 3);
         EXPECT_EQ(std::vector<float>(got_floats, got_floats + 3), std::vector<float>(floats, floats + 3));
         return rc;
       },
       SQL_SUCCESS, ""},
      {"double column read back",
       [&] {
         n = 3;
         int16_t rc =
             stub<rows::fetch_bound_col_double>(h_, s, 3, &n, got_doubles, &ob_out, oct_out, &ib_out, ind_out);
         EXPECT_EQ(n, 3);
         EXPECT_EQ(std::vector<double>(got_doubles, got_doubles + 3), std::vector<double>(doubles, doubles + 3));
         return rc;
       },
       SQL_SUCCESS, ""},
      {"double read from the float column",
       [&] {
         n = 3;
         // The type does not match the float column, so the call is refused even though both sides
         // report three values.
         return stub<rows::fetch_bound_col_double>(h_, s, 2, &n, got_doubles, &ob_out, oct_out, &ib_out, ind_out);
       },
       SQL_ERROR, "Implied ArraySize 3, expected 3 (fetch_bound_col_double)"},
      {"float, a column past the bound ones",
       [&] {
         n = 3;
         return stub<rows::fetch_bound_col_float>(h_, s, 40, &n, got_floats, &ob_out, oct_out, &ib_out, ind_out);
       },
       SQL_ERROR, "Column 40 not bound"},
      {"numeric, room for less than one record",
       [&] {
         // 18 bytes are less than one 19-byte record, so the implied array size is 0.
         n = 18;
         return stub<rows::fetch_bound_col_numeric>(h_, s, 3, &n, numerics, &ob_out, oct_out, &ib_out, ind_out);
       },
       SQL_ERROR, "Implied ArraySize 0, expected 1 (fetch_bound_col_numeric)"},
      {"numeric from the double column",
       [&] {
         // One whole record fits, but the column is bound as double, so the call is still refused.
         n = 19;
         return stub<rows::fetch_bound_col_numeric>(h_, s, 3, &n, numerics, &ob_out, oct_out, &ib_out, ind_out);
       },
       SQL_ERROR, "Implied ArraySize 1, expected 1 (fetch_bound_col_numeric)"},
      {"numeric, a column past the bound ones",
       [&] {
         n = 19;
         return stub<rows::fetch_bound_col_numeric>(h_, s, 7, &n, numerics, &ob_out, oct_out, &ib_out, ind_out);
       },
       SQL_ERROR, "Column 7 "},
      {"numeric, a connection for a statement",
       [&] {
         n = 19;
         return stub<rows::fetch_bound_col_numeric>(h_, dbc, 3, &n, numerics, &ob_out, oct_out, &ib_out, ind_out);
       },
       SQL_INVALID_HANDLE, ""},
      // Bound parameters: values in, then read back as output parameters are.
      {"parameter values", [&] { return remote_synch_bound_paramswv(h_, p, params.count(), params.data()); },
       SQL_SUCCESS, ""},
      {"smallint parameters",
       [&] {
         // The read reports the three sets sent by the "parameter values" case, in bytes like the
         // column version.
         n = 6;
         int16_t rc =
             remote_fetch_bound_param_smallint(h_, p, 1, &n, got_shorts, &ob_out, oct_out, &ib_out, ind_out);
         EXPECT_EQ(n, 6);
         EXPECT_EQ(std::vector<int16_t>(got_shorts, got_shorts + 3), std::vector<int16_t>(shorts, shorts + 3));
         return rc;
       },
       SQL_SUCCESS, ""},
      {"smallint parameters, room for two sets of three",
       [&] {
         // 4 bytes hold two shorts, but the parameter array has three sets.
         n = 4;
         return remote_fetch_bound_param_smallint(h_, p, 1, &n, got_shorts, &ob_out, oct_out, &ib_out, ind_out);
       },
       SQL_ERROR, "Implied ArraySize 2, expected 3 (fetch_bound_param_smallint)"},
      {"smallint, a parameter past the bound ones",
       [&] {
         n = 6;
         return remote_fetch_bound_param_smallint(h_, p, 5, &n, got_shorts, &ob_out, oct_out, &ib_out, ind_out);
       },
       SQL_ERROR, "Parameter 5 not bound"},
      {"float parameters",
       [&] {
         n = 3;
         // Cleared first, so values left by the column cases cannot pass this check.
         std::fill(got_floats, got_floats + 4, 0.0f);
         int16_t rc = remote_fetch_bound_param_float(h_, p, 2, &n, got_floats, &ob_out, oct_out, &ib_out, ind_out);
         EXPECT_EQ(n, 3);
         EXPECT_EQ(std::vector<float>(got_floats, got_floats + 3), std::vector<float>(floats, floats + 3));
         return rc;
       },
       SQL_SUCCESS, ""},
      {"float parameters, four asked",
       [&] {
         n = 4;
         return remote_fetch_bound_param_float(h_, p, 2, &n, got_floats, &ob_out, oct_out, &ib_out, ind_out);
       },
       SQL_ERROR, "Implied ArraySize 4, expected 3 (fetch_bound_param_float)"},
      {"double parameters",
       [&] {
         n = 3;
         std::fill(got_doubles, got_doubles + 4, 0.0);
         int16_t rc =
             remote_fetch_bound_param_double(h_, p, 3, &n, got_doubles, &ob_out, oct_out, &ib_out, ind_out);
         EXPECT_EQ(n, 3);
         EXPECT_EQ(std::vector<double>(got_doubles, got_doubles + 3), std::vector<double>(doubles, doubles + 3));
         return rc;
       },
       SQL_SUCCESS, ""},
      {"double read from the float parameter",
       [&] {
         n = 3;
         return remote_fetch_bound_param_double(h_, p, 2, &n, got_doubles, &ob_out, oct_out, &ib_out, ind_out);
       },
       SQL_ERROR, "Implied ArraySize 3, expected 3 (fetch_bound_param_double)"},
      {"interval parameters",
       [&] {
         // n and n2 go in as the byte room of the two output arrays, 12 and 60. They come back as
         // the bytes written, which must equal what pack_intervals produced.
         n = sizeof dt_pairs, n2 = sizeof dt_stream;
         int16_t rc = remote_fetch_bound_param_dt_int(h_, p, 4, 0, 0, &n, dt_pairs, &n2, dt_stream, &ob_out, oct_out,
                                                      &ib_out, ind_out);
         EXPECT_EQ(n, ipb);
         EXPECT_EQ(n2, sb);
         // The counts are bytes, so ipb / 2 shorts and sb / 4 int32 values are compared.
         EXPECT_EQ(std::vector<int16_t>(dt_pairs, dt_pairs + ipb / 2), std::vector<int16_t>(ipairs, ipairs + ipb / 2));
         EXPECT_EQ(std::vector<int32_t>(dt_stream, dt_stream + sb / 4), std::vector<int32_t>(stream, stream + sb / 4));
         return rc;
       },
       SQL_SUCCESS, ""},
      {"interval read from the smallint parameter",
       [&] {
         n = sizeof dt_pairs, n2 = sizeof dt_stream;
         // Asking for interval values from a smallint parameter fails with SQLSTATE HY003.
         return remote_fetch_bound_param_dt_int(h_, p, 1, 0, 0, &n, dt_pairs, &n2, dt_stream, &ob_out, oct_out,
                                                &ib_out, ind_out);
       },
       SQL_ERROR, "HY003"},
      {"interval, a parameter past the bound ones",
       [&] {
         n = sizeof dt_pairs, n2 = sizeof dt_stream;
         return remote_fetch_bound_param_dt_int(h_, p, 7, 0, 0, &n, dt_pairs, &n2, dt_stream, &ob_out, oct_out,
                                                &ib_out, ind_out);
       },
       SQL_ERROR, "Parameter 7 not bound"},
      {"interval, a connection for a statement",
       [&] {
         n = sizeof dt_pairs, n2 = sizeof dt_stream;
         return remote_fetch_bound_param_dt_int(h_, dbc, 4, 0, 0, &n, dt_pairs, &n2, dt_stream, &ob_out, oct_out,
                                                &ib_out, ind_out);
       },
       SQL_INVALID_HANDLE, ""},
  };
  // SCOPED_TRACE tags every failure with the case's name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ob_out = sizeof oct_out, ib_out = sizeof ind_out;
    EXPECT_EQ(c.call(), c.rc);
    if (c.rc == SQL_ERROR) {
      const bool on_parameters = std::string(c.name).find("parameter") != std::string::npos;
      std::string m = last_message(SQL_HANDLE_STMT, on_parameters ? p : s);
      EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
  }
  // Freed only after all cases, which point into these arrays through params and their captures.
  std::free(years);
  std::free(pairs);
  std::free(stream);
  std::free(ipairs);
}

}  // namespace
}  // namespace kytest
