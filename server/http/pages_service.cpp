// The service control pages (state of the server service, pause and
// continue) and the thread page.
#include <cstring>
#include <vector>

#include "pages.h"
#include "service/service.h"
#include "settings.h"
#include "thread_table.h"
#include "worker_list.h"

namespace kyvek::http {

namespace {

// Unlike local_date, a zero time is not special here and formats as a real date. A failure yields
// a blank table cell.
std::string local_date_text(int64_t when) {
  time_t t = static_cast<time_t>(when);
  char buf[64];
  struct tm tm {};
  if (!::localtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm) == 0) return "&nbsp;";
  return buf;
}

}  // namespace

int uri_service_control(const uri_entry& row, http_request& r, char* out, size_t* length) {
  // A 0 result means the authorisation reply is already in the output.
  if (authorise_if_all(r, out, length) == 0) return 0;
  int s = -1;
  // s stays -1 for a console listener or a failed query, which leaves the operation cell empty.
  std::string text = service_state_text(&s);
  std::string table = "<table>\r\n<tr><th>Service</th><th>State</th><th>Operation</th></tr><tr><td>" +
                      std::string(kServerDisplayName) + "</td><td>" + html_escape(text) + "</td>";
  // Pause and continue are posted, with the form token.
  auto button = [&r](const char* action) {
    // The hidden action field carries the word that uri_service_change matches by prefix. The same
    // word names the button image and its alt text.
    return format_text(
        "<td><form action=\"/service_change.html\" method=post>%s<input type=\"hidden\" name=\"action\" "
        "value=\"%s\"><input type=\"image\" alt=\"%s\" src=\"btn_%s.gif\" border=\"0\"></form></td></tr>",
        form_token_field(r).c_str(), action, action, action);
  };
  if (s == KY_SERVICE_RUNNING)
    table += button("pause");
  else if (s == KY_SERVICE_PAUSED)
    table += button("continue");
  else
    table += "<td>&nbsp;</td></tr>";
  table += "</table>";
  return template_page(row, r, out, length, {{"&vek_table;", table}});
}

int uri_service_change(const uri_entry& row, http_request& r, char* out, size_t* length) {
  std::string templ;
  // The template is loaded before the request is checked, so a missing template returns -1 even
  // for a bad request.
  if (load_template(row.templ, templ, r) != 0) return -1;
  if (!r.query)
    return format_error_page(format_text("Expected some get data - none found (location %d)", 6908), out, length);
  form_fields fields;
  // A failure to split the fields is reported as an internal error page, not as a bad request.
  if (split_form_fields(*r.query, fields) != 0) return report_internal_error(2, "split_form_fields", 0, out, length);
  // The decoded query is escaped once here, because error_document puts its message into the page
  // unescaped.
  std::string shown = html_escape(decoded_query(r));
  // Only the first field is examined, and rfind with position 0 is a prefix test, so any name
  // starting with "action" passes.
  if (fields.empty() || fields[0].name.rfind("action", 0) != 0)
    return format_error_page(
        format_text("Invalid request - expected get data with \"action\" and received %s", shown.c_str()), out, length);
  const std::string& value = fields[0].value;
  const char* word = nullptr;
  uint32_t code = 0;
  // These are prefix matches too, so a value such as "pause2" counts as pause.
  if (value.rfind("pause", 0) == 0) {
    word = "pause";
    code = KY_SERVICE_CONTROL_PAUSE;
  } else if (value.rfind("continue", 0) == 0) {
    word = "continue";
    code = KY_SERVICE_CONTROL_CONTINUE;
  } else {
    return format_error_page(format_text("Invalid request = expected get data with \"action=\" \"continue\" or "
                                         "\"pause\" and got %s",
                                         shown.c_str()),
                             out, length);
  }
  // The outcome is shown: a failed request is not reported as done.
  std::string text = control_service(code) == 0 ? format_text("Service %s\r\n", word)
                                                : format_text(
                                                      "Service %s failed: the server service could not be "
                                                      "reached\r\n",
                                                      word);
  // As in template_page, the template's last character is dropped before expansion.
  if (!templ.empty()) templ.pop_back();
  *length = 0;
  expand_template(templ, {{"&vek_text;", text}}, r, out, length);
  return 0;
}

// The listener's workers, read from the list it shares with the other
// processes: this process serves pages and has no workers of its own.
int uri_internal(const uri_entry&, http_request& r, char* out, size_t* length) {
  // The buffer holds as many entries as the shared list has slots; worker_list_read reports how
  // many it filled.
  std::vector<worker_info_t> workers(WORKER_LIST_SLOTS);
  int n = worker_list_read(workers.data(), workers.size());
  std::string body;
  // A negative count is shown as the shared list being absent, meaning no listener is running.
  if (n < 0) {
    body = "<p>Empty thread list: no listener is running</p>\r\n";
  } else if (n == 0) {
    body = "<p>Empty thread list</p>\r\n";
  } else {
    body = "<table><tr><th>kind</th><th>id</th><th>client address</th><th>user</th><th>dsn</th><th>since</th></tr>\r\n";
    for (int i = 0; i < n; ++i) {
      const worker_info_t& w = workers[static_cast<size_t>(i)];
      body += format_text("<tr><td>%s</td><td>%u</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                          w.kind == THREAD_KIND_PROCESS ? "process" : "thread", w.id,
                          html_escape(w.client_address).c_str(), html_escape(w.user).c_str(),
                          html_escape(w.dsn).c_str(), local_date_text(w.start_time).c_str());
    }
    body += "</table>\r\n";
    const server_stats_t* b = state().block;
    // The block is read while other processes update it, hence the atomic load. Without a block
    // the count is 0 and no overflow line appears.
    uint32_t active = b ? __atomic_load_n(&b->active_workers, __ATOMIC_RELAXED) : 0;
    // The excess is shown only when the list came back full, since only then can workers be
    // missing from it.
    if (active > static_cast<uint32_t>(n) && n == WORKER_LIST_SLOTS)
      body += format_text("<p>%lu more workers run than the list holds</p>\r\n",
                          static_cast<unsigned long>(active - static_cast<uint32_t>(n)));
  }
  *length = 0;
  // The page is built with simple_page rather than from a template; append_output sends the header
  // itself if the page outgrows the buffer.
  append_output(r, out, length, simple_page("Threads", "Threads", body));
  return 0;
}

}  // namespace kyvek::http
