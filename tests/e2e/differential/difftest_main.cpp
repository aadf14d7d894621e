// The differential tester: call sequences made from seeds run straight on a
// target data source and through the bridge to the same target, each in a
// child process of its own (so that a crash is caught and told), and their
// transcripts compared line for line. A sequence whose transcripts differ,
// or whose bridge side crashes or ends the server, is shrunk to its shortest
// still-failing form and printed as C-like calls.
//
//   difftest_runner [--target sqlite|pg] [--config default|bf100|link]
//                   [--alphabet core|wide|convert|params] [--seeds FIRST[:COUNT]] [--length N]
//                   [--no-shrink] [--findings FILE] [--pending FILE]
//                   [--replay FILE [--shrink-cases]] [--ci SEEDS_FILE] [--show]
//                   [--shrink-seconds N]
//
// --ci runs the seeds a file lists ("<target> <config> <alphabet> <seed>..."
// per line) for the target and configuration given, and --replay every case
// of a cases file for them. The exit status is 0 when every run agreed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link_relay.h"
#include "runner.h"
#include "sequence.h"
#include "world.h"

namespace kyvek::difftest {
namespace {

struct Config {
  std::string target = "sqlite";  // sqlite | pg
  std::string mode = "default";   // default | bf100 | link
  Alphabet alphabet = Alphabet::core;
  std::string name() const { return target + " " + mode; }
};

struct Side {
  std::string transcript;
  bool crashed = false;
  std::string crash;  // what the crash was
};

// `refused`: the transcripts differ only where the bridge refused, as its
// documentation says it may, a call the target answered.
enum class Verdict { same, differ, crash, direct_failed, refused };

struct Result {
  Verdict verdict = Verdict::same;
  std::string kind;  // crash / wrong value / wrong record / wrong return code
  std::string direct_line, bridge_line;
  std::string detail;
  std::vector<std::string> refusals;  // each documented refusal met, as the bridge's call and record
  std::string compared_to;            // where the comparison ended after one ("" = to the end)
};

e2e::World* g_world = nullptr;
bool g_show = false;
int g_shrink_seconds = 180;

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The sanitizer's or the signal's own line, and the first frames of ours.
std::string crash_summary(const std::string& err, int status) {
  std::string out;
  std::istringstream in(err);
  std::string line;
  int frames = 0;
  bool in_report = false;
  while (std::getline(in, line)) {
    if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
        line.find("runtime error:") != std::string::npos || line.find("ERROR: LeakSanitizer") != std::string::npos) {
      out += line.substr(line.find("ERROR") != std::string::npos ? line.find("ERROR") : 0);
      in_report = true;
      continue;
    }
    if (in_report && frames < 4 && line.find(" in ") != std::string::npos && line.find("#") != std::string::npos &&
        line.find("__asan") == std::string::npos && line.find("libc.so") == std::string::npos &&
        line.find("interceptor") == std::string::npos) {
      const size_t at = line.find(" in ");
      std::string frame = line.substr(at + 4);
      if (frame.find('(') != std::string::npos) frame = frame.substr(0, frame.find('('));
      const size_t file = line.rfind('/');
      out += " < " + frame + (file != std::string::npos ? " (" + line.substr(file + 1) + ")" : "");
      ++frames;
    }
  }
  if (out.empty()) {
    if (WIFSIGNALED(status)) out = std::string("signal ") + strsignal(WTERMSIG(status));
    else out = "exit status " + std::to_string(WEXITSTATUS(status));
  }
  return out;
}

std::string connect_string(const Config& c, bool bridge, int port) {
  const std::string dsn = c.target == "pg" ? "pgdsn" : "vekdb";
  if (!bridge) return "DSN=" + dsn + ";";
  return "DRIVER={Kyvek};SERVERPORT=127.0.0.1:" + std::to_string(port) + ";TARGETDSN=" + dsn + ";" +
         (c.mode == "bf100" ? "BLOCKFETCHSIZE=100;" : "");
}

// Runs a sequence in a child process; a child that does not end within the
// bound is killed and counts as a crash.
Side run_side(const Config& c, const Sequence& seq, bool bridge) {
  char tmpl[] = "/tmp/kyvek-difftest-XXXXXX";
  const int fd = mkstemp(tmpl);
  const std::string out_path = tmpl;
  const std::string err_path = out_path + ".err";
  ::close(fd);
  const pid_t pid = fork();
  if (pid == 0) {
    const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(e, 2);
    std::FILE* out = std::fopen(out_path.c_str(), "w");
    int port = g_world->fixture().port();
    bench::LinkRelay* relay = nullptr;
    if (bridge && c.mode == "link") {
      relay = new bench::LinkRelay(port, bench::LinkShape{2.0, 100.0});
      port = relay->port();
    }
    const bool connected = run_sequence(connect_string(c, bridge, port), seq, out, c.alphabet == Alphabet::convert);
    std::fclose(out);
    std::fflush(stderr);
    _exit(connected ? 0 : 3);
  }
  Side side;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      side.crash = "no end within 180 s (killed)";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  side.transcript = read_file(out_path);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    side.crashed = true;
    if (side.crash.empty())
      side.crash = WIFEXITED(status) && WEXITSTATUS(status) == 3 ? "no connection: " + side.transcript
                                                                  : crash_summary(read_file(err_path), status);
  }
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return side;
}

// Whether the server ended; it is started again when it did.
std::string server_check() {
  e2e::Fixture& fx = g_world->fixture();
  int status = 0;
  if (fx.server().pid > 0 && ::waitpid(fx.server().pid, &status, WNOHANG) == fx.server().pid) {
    fx.server().pid = -1;
    std::string what = "server: " + crash_summary(e2e::Fixture::read_file(fx.server().err), status);
    if (!fx.start_server()) what += " (and it did not start again)";
    return what;
  }
  return "";
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

// The refusals docs/driver.md lists with their cure, each where it may
// appear: with BLOCKFETCHSIZE (bf100), with the defaults (default, link).
// A call the target answers and the bridge refuses with one of these, in
// such a configuration, is told apart from a difference; any other refusal
// stays one.
struct DocumentedRefusal {
  const char* state;
  const char* text;  // how the message starts, after the driver's prefix; '#' stands for a number
  bool with_blocks;
  bool by_default;
};

constexpr DocumentedRefusal kDocumentedRefusals[] = {
    // A column read in another C type on a row the server's cursor has left.
    {"HY000", "General error: Column # of this row was read ahead in another C type", true, true},
    // Bound row arrays that stream: bindings or a row array size set since they were asked.
    {"HY000", "General error: Rowsets read ahead cannot be given in the bindings or row array size set since",
     true, true},
    // A call at the cursor with rowsets on their way.
    {"HY000", "General error: The driver read rowsets ahead on this statement", true, true},
    // A row read ahead with a prepared statement's execution.
    {"HY000", "General error: The driver read rows ahead on this statement", false, true},
    {"HY000", "General error: Columns bound again after the driver read rows ahead", false, true},
    {"HY000", "General error: The result set's columns changed after the driver read its first rows ahead", false,
     true},
    // The driver's conversions from BLOCKFETCHSIZE cells, where a target gives a value of its own.
    {"22003", "Numeric value out of range", true, false},
    {"22018", "Invalid character value for cast", true, false},
    {"22018", "Interval", true, false},
    {"22008", "Data value is not a valid datetime", true, false},
    {"22008", "Datetime field overflow", true, false},
    {"07006", "Restricted data type attribute violation", true, false},
    // A value longer than its cell.
    {"HY000", "General error: value of # bytes exceeds the block-fetch cache of # bytes", true, false},
    // SQLExtendedFetch after an SQL_ROWSET_SIZE set while blocks were read, where the cursor cannot go back.
    {"HY000", "General error: Rows read ahead cannot be given in the SQL_ROWSET_SIZE set since", true, false},
    // A fetch through a descriptor the application allocated and set as the ARD while blocks were read.
    {"HY000", "General error: Rows read ahead cannot be fetched through a descriptor", true, false},
};

// Whether the message starts as the pattern does (letters in either case).
bool starts_as(const std::string& msg, const char* pattern) {
  size_t i = 0;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '#') {
      const size_t from = i;
      while (i < msg.size() && msg[i] >= '0' && msg[i] <= '9') ++i;
      if (i == from) return false;
    } else if (i >= msg.size() || std::tolower(static_cast<unsigned char>(msg[i])) !=
                                        std::tolower(static_cast<unsigned char>(*p))) {
      return false;
    } else {
      ++i;
    }
  }
  return true;
}

// Warnings the driver's conversions from BLOCKFETCHSIZE cells give where a
// target gives the same value without one (docs/driver.md).
constexpr DocumentedRefusal kDocumentedWarnings[] = {
    {"01S07", "Fractional truncation", true, false},
};

// "    record STATE NATIVE len=N [prefix]...text": whether it is one of the
// documented records in this configuration.
template <size_t N>
bool documented_in(const Config& c, const std::string& record, const DocumentedRefusal (&list)[N]) {
  std::istringstream in(record);
  std::string word, state, native, len;
  in >> word >> state >> native >> len;
  if (word != "record") return false;
  // An ODBC 2 application gets the Driver Manager's ODBC 2 states for the
  // same records.
  if (state == "22005") state = "22018";
  if (state == "S1000") state = "HY000";
  std::string msg;
  std::getline(in, msg);
  if (!msg.empty() && msg[0] == ' ') msg.erase(0, 1);
  while (!msg.empty() && msg[0] == '[' && msg.find(']') != std::string::npos) msg.erase(0, msg.find(']') + 1);
  const bool blocks = c.mode == "bf100";
  for (const DocumentedRefusal& r : list) {
    if (state == r.state && (blocks ? r.with_blocks : r.by_default) && starts_as(msg, r.text)) return true;
  }
  return false;
}

bool documented(const Config& c, const std::string& record) { return documented_in(c, record, kDocumentedRefusals); }

// Refusals of a read whatever the target answers it: with rowsets on their
// way the call is refused where the target gives SQL_NO_DATA too (a value
// read whole before, a rowset past the end) or refuses it with a record of
// its own.
constexpr DocumentedRefusal kRefusedWhateverAnswer[] = {
    {"HY000", "General error: The driver read rowsets ahead on this statement", true, true},
};

// Whether bridge line j is a documented refusal's record of the read on the
// line before it, a read the target refused too (the same line) without a
// record (SQLite does, for a value it cannot give in the C type asked).
bool refused_without_record(const Config& c, const std::vector<std::string>& a, size_t i,
                            const std::vector<std::string>& b, size_t j);

// The return code the line's last call gave (the last " rc=" on it).
bool last_rc(const std::string& line, size_t* at, long* rc) {
  *at = line.rfind(" rc=");
  if (*at == std::string::npos) return false;
  *rc = std::strtol(line.c_str() + *at + 4, nullptr, 10);
  return true;
}

// The lines of a call's records that follow line i.
size_t unit_end(const std::vector<std::string>& t, size_t i) {
  size_t j = i + 1;
  while (j < t.size() && t[j].rfind("    record", 0) == 0) ++j;
  return j;
}

// Whether a call's line reads the records of statement `stmt` ("s0"): after
// a refusal, it reads the refusal's.
bool reads_records_of(const std::string& line, const std::string& stmt) {
  const size_t call = line.find(' ');
  if (call == std::string::npos) return false;
  // ODBC 2's SQLError reads the statement's records when given one.
  if (line.compare(call + 1, 9, "SQLError(") == 0)
    return line.find(", " + stmt + ", state", call) != std::string::npos;
  if (line.compare(call + 1, 10, "SQLGetDiag") != 0) return false;
  return line.find("(SQL_HANDLE_STMT, " + stmt + ",", call) != std::string::npos;
}

// Whether the bridge's line j is the direct line i with a documented warning
// added: the same call and outputs, SQL_SUCCESS_WITH_INFO for SQL_SUCCESS,
// and only documented warnings among its records.
bool documented_warning(const Config& c, const std::vector<std::string>& a, size_t i,
                        const std::vector<std::string>& b, size_t j) {
  size_t at_a = 0, at_b = 0;
  long rc_a = 0, rc_b = 0;
  if (!last_rc(a[i], &at_a, &rc_a) || !last_rc(b[j], &at_b, &rc_b) || rc_a != 0 || rc_b != 1) return false;
  std::string same = a[i];
  same.replace(at_a, 5, " rc=1");
  const size_t end_b = unit_end(b, j);
  if (same != b[j] || unit_end(a, i) != i + 1 || end_b == j + 1) return false;
  for (size_t k = j + 1; k < end_b; ++k)
    if (!documented_in(c, b[k], kDocumentedWarnings)) return false;
  return true;
}

// The call a transcript line belongs to (its first line).
size_t head_of(const std::vector<std::string>& t, size_t i) {
  while (i > 0 && i < t.size() && t[i].rfind(" ", 0) == 0) --i;
  return i;
}

// "sN" of the call's statement, "" when it names none.
std::string statement_of(const std::string& head) {
  const size_t at = head.find("(s");
  if (at == std::string::npos) return "";
  size_t end = at + 2;
  while (end < head.size() && head[end] >= '0' && head[end] <= '9') ++end;
  return end > at + 2 ? head.substr(at + 1, end - at - 1) : "";
}

// "getdata(N," of the line's last read, "" when it is no read.
std::string read_of(const std::string& line) {
  const size_t at = line.rfind(" getdata(");
  if (at == std::string::npos || line.find(" rc=", at) == std::string::npos) return "";
  return line.substr(at + 1, line.find(',', at) - at);
}

// A refused read changes one thing the target's did not: where the column's
// value was read to. A later read of that column on the same statement before
// the statement moves may so differ.
// Whether the call of line k was refused before it did anything: records of
// the Driver Manager only (it never reached the driver), a fetch type the
// cursor does not allow (HY106), or a positioning on a row number the rowset
// does not have (HY107, HY109: the cursor and the reads of its row stay).
bool refused_unmoved(const std::vector<std::string>& t, size_t k) {
  size_t at = 0;
  long rc = 0;
  if (!last_rc(t[k], &at, &rc) || rc != -1 || unit_end(t, k) == k + 1) return false;
  const bool positioning = t[head_of(t, k)].find(" SQLSetPos(") != std::string::npos;
  const auto row_refused = [](const std::string& line) {
    for (const char* state : {"HY107 ", "HY109 ", "S1107 ", "S1109 "})
      if (line.rfind(std::string("    record ") + state, 0) == 0) return true;
    return false;
  };
  for (size_t r = k + 1; r < unit_end(t, k); ++r)
    if (t[r].find("[Driver Manager]") == std::string::npos && t[r].rfind("    record HY106 ", 0) != 0 &&
        !(positioning && row_refused(t[r])))
      return false;
  return true;
}

bool same_column_unmoved(const std::vector<std::string>& t, size_t refused, size_t later) {
  const std::string stmt = statement_of(t[head_of(t, refused)]), col = read_of(t[refused]);
  if (stmt.empty() || col.empty() || read_of(t[later]) != col || statement_of(t[head_of(t, later)]) != stmt)
    return false;
  // Calls that leave the cursor and the reads of its row where they were.
  static const char* const kStill[] = {" SQLGetData(",      " SQLSetStmtAttr(", " SQLGetStmtAttr(", " SQLBindCol(",
                                       " SQLDescribeCol(",  " SQLColAttribute", " SQLGetDiag",      " SQLRowCount(",
                                       " SQLNumResultCols(", " SQLGetDescField("};
  for (size_t k = refused + 1; k <= later && k < t.size(); ++k) {
    const std::string& head = t[head_of(t, k)];
    if (head.find("SQLTransact(") != std::string::npos || head.find("SQLEndTran(") != std::string::npos) return false;
    if (statement_of(head) != stmt) continue;
    if (t[k].rfind("  fetch", 0) == 0) return false;
    if (t[k].rfind(" ", 0) == 0) continue;
    bool still = refused_unmoved(t, k);
    for (const char* call : kStill) still = still || head.find(call) < head.find('(') + 1;
    if (!still) return false;
  }
  return true;
}

bool refused_without_record(const Config& c, const std::vector<std::string>& a, size_t i,
                            const std::vector<std::string>& b, size_t j) {
  size_t at = 0;
  long rc = 0;
  return i > 0 && j > 0 && a[i - 1] == b[j - 1] && b[j].rfind("    record", 0) == 0 &&
         (i >= a.size() || a[i].rfind("    record", 0) != 0) && !read_of(b[j - 1]).empty() &&
         last_rc(b[j - 1], &at, &rc) && rc == -1 && documented_in(c, b[j], kRefusedWhateverAnswer);
}

// Whether bridge line j is the first record of a call (the line before it,
// the same in both transcripts) that both refused, each with a record of its
// own, the bridge's a documented refusal of block-fetch mode: with
// BLOCKFETCHSIZE the driver refuses as documented whatever the target answers.
bool both_refused_with_blocks(const Config& c, const std::vector<std::string>& a, size_t i,
                              const std::vector<std::string>& b, size_t j) {
  size_t at = 0;
  long rc = 0;
  const auto is_record = [](const std::string& line) { return line.rfind("    record", 0) == 0; };
  if (c.mode != "bf100" || i == 0 || j == 0 || i >= a.size() || a[i - 1] != b[j - 1] || !is_record(a[i]) ||
      !is_record(b[j]) || !last_rc(b[j - 1], &at, &rc) || rc != -1)
    return false;
  // The bridge's first record is documented; the direct records differ from its own.
  return (i < 2 || !is_record(a[i - 1])) && documented_in(c, b[j], kDocumentedRefusals);
}

// The other difference the list names where a call succeeds directly: with
// BLOCKFETCHSIZE a column read again on its row after it was given whole in a
// fixed-size C type gives SQL_NO_DATA, where SQLite gives the value again,
// and so does psqlODBC to a read with buffer length 0.
bool read_again_after_whole(const Config& c, const std::vector<std::string>& b, size_t j) {
  size_t at = 0;
  long rc = 0;
  const std::string col = read_of(b[j]);
  const size_t args = b[j].rfind(" getdata(");
  const size_t end = args == std::string::npos ? std::string::npos : b[j].find(')', args);
  const bool no_room = end != std::string::npos && b[j].compare(end - 2, 2, ",0") == 0;
  if (c.mode != "bf100" || (c.target != "sqlite" && !no_room) || col.empty() || !last_rc(b[j], &at, &rc) ||
      rc != 100 || unit_end(b, j) != j + 1)
    return false;
  for (size_t k = j; k-- > 0;) {
    const size_t read = b[k].rfind(" getdata(");
    if (read_of(b[k]) != col || !last_rc(b[k], &at, &rc) || rc != 0 || !same_column_unmoved(b, k, j)) continue;
    const std::string type = b[k].substr(read, b[k].find(',', b[k].find(',', read) + 1) - read);
    if (type.find("SQL_C_CHAR") == std::string::npos && type.find("SQL_C_WCHAR") == std::string::npos &&
        type.find("SQL_C_BINARY") == std::string::npos)
      return true;
  }
  return false;
}

// Whether direct line i and bridge line `bridge` read the records of the
// statement of the refused read at line `refused`, with no other call on
// that statement since.
bool refusal_records_read(const std::vector<std::string>& a, size_t refused, size_t i, const std::string& bridge) {
  if (refused == std::string::npos) return false;
  const size_t head = head_of(a, refused);
  const std::string stmt = statement_of(a[head]);
  if (stmt.empty() || !reads_records_of(a[i], stmt) || !reads_records_of(bridge, stmt)) return false;
  for (size_t k = head + 1; k < i; ++k)
    if (a[k].rfind(" ", 0) != 0 && statement_of(a[k]) == stmt) return false;
  return true;
}

Result run_both(const Config& c, const Sequence& seq) {
  Result r;
  const Side direct = run_side(c, seq, false);
  if (direct.crashed) {
    r.verdict = Verdict::direct_failed;
    r.detail = "direct side: " + direct.crash;
    return r;
  }
  const Side bridge = run_side(c, seq, true);
  const std::string server = server_check();
  if (g_show) std::fprintf(stderr, "---- direct\n%s---- bridge\n%s", direct.transcript.c_str(), bridge.transcript.c_str());
  const std::vector<std::string> a = lines(direct.transcript), b = lines(bridge.transcript);
  size_t i = 0, j = 0;
  size_t refused_a = std::string::npos;  // the last refused read, in the direct transcript
  for (;;) {
    while (i < a.size() && j < b.size() && a[i] == b[j]) ++i, ++j;
    if (i >= a.size() || j >= b.size()) break;
    // A documented refusal: the same call, which the target answered and the bridge refused.
    size_t at_a = 0, at_b = 0;
    long rc_a = 0, rc_b = 0;
    const size_t end_b = unit_end(b, j);
    if (refusal_records_read(a, refused_a, i, b[j])) {
      // The records of the refusal: the target has none of it.
      i = unit_end(a, i), j = end_b;
      continue;
    }
    if (documented_warning(c, a, i, b, j)) {
      // The statement's records are the driver's from here on.
      r.refusals.push_back(b[j] + " |" + b[j + 1]);
      r.compared_to = "a documented warning, after which the statement's records are the driver's";
      i = a.size(), j = b.size();
      break;
    }
    if (both_refused_with_blocks(c, a, i, b, j)) {
      // A call both refused, the bridge as documented for BLOCKFETCHSIZE:
      // the target's record is its own.
      r.refusals.push_back(b[j - 1] + " |" + b[j]);
      if (read_of(b[j - 1]).empty()) {
        r.compared_to = "the refusal of a call that is no read, after which the statement may not be where the target's is";
        i = a.size(), j = b.size();
        break;
      }
      refused_a = i - 1;
      i = unit_end(a, i - 1), j = unit_end(b, j - 1);
      continue;
    }
    if (refused_without_record(c, a, i, b, j)) {
      // A read both refused, the target with no record of it: the driver's
      // documented record.
      r.refusals.push_back(b[j - 1] + " |" + b[j]);
      refused_a = i - 1;
      j = unit_end(b, j - 1);
      continue;
    }
    const bool same_call = last_rc(a[i], &at_a, &rc_a) && last_rc(b[j], &at_b, &rc_b) && at_a == at_b &&
                           a[i].compare(0, at_a, b[j], 0, at_b) == 0;
    const bool refused = rc_b == -1 && end_b > j + 1;
    const bool answered = rc_a == 0 || rc_a == 1;  // success (with info)
    // The documented record may follow the target's own of the same call
    // (a fetch's 01004 of another column).
    bool documented_record = false;
    for (size_t k = j + 1; refused && k < end_b && !documented_record; ++k) documented_record = documented(c, b[k]);
    const bool accepted =
        (answered && (documented_record || read_again_after_whole(c, b, j))) ||
        ((rc_a == 100 || rc_a == -1) && refused && !read_of(a[i]).empty() &&
         documented_in(c, b[j + 1], kRefusedWhateverAnswer));
    if (!(same_call && accepted)) {
      if (refused_a != std::string::npos && same_column_unmoved(a, refused_a, i)) {
        r.compared_to = "a read again of the column refused, the target's read having moved on: " + a[i];
        i = a.size(), j = b.size();
      }
      break;
    }
    const std::string head = a[head_of(a, i)];
    r.refusals.push_back((head != a[i] ? head + " |" : "") + b[j] + " |" +
                         (end_b > j + 1 ? b[j + 1] : std::string(" read again after it was given whole")));
    if (read_of(a[i]).empty()) {
      // Not a read: the statement (or the cursor) is no longer where the target's is.
      r.compared_to = "the refusal of a call that is no read, after which the statement may not be where the target's is";
      i = a.size(), j = b.size();
      break;
    }
    refused_a = i;
    i = unit_end(a, i), j = end_b;
  }
  if (i < a.size() || j < b.size()) {
    r.direct_line = i < a.size() ? a[i] : "<end>";
    r.bridge_line = j < b.size() ? b[j] : "<end>";
    // The call the line belongs to.
    size_t head = i;
    while (head > 0 && head < a.size() && a[head].rfind("    ", 0) == 0) --head;
    if (head != i && head < a.size()) r.detail = a[head];
  }
  if (bridge.crashed || !server.empty()) {
    r.verdict = Verdict::crash;
    r.kind = "crash";
    r.detail = (bridge.crashed ? "application: " + bridge.crash : server) + (r.detail.empty() ? "" : " | " + r.detail);
    return r;
  }
  if (i == a.size() && j == b.size()) {
    if (!r.refusals.empty()) r.verdict = Verdict::refused;
    return r;
  }
  r.verdict = Verdict::differ;
  const std::string& l = i < a.size() ? a[i] : b[j];
  r.kind = l.rfind("    record", 0) == 0 ? "wrong record" : l.rfind("    row", 0) == 0 ? "wrong value" : "wrong return code or value";
  if (r.bridge_line.rfind("    record", 0) == 0 || r.direct_line.rfind("    record", 0) == 0) r.kind = "wrong record";
  return r;
}

// What a failure shows, without the numbers that change from sequence to
// sequence: a shrunk sequence must still show it, and each is written down once.
std::string signature(const Result& r) {
  std::string line = r.verdict == Verdict::crash ? r.detail.substr(0, r.detail.find(" | ")) : r.bridge_line;
  if (r.verdict != Verdict::crash) {
    const size_t arrow = line.find(" -> ");
    if (arrow != std::string::npos && line.find('(') < arrow) {
      // The call's name and what it gave.
      line = line.substr(line.find(' ') + 1, line.find('(') - line.find(' ') - 1) + line.substr(arrow);
    }
  }
  if (r.verdict == Verdict::crash) {
    // The kind of error and the frames, without addresses and threads.
    const size_t at = line.find(" on address");
    const size_t frames = line.find(" < ");
    if (at != std::string::npos && frames != std::string::npos) line = line.substr(0, at) + line.substr(frames);
    const size_t thread = line.find(" in thread");
    if (thread != std::string::npos && frames != std::string::npos && thread < line.find(" < "))
      line = line.substr(0, thread) + line.substr(line.find(" < "));
    const size_t addr = line.find(": 0x");
    if (addr != std::string::npos && addr < line.find(" < ")) line = line.substr(0, addr) + line.substr(line.find(" < "));
  }
  std::string out = r.kind + " | ";
  bool digit = false;
  for (char ch : line) {
    const bool d = ch >= '0' && ch <= '9';
    if (!d) out += ch;
    else if (!digit) out += '#';
    digit = d;
  }
  return out;
}

bool fails_alike(const Config& c, const Sequence& seq, const std::string& sig) {
  const Result r = run_both(c, seq);
  return (r.verdict == Verdict::differ || r.verdict == Verdict::crash) && signature(r) == sig;
}

// Delta debugging over the calls: the shortest sequence found that still
// fails the same way (crash or difference), within a bound of runs.
Sequence shrink(const Config& c, Sequence seq, const std::string& v) {
  size_t n = 2;
  int runs = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(g_shrink_seconds);
  while (seq.size() >= 2 && runs < 300 && std::chrono::steady_clock::now() < until) {
    const size_t chunk = (seq.size() + n - 1) / n;
    bool reduced = false;
    for (size_t k = 0; k * chunk < seq.size(); ++k) {
      Sequence cand(seq.begin(), seq.begin() + static_cast<long>(k * chunk));
      cand.insert(cand.end(), seq.begin() + static_cast<long>(std::min(seq.size(), (k + 1) * chunk)), seq.end());
      ++runs;
      if (!cand.empty() && fails_alike(c, cand, v)) {
        seq = cand;
        n = std::max<size_t>(n - 1, 2);
        reduced = true;
        break;
      }
    }
    if (!reduced) {
      if (n >= seq.size()) break;
      n = std::min(n * 2, seq.size());
    }
  }
  // Long runs of fetches made as short as they can be.
  for (size_t i = 0; i < seq.size(); ++i) {
    if (seq[i].kind != Kind::fetch_many) continue;
    for (long lo = 1, hi = seq[i].a; lo < hi && runs < 340 && std::chrono::steady_clock::now() < until;) {
      const long mid = (lo + hi) / 2;
      Sequence cand = seq;
      cand[i].a = mid;
      ++runs;
      if (fails_alike(c, cand, v)) hi = seq[i].a = mid;
      else lo = mid + 1;
    }
  }
  return seq;
}

std::string render_c(const Sequence& seq) {
  std::string s;
  for (const Op& op : seq) s += "    " + to_c(op) + "\n";
  return s;
}

std::string render_case(const Config& c, const std::string& title, const Sequence& seq) {
  std::string s = "case " + c.target + " " + c.mode + " " + alphabet_name(c.alphabet) + " : " + title + "\n";
  for (const Op& op : seq) s += to_line(op) + "    # " + to_c(op) + "\n";
  return s + "end\n";
}

void append(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << text;
}

struct Options {
  Config config;
  uint64_t first = 1, count = 10;
  int length = 0;
  bool do_shrink = true;
  bool shrink_cases = false;  // replayed cases that fail are shrunk further
  std::string findings, pending, replay, ci;
};

// Tells a failure, shrinks it and writes it down; returns the shrunk form.
void report(const Options& o, const Config& c, const std::string& origin, const Sequence& seq, const Result& r) {
  std::printf("FAIL %s %s: %s\n  direct: %s\n  bridge: %s\n  %s\n", c.name().c_str(), origin.c_str(), r.kind.c_str(),
              r.direct_line.c_str(), r.bridge_line.c_str(), r.detail.c_str());
  std::fflush(stdout);
  if (!o.do_shrink) return;
  const std::string sig = signature(r);
  static std::string known;
  if (known.empty()) known = read_file(o.findings);
  if (known.find("<!-- " + sig + " -->") != std::string::npos) {
    std::printf("  (shown before: %s)\n", sig.c_str());
    return;
  }
  known += "<!-- " + sig + " -->";
  const Sequence small = shrink(c, seq, sig);
  const Result s = run_both(c, small);
  const Result& shown = signature(s) == sig ? s : r;
  const std::string text = "\n## " + c.name() + ", " + origin + " (" + alphabet_name(c.alphabet) +
                           "): " + shown.kind + "\n<!-- " + sig + " -->\n\n" + (shown.detail.empty() ? "" : shown.detail + "\n\n") +
                           (shown.direct_line.empty() && shown.bridge_line.empty()
                                ? std::string("- the transcripts agree: the crash came after the last call (freeing "
                                              "the handles, disconnecting)\n\n```c\n")
                                : "- direct: `" + shown.direct_line + "`\n- bridge: `" + shown.bridge_line +
                                      "`\n\n```c\n") +
                           render_c(small) + "```\n";
  std::printf("  shrunk to %zu calls:\n%s", small.size(), render_c(small).c_str());
  std::fflush(stdout);
  append(o.findings, text);
  append(o.pending, "\n" + render_case(c, shown.kind + ": " + origin, small));
}

struct Case {
  Config config;
  std::string title;
  Sequence seq;
};

std::vector<Case> read_cases(const std::string& path) {
  std::vector<Case> out;
  std::ifstream f(path);
  std::string line;
  Case* cur = nullptr;
  while (std::getline(f, line)) {
    if (line.rfind("case ", 0) == 0) {
      out.emplace_back();
      cur = &out.back();
      std::istringstream in(line.substr(5));
      std::string alphabet;
      in >> cur->config.target >> cur->config.mode >> alphabet;
      cur->config.alphabet = alphabet_of(alphabet);
      const size_t colon = line.find(" : ");
      cur->title = colon == std::string::npos ? "" : line.substr(colon + 3);
    } else if (line == "end") {
      cur = nullptr;
    } else if (cur) {
      Op op;
      if (from_line(line, op)) cur->seq.push_back(op);
    }
  }
  return out;
}

int run(const Options& o) {
  const Config& c = o.config;
  int failed = 0, ran = 0, refused = 0;
  auto one = [&](const std::string& origin, const Sequence& seq, const Config& cfg, bool tell) {
    ++ran;
    const Result r = run_both(cfg, seq);
    if (r.verdict == Verdict::same) return;
    if (r.verdict == Verdict::refused) {
      // The bridge refused as its documentation says it may: told, not a failure.
      ++refused;
      std::printf("REFUSED AS DOCUMENTED %s %s:\n", cfg.name().c_str(), origin.c_str());
      for (size_t k = 0; k < r.refusals.size();) {
        size_t same = k + 1;
        while (same < r.refusals.size() && r.refusals[same] == r.refusals[k]) ++same;
        std::printf("  %s%s\n", r.refusals[k].c_str(),
                    same - k > 1 ? (" (" + std::to_string(same - k) + " times)").c_str() : "");
        k = same;
      }
      if (!r.compared_to.empty())
        std::printf("  the comparison ended at %s\n", r.compared_to.c_str());
      return;
    }
    if (r.verdict == Verdict::direct_failed) {
      // The target itself failed: nothing was compared, which is no pass.
      std::printf("BROKEN %s %s: %s\n", cfg.name().c_str(), origin.c_str(), r.detail.c_str());
      if (g_show) std::printf("%s", render_case(cfg, "direct side broken: " + origin, seq).c_str());
      ++failed;
      return;
    }
    ++failed;
    if (tell) {
      report(o, cfg, origin, seq, r);
    } else {
      std::printf("FAIL %s %s: %s\n  direct: %s\n  bridge: %s\n  %s\n", cfg.name().c_str(), origin.c_str(),
                  r.kind.c_str(), r.direct_line.c_str(), r.bridge_line.c_str(), r.detail.c_str());
      std::printf("%s", render_c(seq).c_str());
    }
  };
  if (!o.replay.empty()) {
    for (const Case& k : read_cases(o.replay)) {
      if (k.config.target != c.target || k.config.mode != c.mode) continue;
      one("case \"" + k.title + "\"", k.seq, k.config, o.shrink_cases);
    }
  }
  if (!o.ci.empty()) {
    std::ifstream f(o.ci);
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream in(line.substr(0, line.find('#')));
      std::string target, mode, alphabet;
      if (!(in >> target >> mode >> alphabet) || target != c.target || mode != c.mode) continue;
      Config cfg = c;
      cfg.alphabet = alphabet_of(alphabet);
      uint64_t seed;
      while (in >> seed) one("seed " + std::to_string(seed), generate(seed, cfg.alphabet, o.length), cfg, false);
    }
  } else if (o.replay.empty() || o.count > 0) {
    for (uint64_t seed = o.first; seed < o.first + o.count; ++seed) {
      one("seed " + std::to_string(seed), generate(seed, c.alphabet, o.length), c, true);
    }
  }
  std::printf("%s: %d of %d runs differ or crash, %d refused as documented\n", c.name().c_str(), failed, ran, refused);
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kyvek::difftest

int main(int argc, char** argv) {
  using namespace kyvek::difftest;
  Options o;
  bool count_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--target") o.config.target = next();
    else if (a == "--config") o.config.mode = next();
    else if (a == "--alphabet") o.config.alphabet = alphabet_of(next());
    else if (a == "--seeds") {
      const std::string v = next();
      o.first = std::stoull(v);
      if (v.find(':') != std::string::npos) o.count = std::stoull(v.substr(v.find(':') + 1));
      count_given = true;
    } else if (a == "--length") o.length = std::stoi(next());
    else if (a == "--no-shrink") o.do_shrink = false;
    else if (a == "--shrink-cases") o.shrink_cases = true;
    else if (a == "--findings") o.findings = next();
    else if (a == "--pending") o.pending = next();
    else if (a == "--replay") o.replay = next();
    else if (a == "--ci") o.ci = next();
    else if (a == "--show") g_show = true;
    else if (a == "--shrink-seconds") g_shrink_seconds = std::stoi(next());
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (!o.replay.empty() && !count_given) o.count = 0;
  if (const char* alphabet = std::getenv("KYVEK_DIFFTEST_ALPHABET"))
    o.config.alphabet = alphabet_of(alphabet);
  if ((o.config.target != "sqlite" && o.config.target != "pg") ||
      (o.config.mode != "default" && o.config.mode != "bf100" && o.config.mode != "link")) {
    std::fprintf(stderr, "--target sqlite|pg, --config default|bf100|link\n");
    return 2;
  }
  g_world = kyvek::e2e::World::get();
  if (!g_world) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  if (o.config.target == "pg" && !g_world->has_pg()) {
    std::fprintf(stderr, "%s\n", g_world->pg_error().c_str());
    kyvek::e2e::World::destroy();
    return 1;
  }
  // The tables, made in a child so that this process never loads a driver.
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string err = prepare_tables(o.config.target == "pg" ? "DSN=pgdsn;" : "DSN=vekdb;", o.config.target == "pg");
    if (!err.empty()) std::fprintf(stderr, "tables: %s\n", err.c_str());
    std::fflush(stderr);
    _exit(err.empty() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  int rc = 1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) rc = run(o);
  kyvek::e2e::World::destroy();
  return rc;
}
