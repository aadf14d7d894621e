// Data-source browsing: the SYSTEM data sources, a data source's tables, a
// table's columns and ten rows at a time. The table named in a request must
// be one the data source lists, and it is quoted in the query. A browse
// connects with the credentials the data source holds, or with a database
// user and password the administrator types into the page's form: never with
// the administrator's logon.
#include <cstdlib>
#include <cstring>

#include "http_odbc.h"
#include "pages.h"
#include "settings.h"

namespace kyvek::http {

namespace {

// Room kept at the end of the page buffer: the listing loops stop once their output reaches
// kPageCapacity minus this. That leaves space for the closing markup, the truncation note and the
// rest of the template.
constexpr size_t kListReserve = 3000;

// Said once, on the data source pages and (in the same words) in the
// administration guide.
constexpr const char* kBrowseCredentials =
    "Browsing connects with the user and password the data source's own definition holds (its odbc.ini entry), "
    "or with a database user and password you type into the form on the data source's page. The "
    "administrator's logon to these pages is never passed on to a data source.";

// Where a browse goes next: links, or, for a browse as a typed database user,
// small forms that post the same fields with that user again.
struct Browse {
  // Passed unescaped through url_encode or Browse::hidden wherever it is emitted.
  std::string dsn;
  bool typed = false;
  std::string uid, pwd;
  const http_request* request = nullptr;

  // Without typed credentials, this builds a GET link. For example, dsn "Sales", table "T" and
  // display 11 give "dsn.html?dsn=Sales&table=T&display=11". The table field appears when a table
  // is named or display is positive, and display only when positive.
  std::string link(std::string_view href_prefix, std::string_view table, long display, std::string_view inner) const {
    if (!typed) {
      std::string href = std::string(href_prefix) + "dsn.html?dsn=" + url_encode(dsn);
      if (!table.empty() || display > 0) href += "&table=" + url_encode(table);
      if (display > 0) href += format_text("&display=%ld", display);
      return "<a href=\"" + href + "\">" + std::string(inner) + "</a>";
    }
    // The typed form puts uid and pwd back into the page as hidden inputs, so the next step posts
    // the same user. This needs request to be set.
    std::string f = "<form class=\"inline\" action=\"/dsn.html\" method=post>" + form_token_field(*request);
    f += hidden("dsn", dsn);
    if (!table.empty() || display > 0) f += hidden("table", table);
    if (display > 0) f += hidden("display", std::to_string(display));
    f += hidden("uid", uid) + hidden("pwd", pwd);
    return f + "<button type=\"submit\" class=\"link\">" + std::string(inner) + "</button></form>";
  }
  // Values are escaped, but names are placed raw, so callers pass literal names only.
  static std::string hidden(const char* name, std::string_view value) {
    return format_text("<input type=\"hidden\" name=\"%s\" value=\"%s\">", name, html_escape(value).c_str());
  }
};

// Owns the three handles. The destructor releases them on every return path, including a connect
// that stopped halfway.
struct Odbc {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ~Odbc() { veks_odbc_release(env, dbc, stmt); }
};

// Output goes straight into the response. written() counts only what passes through put, so
// diagnostics written by diag do not count toward the listing limits.
class Page {
 public:
  Page(http_request& r, char* out, size_t* length) : r_(r), out_(out), length_(length) {}
  void put(std::string_view s) {
    written_ += s.size();
    append_output(r_, out_, length_, s);
  }
  size_t written() const { return written_; }
  void diag(SQLSMALLINT type, SQLHANDLE h, const char* heading) {
    veks_odbc_diag_text(type, h, heading, r_, out_, length_);
  }
  http_request& r_;
  char* out_;
  size_t* length_;

 private:
  size_t written_ = 0;
};

std::string cell(const SQLCHAR* data, SQLLEN ind) {
  // A NULL and an empty value both show as a non-breaking space. Bound buffers hold 100 bytes, so
  // longer values arrive cut short.
  if (ind == SQL_NULL_DATA || ind == 0) return "&nbsp;";
  return html_escape(reinterpret_cast<const char*>(data));
}

void bound_statement(SQLHSTMT s) {
  // Every statement gets kBrowseQueryTimeoutS as its query time-out.
  SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{kBrowseQueryTimeoutS}), 0);
}

bool connect(Odbc& o, const std::string& conn, Page& p) {
  // Returns 0 on success. 100 adds a hint to use the page's credentials form, and any nonzero
  // result fails the connect.
  int rc = veks_odbc_connect(&o.env, &o.dbc, conn, 0, p.r_, p.out_, p.length_);
  if (rc == 100)
    p.put("<p>The data source refused the user: type a database user and password it accepts in the form "
          "below.\r\n");
  if (rc != 0) return false;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &o.stmt))) {
    p.diag(SQL_HANDLE_DBC, o.dbc, "[Allocating stmt]");
    return false;
  }
  bound_statement(o.stmt);
  return true;
}

// The table names of type TABLE and VIEW the data source lists.
bool table_listed(Odbc& o, const std::string& table) {
  // Uses its own statement so that o.stmt stays free for the query. The type argument is null, so
  // every type the driver lists counts.
  SQLHSTMT s = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &s))) return false;
  bound_statement(s);
  bool found = false;
  SQLCHAR all[] = "%";
  if (SQL_SUCCEEDED(SQLTables(s, nullptr, 0, nullptr, 0, all, SQL_NTS, nullptr, 0))) {
    SQLCHAR name[256];
    SQLLEN ind = 0;
    SQLBindCol(s, 3, SQL_C_CHAR, name, sizeof name, &ind);
    while (!found && SQL_SUCCEEDED(SQLFetch(s))) found = ind != SQL_NULL_DATA && table == reinterpret_cast<char*>(name);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  return found;
}

int output_tables(Page& p, const std::string& conn, const Browse& b) {
  http_trace("veks_odbc_output_tables()\n");
  Odbc o;
  if (!connect(o, conn, p)) return -1;
  // Only entries of type TABLE are listed here.
  SQLCHAR type[] = "TABLE";
  SQLCHAR all[] = "%";
  SQLSMALLINT cols = 0;
  if (!SQL_SUCCEEDED(SQLTables(o.stmt, nullptr, 0, nullptr, 0, all, SQL_NTS, type, SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLNumResultCols(o.stmt, &cols))) {
    p.diag(SQL_HANDLE_STMT, o.stmt, "[SQLTables()]");
    return -1;
  }
  // Binds at most the five result-set columns the header names.
  cols = std::min<SQLSMALLINT>(cols, 5);
  SQLCHAR data[5][100];
  SQLLEN ind[5];
  for (SQLSMALLINT c = 0; c < cols; ++c)
    SQLBindCol(o.stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, data[c], 100, &ind[c]);
  p.put("<table><tr><th>catalog</th><th>schema</th><th>table</th><th>type</th><th>remark</th></tr>\r\n");
  size_t limit = kPageCapacity - kListReserve;
  while (p.written() < limit && SQL_SUCCEEDED(SQLFetch(o.stmt))) {
    p.put("<tr>\r\n");
    for (SQLSMALLINT c = 0; c < cols; ++c) {
      // A table name that is non-null and non-empty becomes a link to that table's columns view.
      if (c == 2 && ind[c] > 0) {
        std::string name = reinterpret_cast<char*>(data[c]);
        p.put("<td>" + b.link("/", name, 0, html_escape(name)) + "</td>\r\n");
      } else {
        p.put("<td>" + cell(data[c], ind[c]) + "</td>\r\n");
      }
    }
    p.put("</tr>\r\n");
  }
  p.put("</table>\r\n");
  // The note appears whenever the loop stopped at the limit.
  if (p.written() >= limit) p.put("<p>List truncated</p>");
  return 0;
}

int output_columns(Page& p, const std::string& conn, const std::string& table) {
  Odbc o;
  if (!connect(o, conn, p)) return -1;
  // A writable copy, because SQLColumns takes a non-const pointer. This view is not checked
  // against table_listed.
  std::string t = table;
  SQLSMALLINT cols = 0;
  if (!SQL_SUCCEEDED(
          SQLColumns(o.stmt, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(t.data()), SQL_NTS, nullptr, 0)) ||
      !SQL_SUCCEEDED(SQLNumResultCols(o.stmt, &cols))) {
    p.diag(SQL_HANDLE_STMT, o.stmt, "[SQLColumns()]");
    return -1;
  }
  // Binds at most eighteen columns, the number of header cells.
  cols = std::min<SQLSMALLINT>(cols, 18);
  SQLCHAR data[18][100];
  SQLLEN ind[18];
  for (SQLSMALLINT c = 0; c < cols; ++c)
    SQLBindCol(o.stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, data[c], 100, &ind[c]);
  p.put(
      "<table class=\"columns\"><tr><th>catalog</th><th>schema</th><th>table</th><th>column name</th><th>data type</th><th>type "
      "name</th><th>size</th><th>length</th><th>dd</th><th>num/prec/radix</th><th>nullable</th><th>remarks</th>"
      "<th>default</th><th>sql data type</th><th>subtype</th><th>octet length</th><th>ordinal</th><th>is "
      "nullable</th></tr>\r\n");
  size_t limit = kPageCapacity - kListReserve;
  SQLRETURN rc;
  while (p.written() < limit && SQL_SUCCEEDED(rc = SQLFetch(o.stmt))) {
    p.put("<tr>\r\n");
    for (SQLSMALLINT c = 0; c < cols; ++c) p.put("<td>" + cell(data[c], ind[c]) + "</td>");
    p.put("</tr>\r\n");
  }
  p.put("</table>\r\n");
  if (p.written() >= limit) p.put("<p>List truncated</p>");
  return 0;
}

int output_rows(Page& p, const std::string& conn, const Browse& b, const std::string& table,
                const std::string& first_text) {
  Odbc o;
  if (!connect(o, conn, p)) return -1;
  // Only a name the data source lists ever reaches the query text.
  if (!table_listed(o, table)) {
    p.put(format_text("<p>%s is not a table of this data source\r\n", html_escape(table).c_str()));
    return -1;
  }
  static const std::pair<SQLUSMALLINT, SQLULEN> kCursors[] = {
      {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_CURSOR_FORWARD_ONLY},
      {SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_CURSOR_STATIC},
      {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_CURSOR_DYNAMIC},
      {SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_CURSOR_KEYSET_DRIVEN}};
  bool scroll = false;
  // Tries the cursor kinds in order and sets the first whose attributes allow an absolute fetch.
  // If none qualifies, rows come from plain SQLFetch and no paging links are shown.
  for (const auto& [info, type] : kCursors) {
    SQLUINTEGER bits = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(o.dbc, info, &bits, sizeof bits, nullptr)) && (bits & SQL_CA1_ABSOLUTE)) {
      http_trace("Using cursor %ld\n", static_cast<long>(type));
      if (!SQL_SUCCEEDED(SQLSetStmtAttr(o.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0))) {
        p.diag(SQL_HANDLE_STMT, o.stmt, "[Setting static cursor]");
        return -1;
      }
      scroll = true;
      break;
    }
  }
  // The name is quoted with the data source's own quote character.
  SQLCHAR quote[8] = "\"";
  // If SQLGetInfo fails, the default double quote stays.
  SQLGetInfo(o.dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, nullptr);
  std::string q = reinterpret_cast<char*>(quote);
  // A space means the source does not quote identifiers. Otherwise each quote character inside the
  // name is doubled; for example, a"b becomes "a""b".
  if (q == " ") q.clear();
  std::string quoted = q;
  for (char c : table) {
    quoted.push_back(c);
    if (!q.empty() && c == q[0]) quoted.push_back(c);
  }
  quoted += q;
  std::string sql = "select * from " + quoted;
  http_trace("%s\n", sql.c_str());
  SQLSMALLINT cols = 0;
  if (!SQL_SUCCEEDED(SQLPrepare(o.stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLExecute(o.stmt)) || !SQL_SUCCEEDED(SQLNumResultCols(o.stmt, &cols))) {
    p.diag(SQL_HANDLE_STMT, o.stmt, "[Executing stmt]");
    return -1;
  }
  p.put("<table><tr>\r\n");
  for (SQLSMALLINT c = 1; c <= cols; ++c) {
    SQLCHAR name[256] = "";
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(o.stmt, static_cast<SQLUSMALLINT>(c), name, sizeof name, &len, &type, &size,
                                      &digits, &nullable))) {
      p.put("</table>");
      p.diag(SQL_HANDLE_STMT, o.stmt, "[SQLDescribeCol()]");
      return -1;
    }
    p.put("<th>" + html_escape(reinterpret_cast<char*>(name)) + "</th>");
  }
  p.put("</tr>");
  char* end = nullptr;
  long first = std::strtol(first_text.c_str(), &end, 10);
  // An empty display starts at row 1. Unparsable or out-of-range text gives 0 with a scrolling
  // cursor, which ends the table before any row, or 1 without one.
  if (first_text.empty() || *end || first < 0 || first > 2000000000L) first = first_text.empty() ? 1 : (scroll ? 0 : 1);
  // Without a scrolling cursor, SQLFetch reads sequentially, so the first ten rows come back
  // whatever first is.
  for (long row = first; row < first + 10; ++row) {
    SQLRETURN rc = scroll ? SQLFetchScroll(o.stmt, SQL_FETCH_ABSOLUTE, row) : SQLFetch(o.stmt);
    if (rc == SQL_NO_DATA || (scroll && row == 0)) {
      p.put("</table>\r\n");
      return 0;
    }
    if (!SQL_SUCCEEDED(rc)) {
      p.put("</table>\r\n");
      p.diag(SQL_HANDLE_STMT, o.stmt, "[SQLFetch|SQLFetchScroll]");
      return -1;
    }
    p.put("<tr>");
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
      // Values longer than 49 bytes come back cut short. SQLGetData reports that as success with
      // information, which SQL_SUCCEEDED accepts.
      char value[50] = "";
      SQLLEN ind = 0;
      SQLRETURN g = SQLGetData(o.stmt, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, value, sizeof value, &ind);
      if (!SQL_SUCCEEDED(g)) {
        p.put("</tr></table>\r\n");
        p.diag(SQL_HANDLE_STMT, o.stmt, "[SQLGetData()]");
        return -1;
      }
      p.put(ind == SQL_NULL_DATA ? std::string("<td>NULL</td>\r\n") : "<td>" + html_escape(value) + "</td>\r\n");
    }
    p.put("</tr>");
  }
  p.put("</table>");
  if (scroll) {
    // Next is always offered when scrolling. Previous appears only past row 10; for example, from
    // row 11 it leads back to 1, and from row 5 there is none.
    p.put(b.link("", table, first + 10, "<img src=\"/btn_next.gif\" alt=\"next\" border=\"0\">") + "\r\n");
    if (first > 10)
      p.put(b.link("", table, first - 10, "<img src=\"/btn_previous.gif\" alt=\"previous\" border=\"0\">") + "\r\n");
  }
  return 0;
}

// The form that browses the same view as another database user.
std::string credentials_form(const http_request& r, const Browse& b, const std::string& table,
                             const std::string& display) {
  // Posts the same view again. The user name is filled in, and the password box always starts
  // empty.
  std::string f = "<form class=\"credentials\" action=\"/dsn.html\" method=post>" + form_token_field(r);
  f += Browse::hidden("dsn", b.dsn);
  if (!table.empty()) f += Browse::hidden("table", table);
  if (!display.empty()) f += Browse::hidden("display", display);
  f += "<table><tr><th colspan=\"2\">Browse as a database user</th></tr>"
       "<tr><td><label for=\"uid\">Database user</label></td><td><input type=\"text\" id=\"uid\" name=\"uid\" "
       "autocomplete=\"off\" value=\"" +
       html_escape(b.uid) +
       "\"></td></tr>"
       "<tr><td><label for=\"pwd\">Password</label></td><td><input type=\"password\" id=\"pwd\" name=\"pwd\" "
       "autocomplete=\"off\"></td></tr>"
       "<tr><td colspan=\"2\"><input type=\"submit\" value=\"Browse\"></td></tr></table></form>\r\n";
  return f;
}

}  // namespace

int uri_data_sources(const uri_entry& row, http_request& r, char* out, size_t* length) {
  http_trace("uri_data_sources()\n");
  if (authorise_if_all(r, out, length) == 0) return 0;
  uint32_t flags = state().settings.Flags;
  // Without AllowDSNBrowse the page shows only the notice.
  if (!(flags & AllowDSNBrowse))
    return template_page(row, r, out, length,
                         {{"&vek_table;",
                           "<p>DSN listing is currently disabled\r\n<p>To enable DSN listing go to the Configuration "
                           "page and check the AllowDSNBrowse checkbox.\r\n"}});
 std::string t = "<p>Only SYSTEM data sources are shown as the VEK Server cannot access USER data sources.</p>";
  t += (flags & AllowDBBrowse)
           ? format_text("<p>%s</p>\r\n", kBrowseCredentials)
           : "<p>DB Browsing currently disabled.<p>To view DSN details such as tables, columns and data check the "
             "AllowDBBrowse checkbox on the configuration page.<p>\r\n";
  t += "<table><tr><th>Data Source Name</th><th>Driver Description</th></tr>\r\n";
  for (const auto& [name, desc] : veks_system_data_sources()) {
    // Names become links only when AllowDBBrowse is set.
    std::string first = (flags & AllowDBBrowse) ? format_text("<a href=\"/dsn.html?dsn=%s\">%s</a>",
                                                              url_encode(name).c_str(), html_escape(name).c_str())
                                                : html_escape(name);
    t += "<tr><td>" + first + "</td><td>" + html_escape(desc) + "</td></tr>\r\n";
  }
  t += "</table>\r\n";
  return template_page(row, r, out, length, {{"&vek_table;", t}});
}

int uri_dsn(const uri_entry& row, http_request& r, char* out, size_t* length) {
  http_trace("uri_dsn()\n");
  if (!(state().settings.Flags & AllowDBBrowse))
    return template_page(row, r, out, length,
                         {{"&vek_text;",
                           "<p>DB Browsing is currently disabled\r\n<p>To enable database browsing go to the "
                           "Configuration page and check the AllowDBBrowse checkbox.\r\n"}});
  // The fields are read from r.query whatever the method, so a post without a query string stops
  // here.
  if (!r.query)
    return format_error_page(format_text("Expected some get data - none found (location %d)", 5619), out, length);
  form_fields fields;
  if (split_form_fields(*r.query, fields) != 0) return report_internal_error(2, "split_form_fields", 0, out, length);
  // Matches by prefix, so "tablex" counts as table. A dsn field sets mode 1 only before any other.
  // Of table and display, whichever comes later in the query decides.
  int mode = 0;
  for (const auto& f : fields) {
    if (f.name.rfind("dsn", 0) == 0 && mode == 0) mode = 1;
    if (f.name.rfind("table", 0) == 0) mode = 2;
    if (f.name.rfind("display", 0) == 0) mode = 3;
  }
  if (mode == 0)
    return format_error_page(
        format_text("Invalid request - expected get data with \"dsn\" or \"table\" and received %s",
                    html_escape(decoded_query(r)).c_str()),
        out, length);
  // Looks up the exact name; a missing field gives an empty string.
  auto value = [&](const char* name) {
    const form_field* f = find_form_field(fields, name);
    return f ? f->value : std::string();
  };
  Browse b;
  b.dsn = value("dsn");
  b.request = &r;
  std::string table = value("table");
  std::string display = value("display");
  // Typed credentials come only in a POST of the page's own form (the
  // transport checked its origin and token).
  b.typed = r.method == METHOD_POST && find_form_field(fields, "uid");
  if (b.typed) {
    b.uid = value("uid");
    b.pwd = value("pwd");
  }
  // When browse_admitted returns false, the page ends with 0.
  if (!browse_admitted(r, out, length, b.dsn)) return 0;
  // The CONNECT the admission wrote gets its DISCONNECT however the page ends.
  struct Ended {
    const http_request& request;
    ~Ended() { browse_ended(request); }
  } ended{r};
  std::string conn = "DSN=" + b.dsn + ";";
  if (b.typed) conn += "UID=" + odbc_value(b.uid) + ";PWD=" + odbc_value(b.pwd) + ";";
  std::string templ;
  if (load_template(row.templ, templ, r) != 0) return -1;
  if (!templ.empty()) templ.pop_back();
  // If the template has no &vek_text;, the whole template is expanded and nothing is browsed.
  size_t at = templ.find("&vek_text;");
  *length = 0;
  expand_template(templ.substr(0, at), {}, r, out, length);
  if (at != std::string::npos) {
    Page p(r, out, length);
    p.put(format_text("<p class=\"note\">%s</p>\r\n", kBrowseCredentials));
    if (b.typed) p.put(format_text("<p>Connected as database user %s.</p>\r\n", html_escape(b.uid).c_str()));
    {
      // The data source's answers may take up to its time-outs: no other
      // visitor waits for them.
      page_lock_released unlocked;
      // The output functions' results are ignored; their messages are already on the page.
      if (mode == 1) {
        p.put(format_text("DSN=%s\r\n", html_escape(b.dsn).c_str()));
        output_tables(p, conn, b);
      } else if (mode == 2) {
        p.put(format_text("DSN=%s Table=%s ", html_escape(b.dsn).c_str(), html_escape(table).c_str()) +
              b.link("/", table, 1, "(View rows from this table)") + "\r\n");
        output_columns(p, conn, table);
      } else {
        output_rows(p, conn, b, table, display);
      }
    }
    // The credentials form always follows the view, whatever the outcome.
    p.put(credentials_form(r, b, table, display));
    expand_template(std::string_view(templ).substr(at + std::strlen("&vek_text;")), {}, r, out, length);
  }
  // Overwrites the connection string and the password held here before they are freed.
  std::fill(conn.begin(), conn.end(), '\0');
  std::fill(b.pwd.begin(), b.pwd.end(), '\0');
  return 0;
}

}  // namespace kyvek::http
