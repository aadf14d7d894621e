// The test dialog. See test_dialog.h.
#include "test_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

#include "identity.h"
#include "client_auth.h"
#include "dsn_record.h"
#include "help_viewer.h"
#include "kyrpc.h"
#include "remote_stubs.h"
#include "scramble.h"
#include "trace.h"

namespace kyvek::setup {

namespace {

// A wrapped diagnostic line is emitted once it grows past this width, so a line can run one word
// beyond 70 characters.
constexpr size_t kWrapWidth = 70;

// The translation context "Form2" is the same for every text of this dialog.
QString tr2(const char* text) { return QCoreApplication::translate("Form2", text); }

std::string text(const QString& s) { return s.toUtf8().toStdString(); }

// The RPC library's reason for the last failure, on one line.
std::string reason(RpcHandle* h) {
  // When the library gives no message, strip_line_breaks returns at once and line stays
  // zero-filled, so the result is empty.
  const char* message = nullptr;
  RPCReportError(h, &message);
  char line[1024] = {};
  strip_line_breaks(message, line, sizeof line);
  return line;
}

// The text is cut at 1023 characters by snprintf.
std::string format(const char* fmt, auto... args) {
  char line[1024];
  std::snprintf(line, sizeof line, fmt, args...);
  return line;
}

}  // namespace

// The copy drops every CR and LF, and stops when only room for the terminator is left. "a\r\nb"
// becomes "ab". Because out never passes in, source and destination may be the same buffer, as in
// show_diagnostics.
void strip_line_breaks(const char* source, char* destination, size_t size) {
  if (!source || !destination || size == 0) return;
  size_t out = 0;
  for (size_t in = 0; source[in] != '\0' && out + 1 < size; ++in)
    if (source[in] != '\r' && source[in] != '\n') destination[out++] = source[in];
  destination[out] = '\0';
}

std::vector<std::string> diagnostic_lines(int number, bool warning, const char* state, long native, const char* message,
                                          int message_length) {
  std::vector<std::string> lines;
  // The header line reads like "warning2: State=01000, NativeCode=0", or starts with "error" when
  // warning is false.
  lines.push_back(
      format("%s%d: State=%s, NativeCode=%ld", warning ? "warning" : "error", number, state ? state : "", native));
  std::string m = message ? message : "";
  // A reported length of zero means no text, whatever the buffer holds.
  if (message_length == 0) {
    lines.push_back("  No Message Text");
    return lines;
  }
  // Text up to and including the last ']' (the bracketed prefixes) gets its own line, and only the
  // rest is wrapped.
  size_t cut = m.rfind(']');
  std::string rest = m;
  if (cut != std::string::npos) {
    lines.push_back("  " + m.substr(0, cut + 1));
    rest = m.substr(cut + 1);
  }
  rest = "  " + rest;
  std::string current;
  size_t start = 0;
  // Each space-separated word is added with a trailing space. The text after the last space ends
  // the final line. For example, "  disk full" yields the words "", "" and "disk", then the tail
  // "full", giving "  disk full" with its indent kept.
  for (size_t blank = rest.find(' '); blank != std::string::npos; blank = rest.find(' ', start)) {
    current += rest.substr(start, blank - start) + " ";
    start = blank + 1;
    if (current.size() > kWrapWidth) {
      lines.push_back(current);
      current.clear();
    }
  }
  lines.push_back(current + rest.substr(start));
  return lines;
}

// Empty user or password parts are left out. Dsn "sales", user "" and password "pw" give
// "DSN=sales;PWD=pw;".
std::string test_connect_string(const std::string& dsn, const std::string& user, const std::string& password) {
  std::string s = "DSN=" + dsn + ";";
  if (!user.empty()) s += "UID=" + user + ";";
  if (!password.empty()) s += "PWD=" + password + ";";
  return s;
}

TestDialog::TestDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags) : QDialog(parent, flags) {
  setObjectName(name ? name : "Form2");
  setModal(modal);
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  layout->setObjectName("Form2Layout");
  layout->setContentsMargins(11, 11, 11, 11);
  layout->setSpacing(6);
  log_ = new QTextEdit(this);
  log_->setObjectName("logout");
  log_->setReadOnly(true);
  log_->setUndoRedoEnabled(false);
  log_->setLineWrapMode(QTextEdit::NoWrap);
  // Tab stops are four spaces wide, so the "\t"-prefixed lines from test_entry indent by four
  // characters.
  log_->setTabStopDistance(4 * log_->fontMetrics().horizontalAdvance(' '));
  layout->addWidget(log_);
  button_group_ = new QWidget(this);
  button_group_->setObjectName("buttonGroup1");
  auto* buttons = new QHBoxLayout(button_group_);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addItem(new QSpacerItem(60, 21, QSizePolicy::Expanding, QSizePolicy::Minimum));
  // The buttons are made in row order: test, ok, cancel, help. Each pointer is filled through the
  // table.
  const struct {
    QPushButton** button;
    const char* name;
  } made[] = {{&test_pb_, "test_pb"}, {&ok_pb_, "ok_pb"}, {&cancel_pb_, "cancel_pb"}, {&help_pb_, "help_pb"}};
  for (const auto& m : made) {
    *m.button = new QPushButton(button_group_);
    (*m.button)->setObjectName(m.name);
    (*m.button)->setAutoDefault(true);
    buttons->addWidget(*m.button);
  }
  layout->addWidget(button_group_);
  // OK stays disabled until a test run finishes, when the completion callback in test_clicked
  // enables it. The test does not have to pass for this.
  ok_pb_->setEnabled(false);
  resize(QSize(442, 349).expandedTo(minimumSizeHint()));

  connect(test_pb_, &QPushButton::clicked, this, &TestDialog::test_clicked);
  connect(ok_pb_, &QPushButton::clicked, this, &TestDialog::ok_clicked);
  // Cancel goes through reject(), so during a test it asks the test to stop instead of closing the
  // dialog.
  connect(cancel_pb_, &QPushButton::clicked, this, &TestDialog::reject);
  connect(help_pb_, &QPushButton::clicked, this, &TestDialog::help_clicked);
  setTabOrder(test_pb_, ok_pb_);
  setTabOrder(ok_pb_, cancel_pb_);
  setTabOrder(cancel_pb_, help_pb_);
  setTabOrder(help_pb_, log_);
  languageChange();
  setUpdatesEnabled(true);
}

TestDialog::~TestDialog() {
  // fill keeps the length but overwrites each character, so the stored passwords do not linger in
  // the strings' buffers.
  logon_auth_.fill(QChar(' '));
  target_auth_.fill(QChar(' '));
}

void TestDialog::languageChange() {
  setWindowTitle(tr2("VEK Test"));
  log_->setToolTip(tr2("Output from testing"));
  test_pb_->setText(tr2("&Test"));
  test_pb_->setShortcut(QKeySequence(tr2("Alt+T")));
  ok_pb_->setText(tr2("OK"));
  cancel_pb_->setText(tr2("Cancel"));
  help_pb_->setText(tr2("Help"));
  help_pb_->setToolTip(tr2("Get help on the test process and connection problems"));
}

// The settings are stored for run_connection_test, and the log is replaced by a summary of them.
// Each value is shown as given, except the two passwords.
void TestDialog::setValues(QStringList servers, QString logon_user, QString logon_auth, QString target_dsn,
                      QString target_user, QString target_auth, QString block_fetch_size, QString metadata_block_fetch,
                      QString use_vek_db_auth, QString getinfo_passthru, QString override_length, QString disguise_wide,
                      QString connect_attempts, QString ignore_stmt_attrs) {
  servers_ = servers;
  logon_user_ = logon_user;
  logon_auth_ = logon_auth;
  target_dsn_ = target_dsn;
  target_user_ = target_user;
  target_auth_ = target_auth;
  block_fetch_size_ = block_fetch_size;
  metadata_block_fetch_ = metadata_block_fetch;
  use_vek_db_auth_ = use_vek_db_auth;
  getinfo_passthru_ = getinfo_passthru;
  override_length_ = override_length;
  disguise_wide_ = disguise_wide;
  connect_attempts_ = connect_attempts;
  ignore_stmt_attrs_ = ignore_stmt_attrs;
  // Passwords are never shown.
  QString summary = "ServerPort : " + servers_.join(",") + "\n" + "LogonUser : " + logon_user_ + "\n" +
                    "LogonAuth : **********\n" + "TargetDSN : " + target_dsn_ + "\n" + "TargetUser : " + target_user_ +
                    "\n" + "TargetAuth : **********\n" + "ConnectAttempts : " + connect_attempts_ + "\n" +
                    "BlockFetchSize : " + block_fetch_size_ + "\n" + "MetaDataBlockFetch : " + metadata_block_fetch_ +
                    "\n" + "UseVEKDBAuth : " + use_vek_db_auth_ + "\n" + "GetInfoPassThru : " + getinfo_passthru_ +
                    "\n" + "GetInfoOverrideLength : " + override_length_ + "\n" + "DisguiseWide : " + disguise_wide_ +
                    "\n" + "IgnoreStmtAttrs : " + ignore_stmt_attrs_ + "\n";
  log_->setPlainText(summary);
  // The repaint shows the summary at once instead of at the next event-loop pass.
  log_->repaint();
}

void TestDialog::append_line(const std::string& line) {
  // Plain text: server texts cannot bring markup into the log.
  test_.post([this, line = QString::fromUtf8(line)] {
    QTextCursor cursor(log_->document());
    cursor.movePosition(QTextCursor::End);
    // A new block is started only after existing text, so the first line does not open with an
    // empty line.
    if (!log_->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(line);
    log_->ensureCursorVisible();
  });
}

void TestDialog::ok_clicked() { accept(); }

void TestDialog::reject() {
  // While a test runs, Cancel, Escape and close only request a stop and log it. The dialog stays
  // open, and a later reject() closes it once the test has ended.
  if (testing()) {
    test_.request_stop();
    append_line(text(tr2("Stopping the test...")));
    return;
  }
  QDialog::reject();
}

void TestDialog::help_clicked() { run_help(kHelpTest); }

void TestDialog::test_clicked() {
  // Clicks while a test runs are ignored. Cancel stays enabled so the user can stop the test.
  if (testing()) return;
  log_->setUpdatesEnabled(true);
  log_->clear();
  for (QPushButton* b : {test_pb_, ok_pb_, help_pb_}) b->setEnabled(false);
  setCursor(Qt::BusyCursor);
  // The first lambda does the work. The second restores the buttons and cursor when the test ends,
  // whatever the result.
  test_.start([this] { run_connection_test(); },
              [this] {
                for (QPushButton* b : {test_pb_, ok_pb_, help_pb_}) b->setEnabled(true);
                unsetCursor();
              });
}

void TestDialog::show_diagnostics(RpcHandle* h, void* handle, int type, int rc) {
  int r = 0;
  // Diagnostic records are fetched from number 1 upward until the call returns something other
  // than 0 or 1. A result of 100 is the normal end, and any other result is logged.
  for (int n = 1;; ++n) {
    char state[6] = {};
    int32_t native = 0;
    char message[1024] = {};
    // The capacity is one byte less than the buffer, leaving room for the terminator.
    int32_t capacity = sizeof message - 1;
    int16_t length = 0;
    r = remote_sql_get_diag_rec(h, static_cast<int16_t>(type), handle, static_cast<int16_t>(n), state, &native,
                                &capacity, message, static_cast<int16_t>(sizeof message - 1), &length);
    if (r != 0 && r != 1) break;
    // The state is forced to at most five characters.
    state[5] = '\0';
    // The message is cleaned in place, as strip_line_breaks allows.
    if (length != 0) strip_line_breaks(message, message, sizeof message);
    // An rc of 1 labels every record as a warning, and any other rc labels them as errors.
    for (const std::string& line : diagnostic_lines(n, rc == 1, state, native, message, length)) append_line(line);
  }
  if (r != 100) append_line(format("SQLGetDiagRec() returns %d", r));
}

// Each server entry is tried in turn until a failure sets stop or a stop is requested. The test
// passes only if at least one entry passed and nothing stopped it. The handle is always
// disconnected, terminated and freed before returning.
bool TestDialog::run_connection_test() {
  RpcHandle* h = RPCAllocHandle();
  if (!h) {
    append_line("Failed to allocate RPC handle. ");
    return false;
  }
  if (RPCInitialise(h, RPC_MODE_CLIENT, 0) != 0) {
    // The message box is posted, like the log lines, instead of being shown directly from the
    // test's own code.
    test_.post([this] {
      QMessageBox::critical(this, tr2("Connect Error"),
                            tr2("Failed to initialise the RPC library."));
    });
    append_line("Failed to initialise RPC connection as client. " + reason(h));
    RPCFreeHandle(h);
    return false;
  }
  // Transports are counted by enumerating indexes from 0 until the call fails.
  int transports = 0;
  for (const char *name = nullptr, *description = nullptr;
       RPCEnumerateTransports(h, transports, &name, &description) == 0;)
    ++transports;
  bool passed = false, stop = false;
  if (transports == 0) {
    append_line("Failed to find any transports");
    stop = true;
  } else if (servers_.isEmpty()) {
    append_line("No servers/ports in list");
    stop = true;
  }
  // One wait limit applies to every entry's connection attempts.
  RPCSetWaitLimit(h, wait_millis_);
  for (const QString& entry : servers_) {
    if (stop) break;
    if (test_.stop_requested()) {
      stop = true;
      break;
    }
    // A refused connection leaves stop unset, so the next entry is still tried.
    if (test_entry(h, entry, &stop)) passed = true;
  }
  if (test_.stop_requested()) {
    append_line("Test cancelled");
    stop = true;
  }
  if (RPCIsConnected(h)) RPCDisconnect(h);
  RPCTerminate(h);
  RPCFreeHandle(h);
  // A stop after one entry passed still makes the whole test fail.
  if (stop || !passed) return false;
  append_line("Test Successful");
  return true;
}

// One server entry; true when it passed every step. *stop is set by a failure
// that ends the whole test.
bool TestDialog::test_entry(RpcHandle* h, const QString& entry, bool* stop) {
  // This logs the line, ends the whole test and returns false, so a failure step can be written as
  // "return fail(...)".
  auto fail = [&](const std::string& line) {
    append_line(line);
    *stop = true;
    return false;
  };
  // A pending stop request is folded into *stop, so run_connection_test also ends its loop.
  auto cancelled = [&] {
    *stop = *stop || test_.stop_requested();
    return *stop;
  };
  // An entry such as "db1:7000" gives server "db1" and port "7000". A missing part comes back as
  // an empty string from value().
  QStringList parts = entry.split(':', Qt::SkipEmptyParts);
  const std::string server = text(parts.value(0)), port = text(parts.value(1));
  const std::string user = text(logon_user_), attempts = text(connect_attempts_);
  std::string password = text(logon_auth_);
  if (RPCSetTransportOpts(h, RPC_TRANSPORT_BSD, server.c_str(), port.c_str(), user.c_str(), password.c_str(), nullptr,
                          "60", nullptr) != 0)
    return fail("Failed to set RPC Transport options. " + reason(h));
  if (RPCSetLowLTransportOpts(h, 1, RPC_LOWL_ATTEMPTS, attempts.c_str()) != 0)
    return fail("Failed to set RPC Low LevelTransport options. " + reason(h));
  append_line("Attempting connection to " + server + ":" + port);
  RPCExpect(h, kyproc::client::stub_signatures());
  // A failed connection ends only this entry. The separator marks it off before the next server is
  // tried.
  if (RPCConnect(h, KY_RPC_VERSION, KY_RPC_MINOR_VERSION, KY_RPC_PROGRAM_ID) != 0) {
    append_line("RPC connection failed");
    append_line(reason(h));
    append_line("====================");
    return false;
  }
  append_line("\tConnected");
  append_line("Examining Server...");
  // The buffers are 101 bytes with a capacity of 100, which keeps a terminator. The buffer is
  // zeroed between calls so the name cannot show the tail of the version.
  char info[101] = {};
  int32_t length = 100;
  if (remote_server_get_info(h, 1, &length, info) == 0) append_line(std::string("\tVEK Server Version: ") + info);
  std::memset(info, 0, sizeof info);
  length = 100;
  if (remote_server_get_info(h, 2, &length, info) == 0) append_line(std::string("\tVEK Server Name: ") + info);
  if (cancelled()) return false;

  append_line("Authenticating...");
  char failure[1024] = {};
  int32_t faze2 = 0;
  // faze2 is set by authentication and later chooses the scramble mode.
  int auth = client_authenticate(h, user.c_str(), password.c_str(), failure, sizeof failure, &faze2);
  // The logon password copy is wiped as soon as authentication no longer needs it.
  wipe(password);
  if (auth < 0) {
    append_line(failure);
    return fail("Check LogonUser/LogonAuth is a valid operating system username and password for the Server machine.");
  }
  append_line("\tAuthenticated");
  if (cancelled()) return false;

  void* env = nullptr;
  if (remote_sql_alloc_handle(h, 3, 1, nullptr, &env) != 0 || !env)
    return fail("Failed to allocate remote environment handle");
  int r = remote_sql_set_env_attr(h, env, 200, 3);
  if (r != 0 && r != 1) return fail("Failed to set ODBC 3.0 behavior");
  void* dbc = nullptr;
  r = remote_sql_alloc_handle(h, 3, 2, env, &dbc);
  // A result of 1 logs the diagnostics but goes on, since the connection handle was still
  // allocated.
  if (r != 0) {
    append_line("ODBC diagnostic when allocating remote connection");
    show_diagnostics(h, env, 1, r);
    if (r != 1) {
      *stop = true;
      return false;
    }
  }
  if (cancelled()) return false;

  append_line("Attempting DB Connection...");
  std::string plain = test_connect_string(text(target_dsn_), text(target_user_), text(target_auth_));
  if (plain.size() > kMaxTestConnectString) {
    wipe(plain);
    return fail(format("The connection string is longer than %zu characters", kMaxTestConnectString));
  }
  // "xx" and the scrambled string; 2 x (length + 1) + 3 bytes, zeroed.
  std::vector<char> block(2 * (plain.size() + 1) + 3, '\0');
  block[0] = block[1] = 'x';
  // The copy leaves the rest of the block zeroed. For "DSN=a;" (6 characters), the block is 17
  // bytes: "xx", the 6 text bytes, then 9 zero bytes.
  std::memcpy(block.data() + 2, plain.data(), plain.size());
  wipe(plain);
  scramble_string(block.data() + 2, faze2 ? KY_SCRAMBLE_FAZE2_SCRAMBLE : KY_SCRAMBLE_SCRAMBLE);
  std::vector<char> out(1025, '\0');
  int32_t out_capacity = 1024;
  r = remote_sql_driver_connect(h, dbc, static_cast<int32_t>(block.size()), block.data(), &out_capacity, out.data(),
                                1024, 0);
  // Both buffers are cleared right after the call, whatever it returned. The returned string is
  // never used.
  explicit_bzero(block.data(), block.size());
  explicit_bzero(out.data(), out.size());
  if (r != 0 && r != 1) {
    append_line("ODBC diagnostics whilst connecting to remote driver");
    show_diagnostics(h, dbc, 2, r);
    *stop = true;
    return false;
  }
  append_line("\tConnected to remote data source");
  append_line("Retrieving ODBC attributes:");
  append_line("");
  const struct {
    int16_t type;
    const char* found;
    const char* missing;
  } items[] = {{171, "\tDriver Manager Version: %s", "\tNo driver manager present at server"},
               {17, "\tDBMS Name: %s", "\tFailed to get SQL_DBMS_NAME, result %d"},
               {18, "\tDBMS Version: %s", "\tFailed to get SQL_DBMS_VER, result %d"}};
  for (const auto& item : items) {
    char value[513] = {};
    int32_t capacity = 512;
    int16_t value_length = 0;
    r = remote_sql_get_info_string(h, dbc, item.type, &capacity, value, 512, &value_length);
    // A result of 0 or 1 formats the value with the "found" text. Any other result formats the
    // code with the "missing" text.
    if (r == 0 || r == 1)
      append_line(format(item.found, value));
    else
      append_line(format(item.missing, r));
  }
  append_line("");
  append_line("Disconnecting");
  // The connection is torn down before its environment, and the RPC link last. run_connection_test
  // then sees no connection to close.
  remote_sql_disconnect(h, dbc);
  remote_sql_free_handle(h, 2, dbc);
  remote_sql_free_handle(h, 1, env);
  RPCDisconnect(h);
  return true;
}

}  // namespace kyvek::setup
