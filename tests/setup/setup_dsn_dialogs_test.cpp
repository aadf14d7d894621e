// The data-source dialog, the test dialog and the servers dialog offscreen,
// against a real kyvekserver that checks logons and serves a SQLite SYSTEM
// data source. Each dialog is saved as a PNG under the build directory for a
// person to look at; the test checks each has its size and is not blank.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <odbcinst.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

#include <string>

#include "dsn_record.h"
#include "e2e_fixture.h"
#include "dsn_dialog.h"
#include "test_dialog.h"
#include "servers_dialog.h"
#include "setup_test_util.h"

namespace kyvek::setup {
namespace {

using e2e::Fixture;
using e2e::Options;
using setup_test::child;
using setup_test::drive_modal;
using setup_test::ini_map;
using setup_test::png_not_blank;
using setup_test::save_png;


// Reads the named log box with toPlainText, so the checks below see text exactly as written; a
// name like <b>x</b> is compared literally, never as rendered markup.
QString log_text(QWidget* dialog, const char* name) { return child<QTextEdit>(dialog, name)->toPlainText(); }

// Saves the widget as a PNG and checks that the file has the given width and height and is not
// blank; on failure the path is printed so a person can open the image.
void expect_png(QWidget* w, const std::string& name, int width, int height) {
  std::string path = save_png(w, name);
  EXPECT_TRUE(png_not_blank(path, width, height)) << path;
}

// A port where something listens and never says a word.
class SilentServer {
 public:
  // Binds a TCP socket to loopback with port zero, because the value-initialised sockaddr leaves
  // sin_port at 0, and the kernel picks a free port; getsockname then reads that port back.
  // Nothing ever calls accept or write, so a client that connects waits for a greeting that never
  // comes.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    // sin_port is in network byte order; ntohs turns it into the number the servers lists are
    // given.
    port_ = ntohs(a.sin_port);
  }
  // The socket lives exactly as long as the object, so the port stays silent for the whole scope
  // that owns it.
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  // Stays -1 only until the constructor assigns the socket.
  int fd_ = -1;
  int port_ = 0;
};

// One server for the program: logons checked against a PAM user, the SYSTEM
// data sources "vekdb", "alpha" and one whose name is markup.
class SetupDialogs : public ::testing::Test {
 protected:
  // gtest calls this once per suite, and DsnDialogTest inherits it, so each of the two suites
  // starts its own server; the static fx_ is shared, created here and deleted in
  // TearDownTestSuite. Two extra SYSTEM names are added, one of them markup, so the target list
  // and the overwrite prompt can be checked for literal display.
  static void SetUpTestSuite() {
    Options o;
    o.flags = 0x8000;  // the server checks the logon
    o.pam_users = {{"nobody", "secret"}};
    o.world_accessible = true;
    o.extra_system_dsns = {"alpha", "<b>x</b>"};
    fx_ = new Fixture(o);
    fx_->apply_env();
    // The result is kept rather than asserted here; SetUp asserts it for each test, so every test
    // fails and shows the server's stderr when the start failed.
    started_ = fx_->start_server();
    // Later DSN writes go to the user file, the one user_ini reads back.
    SQLSetConfigMode(ODBC_USER_DSN);
  }
  // Nulling the pointer leaves no dangling fixture for the next suite's SetUpTestSuite.
  static void TearDownTestSuite() {
    delete fx_;
    fx_ = nullptr;
  }
  // Runs before every test; a failed server start stops the test and prints the server's error
  // file.
  void SetUp() override { ASSERT_TRUE(started_) << Fixture::read_file(fx_->server().err); }

  // A host:port entry for the fixture's server, the form each servers list below uses.
  static std::string good() { return "127.0.0.1:" + fx_->port_text(); }
  // A port taken from free_port where nothing listens, so connecting to it is refused, as the
  // wrong_port cases expect.
  static std::string refused() { return "127.0.0.1:" + std::to_string(Fixture::free_port()); }
  // The user ODBC file under the fixture's directory, where the dialogs save their data sources.
  std::string user_ini() const { return Fixture::read_file(fx_->dir() / "odbc" / "user-odbc.ini"); }

  // A test dialog with the values the data-source dialog would give it.
  static void fill(TestDialog* f, const QStringList& servers, const QString& password, const QString& dsn = "vekdb") {
    // Only the server list, the password and the target differ between callers; the other
    // positional values stay the same in every test, with the user always "nobody".
    f->setValues(servers, "nobody", password, dsn, "", "", "0", "1", "0", "0", "0", "0", "5", "");
  }
  // Runs the test and waits for its end.
  static QString run(TestDialog* f) {
    // Shown first so that the click goes to a visible dialog, as a person's would.
    f->show();
    // The click starts the test but returns before the test ends; testing() is already true when
    // it returns.
    QTest::mouseClick(child<QPushButton>(f, "test_pb"), Qt::LeftButton);
    EXPECT_TRUE(f->testing());
    // Polls the event loop for up to 60 s until the test ends; the log is read only after that, so
    // it holds every step.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f->testing(); }, 60000));
    return log_text(f, "logout");
  }

  static inline Fixture* fx_ = nullptr;
  static inline bool started_ = false;
};

// Four server lists and passwords are run through one dialog type, and each log is checked for its
// key lines in order.
TEST_F(SetupDialogs, TestDialogGoodServerWrongPortAndWrongPassword) {
  const QString wrong_port = QString::fromStdString(refused());
  const struct {
    const char* name;
    QStringList servers;
    const char* password;
    std::vector<const char*> lines;  // in this order
    bool success;
  } cases[] = {
      {"good",
       {QString::fromStdString(good())},
       "secret",
       {"Attempting connection to 127.0.0.1:", "\tConnected", "Examining Server...",
        "\tVEK Server Version: ", "Authenticating...", "\tAuthenticated", "Attempting DB Connection...",
        "\tConnected to remote data source", "Retrieving ODBC attributes:", "\tDBMS Name: SQLite", "Disconnecting"},
       true},
      {"wrong_port",
       {wrong_port},
       "secret",
       {"Attempting connection to 127.0.0.1:", "RPC connection failed", "Connection refused", "===================="},
       false},
      // A refused server, then a good one: the good one makes the test pass.
      {"refused_then_good",
       {wrong_port, QString::fromStdString(good())},
       "secret",
       {"RPC connection failed", "====================", "\tAuthenticated", "\tConnected to remote data source"},
       true},
      {"wrong_password",
       {QString::fromStdString(good())},
       "wrong",
       {"Authenticating...", "logon failed for user nobody: wrong user name or password (1326)",
        "Check LogonUser/LogonAuth is a valid operating system username and password for the Server machine."},
       false},
  };
  // SCOPED_TRACE tags any failure with the case name, since all cases share the same assertions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDialog f;
    fill(&f, c.servers, c.password);
    QString log = run(&f);
    // Each expected line is searched from the last match onward, so lines must appear in the
    // listed order.
    qsizetype at = 0;
    for (const char* line : c.lines) {
      qsizetype found = log.indexOf(QString::fromUtf8(line), at);
      EXPECT_GE(found, 0) << "missing in order: " << line << "\n" << log.toStdString();
      // at moves to the start of the match, not past it, and a missing line leaves it unchanged,
      // so the later lines are still searched from the last line that was found.
      if (found >= 0) at = found;
    }
    // Only a log ending in "Test Successful" counts as success; refused_then_good shows that one
    // refused server does not fail the run once a later server works.
    EXPECT_EQ(log.endsWith("Test Successful"), c.success) << log.toStdString();
    // The password must never reach the log; the wrong_password case types "wrong", so this check
    // only applies to the three cases that use "secret".
    EXPECT_FALSE(log.contains("secret"));
    // OK is enabled again once the test has ended, whether it passed or failed.
    EXPECT_TRUE(child<QPushButton>(&f, "ok_pb")->isEnabled());
    if (std::string(c.name) == "good") expect_png(&f, "test_dialog_after_test", 442, 349);
  }
}

// The target name is markup and does not exist on the server; the summary written by setValues
// must show it as plain text.
TEST_F(SetupDialogs, TestDialogDiagnosticsOfAMissingTargetAreShownAsWritten) {
  TestDialog f;
  fill(&f, {QString::fromStdString(good())}, "secret", "<b>nosuch</b>");
  // Before any run, the summary already lists the target values, with each secret shown as ten
  // asterisks.
  EXPECT_TRUE(log_text(&f, "logout").contains("TargetDSN : <b>nosuch</b>\nTargetUser : \nTargetAuth : **********"));
  EXPECT_TRUE(log_text(&f, "logout").contains("LogonAuth : **********\n"));
  EXPECT_FALSE(log_text(&f, "logout").contains("secret"));
  QString log = run(&f);
  // IM002 is the ODBC state for a data source name that was not found; it is reported as the first
  // error from the remote driver.
  EXPECT_TRUE(log.contains("ODBC diagnostics whilst connecting to remote driver\nerror1: State=IM002"))
      << log.toStdString();
  // The server's own record names the target as the client wrote it.
  EXPECT_TRUE(log.contains("  Data source name not found on the server: <b>nosuch</b>")) << log.toStdString();
  // A missing target must not count as a successful test.
  EXPECT_FALSE(log.contains("Test Successful"));
}

// The first block checks that the wait limit bounds a silent server. The second checks that Cancel
// stops a running test without closing the dialog.
TEST_F(SetupDialogs, SilentServerIsBoundedAndTheTestCanBeStopped) {
  SilentServer silent;
  const QString entry = "127.0.0.1:" + QString::number(silent.port());
  {
    // Left alone, the test gives up on the silent server at the wait limit.
    TestDialog f;
    // With a limit of 1000 the whole run must end well inside the 10000 ms checked below, even
    // though the server never answers.
    f.set_wait_limit(1000);
    fill(&f, {entry}, "secret");
    QElapsedTimer clock;
    clock.start();
    QString log = run(&f);
    // Bounds the whole run, including the wait on the silent server.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(log.contains("RPC connection failed")) << log.toStdString();
    EXPECT_FALSE(log.contains("Test Successful"));
  }
  {
    // Cancel while the test waits: the dialog answers at once, the test stops
    // after the step it is in, and the dialog stays open.
    TestDialog f;
    // The limit of 3000 keeps the test waiting on the silent first server when Cancel is clicked
    // 200 ms in.
    f.set_wait_limit(3000);
    fill(&f, {entry, QString::fromStdString(good())}, "secret");
    f.show();
    QTest::mouseClick(child<QPushButton>(&f, "test_pb"), Qt::LeftButton);
    // Lets the test reach its wait on the silent server before Cancel is clicked.
    QTest::qWait(200);
    QTest::mouseClick(child<QPushButton>(&f, "cancel_pb"), Qt::LeftButton);
    QTest::qWait(50);
    // Right after Cancel the test is still running: Cancel only requests a stop, which is logged
    // at once.
    EXPECT_TRUE(f.testing());
    EXPECT_TRUE(log_text(&f, "logout").contains("Stopping the test..."));
    // The stop comes after the current step, here within the 15 s allowed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.testing(); }, 15000));
    QString log = log_text(&f, "logout");
    EXPECT_TRUE(log.endsWith("Test cancelled")) << log.toStdString();
    // The good second server is never reached, so no authentication is logged.
    EXPECT_FALSE(log.contains("\tAuthenticated"));
    EXPECT_TRUE(f.isVisible());
    // The dialog was neither accepted nor closed by Cancel; result() keeps its initial 0.
    EXPECT_EQ(f.result(), 0);
  }
}

// A bracketed prefix goes on its own indented line after the error header. The rest of the message
// is wrapped: joining the wrapped pieces must give back exactly the two-space indent plus the
// words, so wrapping adds and drops no character, and every piece but the last is longer than 70
// characters.
TEST(DiagnosticLines, PrefixesWrappingAndMissingText) {
  const std::string words =
      "the quick brown fox jumps over the lazy dog and then keeps on running far beyond the horizon line";
  auto lines = diagnostic_lines(1, false, "42S02", 7, ("[unixODBC][SQLite]" + words).c_str(), 100);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "error1: State=42S02, NativeCode=7");
  EXPECT_EQ(lines[1], "  [unixODBC][SQLite]");
  std::string joined;
  for (size_t i = 2; i < lines.size(); ++i) {
    if (i + 1 < lines.size()) {
      EXPECT_GT(lines[i].size(), 70u) << lines[i];
    }
    joined += lines[i];
  }
  EXPECT_EQ(joined, "  " + words);
  // true selects the "warning" label, and empty text becomes "No Message Text".
  EXPECT_EQ(diagnostic_lines(2, true, "01000", 0, "", 0),
            (std::vector<std::string>{"warning2: State=01000, NativeCode=0", "  No Message Text"}));
  // No bracketed prefix: the message is printed whole.
  EXPECT_EQ(diagnostic_lines(1, false, "HY000", 0, "plain text", 10),
            (std::vector<std::string>{"error1: State=HY000, NativeCode=0", "  plain text"}));

  // An 8-byte buffer holds at most 7 characters plus the terminator.
  char buffer[8];
  // CR and LF are removed, not replaced: "a\r\nb\nc" becomes "abc".
  strip_line_breaks("a\r\nb\nc", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "abc");
  // Ten digits are cut to the seven that fit: "0123456".
  strip_line_breaks("0123456789", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "0123456");
  // UID and PWD are left out when user and password are both empty.
  EXPECT_EQ(test_connect_string("d", "", ""), "DSN=d;");
  EXPECT_EQ(test_connect_string("d", "u", "p"), "DSN=d;UID=u;PWD=p;");
}

// The servers dialog's rows: (server, port) per row.
QStringList rows(ServersDialog* f) { return f->server_list(); }

// Each step sets the current row, applies one operation and checks the list. For example, moving
// up at row 0 or down at the last row changes nothing, a remove with no current row changes
// nothing, and an insert with no current row appends a new ":8888" row with an empty server.
TEST_F(SetupDialogs, ServersDialogRowsAndRefusedEmptyRow) {
  ServersDialog f;
  f.setValues({"a:1", "b:2", "c:3"}, "nobody", "secret", "5");
  auto* table = child<QTableWidget>(&f, "table1");
  EXPECT_EQ(rows(&f), (QStringList{"a:1", "b:2", "c:3"}));
  const struct {
    int row;  // current row before (-1: none)
    int operation;
    QStringList after;
  } steps[] = {
      {2, kRowMoveUp, {"a:1", "c:3", "b:2"}},
      {0, kRowMoveUp, {"a:1", "c:3", "b:2"}},
      {2, kRowMoveDown, {"a:1", "c:3", "b:2"}},
      {0, kRowMoveDown, {"c:3", "a:1", "b:2"}},
      {1, kRowRemove, {"c:3", "b:2"}},
      {-1, kRowRemove, {"c:3", "b:2"}},
      {-1, kRowInsert, {"c:3", "b:2", ":8888"}},
      {0, kRowInsert, {":8888", "c:3", "b:2", ":8888"}},
      {0, kRowInsert, {":8888", "c:3", "b:2", ":8888"}},  // the current row has no server
      {1, kRowAdd, {":8888", "c:3", "b:2", ":8888", ":8888"}},
  };
  // The trace shows the operation value, which names the failing step.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.operation);
    // Row -1 with column -1 clears the current cell, for the "none" steps.
    table->setCurrentCell(s.row, s.row < 0 ? -1 : 0);
    f.rowChange(s.operation);
    EXPECT_EQ(rows(&f), s.after);
  }
  // The row added by the last step becomes the current row.
  EXPECT_EQ(table->currentRow(), 4);

  // Add refuses while a row lacks its server; the context menu's Add does not.
  QString warning;
  // Records the title and text of any message box and accepts it; other modal windows are left
  // alone.
  auto answer = [&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      warning = box->windowTitle() + "|" + box->text();
      box->accept();
    }
    return true;
  };
  drive_modal([&] { QTest::mouseClick(child<QPushButton>(&f, "add_pb"), Qt::LeftButton); }, answer);
  // Rows in messages count from 1: the empty server is at index 0.
  EXPECT_EQ(warning, "Empty Server|Empty Server entry in row 1");
  EXPECT_EQ(rows(&f).size(), 5);
  // The signal is emitted directly, with no right click; the dialog builds its menu, named
  // "operation", with five actions.
  Q_EMIT table->customContextMenuRequested(QPoint(5, 5));
  auto* menu = child<QMenu>(&f, "operation");
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 5);
  // The first action adds a row even though row 1 still has no server, unlike the Add button.
  menu->actions()[0]->trigger();
  menu->close();
  EXPECT_EQ(rows(&f).size(), 6);

  // OK refuses an empty port, then takes the rows with a cell still being edited.
  for (int r : {5, 4, 3, 0}) {
    table->setCurrentCell(r, 0);
    f.rowChange(kRowRemove);
  }
  EXPECT_EQ(rows(&f), (QStringList{"c:3", "b:2"}));
  // Column 1 holds the port; emptying row index 1 must make OK refuse, naming row 2.
  table->item(1, 1)->setText("");
  warning.clear();
  drive_modal([&] { QTest::mouseClick(child<QPushButton>(&f, "ok_pb"), Qt::LeftButton); }, answer);
  EXPECT_EQ(warning, "Empty Port|Empty Port entry in row 2");
  // The refused OK leaves the dialog unaccepted.
  EXPECT_EQ(f.result(), 0);
  f.show();
  table->setCurrentCell(1, 1);
  // Opens an inline editor; its text is typed but not committed when OK is clicked.
  table->editItem(table->item(1, 1));
  auto* editor = table->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText("4444");
  QTest::mouseClick(child<QPushButton>(&f, "ok_pb"), Qt::LeftButton);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  // OK committed the open editor, so the new port is in the rows.
  EXPECT_EQ(rows(&f), (QStringList{"c:3", "b:4444"}));
}

// Three rows are tested: a refused port, the good server, and a port written as markup that must
// be rejected as text.
TEST_F(SetupDialogs, ServersDialogTestMarksEachRow) {
  ServersDialog f;
  QStringList list{QString::fromStdString(refused()), QString::fromStdString(good()), "127.0.0.1:<i>1</i>"};
  f.setValues(list, "nobody", "secret", "5");
  f.show();
  QTest::mouseClick(child<QPushButton>(&f, "test_pb"), Qt::LeftButton);
  EXPECT_TRUE(f.testing());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.testing(); }, 60000));
  auto* table = child<QTableWidget>(&f, "table1");
  // Tells the icons apart only by the width of their first available size, or 0 when a row has no
  // icon.
  auto icon_width = [&](int row) {
    QList<QSize> sizes = table->item(row, 0)->icon().availableSizes();
    return sizes.isEmpty() ? 0 : sizes[0].width();
  };
  EXPECT_EQ(icon_width(0), 19);  // cross
  EXPECT_EQ(icon_width(1), 17);  // tick
  EXPECT_EQ(icon_width(2), 19);
  QString log = log_text(&f, "testoutput");
  EXPECT_TRUE(log.contains("Failed to connect. Could not connect to 127.0.0.1 port ")) << log.toStdString();
  EXPECT_TRUE(log.contains(": Connection refused (1 attempt)")) << log.toStdString();
  // A port that is not a number is reported without any connection attempt.
  EXPECT_TRUE(log.contains("Could not connect to 127.0.0.1 port <i>1</i>: not a port number")) << log.toStdString();
  EXPECT_TRUE(log.contains(QString::fromStdString(good()) + " OK")) << log.toStdString();
  // What the rows hold is text, never markup.
  EXPECT_TRUE(log.contains("Testing 127.0.0.1:<i>1</i>")) << log.toStdString();
  expect_png(&f, "servers_dialog_after_test", 466, 351);

  // A wrong password marks the row as failed.
  ServersDialog g;
  // An empty user and a wrong password: the log must name the user as not specified and give the
  // LogonUser hint.
  g.setValues({QString::fromStdString(good())}, "", "wrong", "5");
  g.show();
  QTest::mouseClick(child<QPushButton>(&g, "test_pb"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !g.testing(); }, 60000));
  log = log_text(&g, "testoutput");
  EXPECT_TRUE(log.contains("Authenticating with Username <Not Specified>")) << log.toStdString();
  EXPECT_TRUE(log.contains("Failed to authenticate\nlogon failed for user : refused by the server")) << log.toStdString();
  EXPECT_TRUE(log.contains("You do not appear to have entered a value for LogonUser"));
  // The row's final verdict is the last line of the log.
  EXPECT_TRUE(log.endsWith(QString::fromStdString(good()) + " FAIL")) << log.toStdString();
}

// The data-source dialog on the client data source of the fixture.
class DsnDialogTest : public SetupDialogs {
 protected:
  // Sets the user config mode again before each test so each one starts in user mode, whatever an
  // earlier test left.
  void SetUp() override {
    SetupDialogs::SetUp();
    SQLSetConfigMode(ODBC_USER_DSN);
  }
  void open(DsnDialog* f) {
    // An attribute list is a series of NUL-terminated key=value entries ended by one more NUL;
    // appending '\0' as a char keeps the embedded NULs in the std::string.
    std::string attributes = std::string("DSN=") + Fixture::kClientDsn + '\0' + '\0';
    // Configure mode on the fixture's existing client data source, whose name the dialog then
    // shows read-only.
    f->setAttributes(attributes.data(), "Kyvek", kModeConfigure, 1);
  }
};

TEST_F(DsnDialogTest, ChangeAValueAndSave) {
  DsnDialog f;
  open(&f);
  EXPECT_EQ(child<QLineEdit>(&f, "name_eb")->text(), Fixture::kClientDsn);
  EXPECT_TRUE(child<QLineEdit>(&f, "name_eb")->isReadOnly());
  EXPECT_EQ(child<QLineEdit>(&f, "servers_eb")->text().toStdString(), good());
  EXPECT_FALSE(child<QLineEdit>(&f, "servers_eb")->isReadOnly());
  EXPECT_EQ(child<QComboBox>(&f, "targetdsn_cb")->currentText(), "vekdb");
  child<QLineEdit>(&f, "desc_eb")->setText("changed here");
  child<QLineEdit>(&f, "username_eb")->setText("nobody");
  child<QLineEdit>(&f, "password_eb")->setText("secret");
  f.show();
  auto* tabs = child<QTabWidget>(&f, "tab");
  // One PNG per tab, named from the tab's lowercased text with spaces turned to underscores.
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    expect_png(&f, "dsn_dialog_tab" + std::to_string(i) + "_" + tabs->tabText(i).toLower().replace(' ', '_').toStdString(),
               442, 323);
  }
  QTest::mouseClick(child<QPushButton>(&f, "ok_pb"), Qt::LeftButton);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  // Reads the saved data source's section back from the user file.
  auto section = ini_map(user_ini(), Fixture::kClientDsn);
  EXPECT_EQ(section["DESCRIPTION"], "changed here");
  EXPECT_EQ(section["LOGONUSER"], "nobody");
  EXPECT_EQ(section["SERVERPORT"], good());
  EXPECT_EQ(section["TARGETDSN"], "vekdb");
  // The password is stored, but not as the typed text.
  EXPECT_NE(section["LOGONAUTH"], "secret");
  EXPECT_FALSE(section["LOGONAUTH"].empty());
}

TEST_F(DsnDialogTest, AddingOverAnExistingDataSourceAsks) {
  // A name that looks like markup is shown as written.
  const std::string name = "<b>x</b>";
  // Each call adds the same markup name in add mode and answers any Overwrite prompt with the
  // given button.
  auto add = [&](QMessageBox::StandardButton answer, QString* asked) {
    DsnDialog f;
    std::string attributes = "DSN=" + name + '\0' + "SERVERPORT=" + good() + '\0' + "TARGETDSN=vekdb" + '\0' + '\0';
    f.setAttributes(attributes.data(), "Kyvek", kModeAdd, 1);
    f.show();
    drive_modal([&] { QTest::mouseClick(child<QPushButton>(&f, "ok_pb"), Qt::LeftButton); },
                [&](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  // Returns false for any window that is not a message box.
                  if (!box) return false;
                  *asked =
                      box->windowTitle() + "|" + box->text() + (box->textFormat() == Qt::PlainText ? "|plain" : "");
                  box->button(answer)->click();
                  return true;
                });
    return f.result();
  };
  QString asked;
  EXPECT_EQ(add(QMessageBox::No, &asked), QDialog::Accepted);  // new: nothing to ask
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(ini_map(user_ini(), name)["TARGETDSN"], "vekdb");
  // The name now exists in the user file, so add asks first; No leaves the dialog unaccepted.
  EXPECT_EQ(add(QMessageBox::No, &asked), 0);
  EXPECT_EQ(asked, "Overwrite|Overwrite DSN <b>x</b>|plain");
  asked.clear();
  EXPECT_EQ(add(QMessageBox::Yes, &asked), QDialog::Accepted);
  EXPECT_EQ(asked, "Overwrite|Overwrite DSN <b>x</b>|plain");
}

// The button fetches the server's SYSTEM data sources into the combo box and keeps the text
// already typed as the first item and as the current text.
TEST_F(DsnDialogTest, TargetListFromTheServer) {
  DsnDialog f;
  open(&f);
  f.show();
  auto* combo = child<QComboBox>(&f, "targetdsn_cb");
  combo->setEditText("typed");
  QString warning;
  drive_modal([&] { QTest::mouseClick(child<QPushButton>(&f, "targetdsn_pb"), Qt::LeftButton); },
              [&](QWidget* modal) {
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                  warning = box->text();
                  box->accept();
                }
                return true;
              });
  EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
  // Closes the list in case the button popped it up, before its items are read.
  combo->hidePopup();
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  // The three server names follow the typed text; the markup name is an item like any other.
  EXPECT_EQ(items, (QStringList{"typed", "<b>x</b>", "alpha", "vekdb"}));
  EXPECT_EQ(combo->currentText(), "typed");
}

// OK is the default button: Enter in a field saves and runs no test. Cancel
// makes the setup fail (ConfigDSN, so SQLConfigDataSource, returns FALSE)
// and changes nothing.
TEST_F(DsnDialogTest, EnterInAFieldSavesAndCancelMakesTheSetupFail) {
  {
    // This block's dialog is gone before the ini is read below.
    DsnDialog f;
    open(&f);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    EXPECT_TRUE(child<QPushButton>(&f, "ok_pb")->isDefault());
    for (const char* other : {"test_pb", "cancel_pb", "help_pb"}) {
      // Neither default nor auto-default, so Enter in a field can only reach OK.
      EXPECT_FALSE(child<QPushButton>(&f, other)->isDefault()) << other;
      EXPECT_FALSE(child<QPushButton>(&f, other)->autoDefault()) << other;
    }
    auto* desc = child<QLineEdit>(&f, "desc_eb");
    desc->setText("entered");
    desc->setFocus();
    expect_png(&f, "dsn_dialog_ok_is_default", 442, 323);
    // Set if any modal window opens, such as a test dialog started by Enter.
    bool test_opened = false;
    drive_modal([&] { QTest::keyClick(desc, Qt::Key_Return); },
                [&](QWidget* modal) {
                  test_opened = true;
                  modal->close();
                  return true;
                });
    EXPECT_FALSE(test_opened);
    EXPECT_EQ(f.result(), QDialog::Accepted);
  }
  // Enter saved the description as OK would.
  EXPECT_EQ(ini_map(user_ini(), Fixture::kClientDsn)["DESCRIPTION"], "entered");

  // The attributes ask for a new description; a cancelled dialog must not write it.
  std::string attributes = std::string("DSN=") + Fixture::kClientDsn + '\0' + "DESCRIPTION=cancelled" + '\0' + '\0';
  // ConfigDSN shows its dialog only when given a window handle, as ODBC specifies, so any non-null
  // pointer is passed.
  int window = 0;
  // Starts true, so a FALSE result shows that ConfigDSN really returned FALSE.
  BOOL saved = 1;
  bool shown = false;
  drive_modal([&] { saved = ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_CONFIG_DSN, "Kyvek", attributes.data()); },
              [&](QWidget* modal) {
                if (!qobject_cast<DsnDialog*>(modal)) return false;
                shown = true;
                QTest::mouseClick(child<QPushButton>(modal, "cancel_pb"), Qt::LeftButton);
                return true;
              });
  EXPECT_TRUE(shown);
  EXPECT_FALSE(saved);
  // Still the value from the first block, not "cancelled".
  EXPECT_EQ(ini_map(user_ini(), Fixture::kClientDsn)["DESCRIPTION"], "entered");
}

// Escape does what Cancel does, adding a data source or changing one: the
// setup fails (SQLConfigDataSource answers FALSE) and nothing is written. The
// dialog opens with its first field that can be edited focused: the name of a
// new data source, the description of an existing one (its name is fixed).
TEST_F(DsnDialogTest, EscapeIsCancelAndTypingStartsInTheFirstField) {
  // Add and edit both run through ConfigDSN, each with its own expected first focus.
  const struct {
    const char* name;
    WORD request;
    const char* dsn;
    const char* focus;
  } cases[] = {
      {"add", ODBC_ADD_DSN, "escaped", "name_eb"},
      {"edit", ODBC_CONFIG_DSN, Fixture::kClientDsn, "desc_eb"},
  };
  // The whole user file is kept, so that either case writing anything would show below.
  const std::string before = user_ini();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string attributes = std::string("DSN=") + c.dsn + '\0' + "DESCRIPTION=escaped" + '\0' + '\0';
    int window = 0;
    BOOL saved = 1;
    std::string focus;
    drive_modal([&] { saved = ConfigDSN(reinterpret_cast<HWND>(&window), c.request, "Kyvek", attributes.data()); },
                [&](QWidget* modal) {
                  if (!qobject_cast<DsnDialog*>(modal)) return false;
                  QWidget* w = modal->focusWidget();
                  focus = w ? w->objectName().toStdString() : "<none>";
                  expect_png(modal, std::string("dsn_dialog_opens_") + c.name, 442, 323);
                  QTest::keyClick(modal, Qt::Key_Escape);
                  return true;
                });
    EXPECT_EQ(focus, c.focus);
    EXPECT_FALSE(saved);
  }
  // Neither case changed a byte of the user file.
  EXPECT_EQ(user_ini(), before);
}

// Test and Servers each open their dialog modally; each callback drives the dialog and closes it
// with a button.
TEST_F(DsnDialogTest, TestAndServersButtonsOpenTheirDialogs) {
  DsnDialog f;
  open(&f);
  child<QLineEdit>(&f, "username_eb")->setText("nobody");
  child<QLineEdit>(&f, "password_eb")->setText("secret");
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  QString summary, log;
  drive_modal([&] { QTest::mouseClick(child<QPushButton>(&f, "test_pb"), Qt::LeftButton); },
              [&](QWidget* modal) {
                auto* test = qobject_cast<TestDialog*>(modal);
                if (!test) return false;
                // The summary is read before the run, when it holds only the values passed on by
                // the data-source dialog.
                summary = log_text(test, "logout");
                log = run(test);
                // OK closes the test dialog so that the modal call returns.
                QTest::mouseClick(child<QPushButton>(test, "ok_pb"), Qt::LeftButton);
                return true;
              });
  // The test dialog receives the server list and the user typed in the data-source dialog.
  EXPECT_TRUE(summary.startsWith(QString::fromStdString("ServerPort : " + good() + "\nLogonUser : nobody\n")))
      << summary.toStdString();
  EXPECT_TRUE(log.endsWith("Test Successful")) << log.toStdString();

  // The servers dialog adds a second server; the field becomes read-only.
  drive_modal([&] { QTest::mouseClick(child<QPushButton>(&f, "servers_pb"), Qt::LeftButton); },
              [&](QWidget* modal) {
                auto* servers = qobject_cast<ServersDialog*>(modal);
                if (!servers) return false;
                auto* table = child<QTableWidget>(servers, "table1");
                EXPECT_EQ(servers->server_list(), QStringList{QString::fromStdString(good())});
                // Add appends a row with empty server and port 8888; setting its server to "other"
                // makes the entry "other:8888".
                servers->rowChange(kRowAdd);
                table->setItem(1, 0, new QTableWidgetItem("other"));
                QTest::mouseClick(child<QPushButton>(servers, "ok_pb"), Qt::LeftButton);
                return true;
              });
  auto* servers_eb = child<QLineEdit>(&f, "servers_eb");
  // The entries are joined with commas in table order.
  EXPECT_EQ(servers_eb->text().toStdString(), good() + ",other:8888");
  // With one server the field was editable; with two it becomes read-only.
  EXPECT_TRUE(servers_eb->isReadOnly());

  // Cancel leaves the list as it was.
  drive_modal([&] { QTest::mouseClick(child<QPushButton>(&f, "servers_pb"), Qt::LeftButton); },
              [&](QWidget* modal) {
                auto* servers = qobject_cast<ServersDialog*>(modal);
                if (!servers) return false;
                // The row added here is thrown away by Cancel.
                servers->rowChange(kRowAdd);
                QTest::mouseClick(child<QPushButton>(servers, "cancel_pb"), Qt::LeftButton);
                return true;
              });
  // Cancel keeps the list from the previous OK.
  EXPECT_EQ(servers_eb->text().toStdString(), good() + ",other:8888");
}

}  // namespace
}  // namespace kyvek::setup

// gtest's flags are removed from argv before QApplication takes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Every widget in the tests needs this application object, which lives for the whole run.
  QApplication app(argc, argv);
  // The tests run inside main while app exists; no event loop is started here, so the tests run it
  // themselves with QTest waits.
  return RUN_ALL_TESTS();
}
