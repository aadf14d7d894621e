// The overview pages (index, hosts, information), the statistics table and
// the server service's state.
#include <sys/stat.h>

#include <cstring>

#include "http_internal.h"
#include "listener.h"
#include "pages.h"
#include "server_utils.h"
#include "service/service.h"
#include "settings.h"

namespace kyvek::http {

namespace {

// Upper bound on the hosts table's text length: the loop in uri_hosts stops adding rows once the
// table reaches this many characters, though the row that crosses it is still kept.
constexpr size_t kHostsCut = 62976;

const char* plural(unsigned long n) { return n == 1 ? "" : "s"; }

// Local date text as the C library writes it, without its line end.
std::string local_date(int64_t when) {
  // A zero time reads as never having happened, so it shows "None" rather than the epoch date; a
  // failed conversion or an overlong result shows "None" too.
  if (when == 0) return "None";
  time_t t = static_cast<time_t>(when);
  char buf[64];
  struct tm tm {};
  if (!::localtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm) == 0) return "None";
  return buf;
}

std::string rate_text(unsigned long rate) { return rate >= 1 ? std::to_string(rate) : "<1"; }

bool audit_file_exists() {
  struct stat st {};
  return ::stat(log_file_path("kyvek_access.log").c_str(), &st) == 0;
}

}  // namespace

int template_page(const uri_entry& row, http_request& r, char* out, size_t* length, const entity_list& entities) {
  std::string text;
  // Returns -1 without touching the output when the template cannot be loaded; otherwise the page
  // is built from the start of the buffer.
  if (load_template(row.templ, text, r) != 0) return -1;
  // The template's last character is dropped before expansion.
  if (!text.empty()) text.pop_back();
  *length = 0;
  expand_template(text, entities, r, out, length);
  return 0;
}

// Returns 1 when the request may go on without asking for credentials. Otherwise it returns what
// authorise_request returns, and callers stop at once on 0, leaving whatever that call wrote in
// the output.
int authorise_if_all(http_request& r, char* out, size_t* length) {
  // Without an administrator the views are open to whoever may reach them.
  if (r.admin || !(state().settings.Flags & HTTPAuthAll) || admin_disabled()) return 1;
  return authorise_request(r, out, length);
}

int get_service_state(std::string* text) {
  static const char* const names[] = {"Stopped",          "Start Pending", "Stop Pending", "Running",
                                      "Continue Pending", "Pause Pending", "Paused"};
  ky_service_status status{};
  pid_t pid = 0;
  // On a failed query, -1 comes back and the caller's text is left as it was.
  if (ky_service_query(SERVER_SERVICE_NAME, &status, &pid) != 0) return -1;
  uint32_t s = status.current_state;
  // States 1 to 7 index the names table from 0, so state 4 gives "Running"; any other number reads
  // "Unknown".
  if (text) *text = (s >= 1 && s <= 7) ? names[s - 1] : "Unknown";
  return static_cast<int>(s);
}

std::string service_state_text(int* state_out) {
  std::string text;
  int s = get_service_state(&text);
  // A console listener's own record says it runs and takes no pause: no
  // buttons for it.
  ky_service_status record{};
  // The second query runs only when the service reports running. A running record that does not
  // accept pause and continue marks a console listener.
  const bool console = s == KY_SERVICE_RUNNING && ky_service_query(SERVER_SERVICE_NAME, &record, nullptr) == 0 &&
                       !(record.controls_accepted & KY_SERVICE_ACCEPT_PAUSE_CONTINUE);
  // -1 for a console listener makes callers see neither running nor paused, so uri_service_control
  // offers no buttons.
  if (state_out) *state_out = console ? -1 : s;
  if (s >= 0 && !console) return text;
  // No service manager's record: a listener started from a console (or none).
  const server_stats_t* b = state().block;
  // Without a service record, a nonzero start time in the statistics block is the only sign that a
  // listener is up.
  if (console || (b && b->start_time != 0))
    return "Running (started from a console: pause and continue need the service)";
  return "Not running";
}

int control_service(uint32_t code) { return ky_service_control(SERVER_SERVICE_NAME, code); }

std::string statistics_table(const server_stats_t* b, uint32_t flags, time_t now) {
  if (!b) return "<p>No Statistics available<p>";
  std::string t;
  // Uptime is zero when no start time is recorded or the clock reads earlier than the start, which
  // keeps the unsigned difference from wrapping.
  unsigned long up = b->start_time > 0 && now > b->start_time ? static_cast<unsigned long>(now - b->start_time) : 0;
  // Example: an uptime of 3725 s gives 0 days, 1 hour, 2 minutes and 5 seconds, so 62 whole
  // minutes.
  unsigned long days = up / 86400, hours = up % 86400 / 3600, minutes = up % 3600 / 60, seconds = up % 60;
  unsigned long total_minutes = days * 1440 + hours * 60 + minutes;
  // With 124 connections over those 62 minutes the rate is 2. Integer division rounds down, so any
  // rate under one a minute, and the no-minute case, shows "<1".
  unsigned long rate = total_minutes ? b->total_connections / total_minutes : 0;
  t += "<table width=\"60%\">\r\n<tr><th>Statistic</th><th>Value</th></tr>\r\n";
  if (b->start_time != 0)
    t +=
        format_text("<tr><td>Server up time</td><td>%lu day%s, %lu hour%s, %lu minute%s and %lu second%s</td></tr>\r\n",
                    days, plural(days), hours, plural(hours), minutes, plural(minutes), seconds, plural(seconds));
  if (flags & ShowProcessTime)
    t += format_text("<tr><td>Server CPU time (s)</td><td>u=%2.2f k=%2.2f</td></tr>\r\n", b->user_cpu_seconds,
                     b->kernel_cpu_seconds);
  t += format_text("<tr><td>Total Connections</td><td>%lu</td></tr>\r\n",
                   static_cast<unsigned long>(b->total_connections));
  t += format_text("<tr><td>Total Threads/Processes</td><td>%lu</td></tr>\r\n",
                   static_cast<unsigned long>(b->workers_started));
  t += format_text("<tr><td>Active Threads/Processes</td><td>%lu</td></tr>\r\n",
                   static_cast<unsigned long>(b->active_workers));
  t += format_text("<tr><td>Peak concurrent Threads/Processes</td><td>%lu</td></tr>\r\n",
                   static_cast<unsigned long>(b->peak_workers));
  t += "<tr><td>Connections/minute</td><td>" + html_escape(rate_text(rate)) + "</td></tr>\r\n";
  t += "<tr><td>Last Connection time</td><td>" + local_date(b->last_connect_time) + "</td></tr>\r\n";
  t += "<tr><td>Last Disconnect time</td><td>" + local_date(b->last_disconnect_time) + "</td></tr>\r\n";
  // host_count can exceed the stored rows, so the figure is clamped to the table's size, matching
  // what hosts.html lists.
  t += format_text("<tr><td><a href=\"hosts.html\">Number of different client hosts</a></td><td>%lu</td></tr>\r\n",
                   static_cast<unsigned long>(std::min<uint32_t>(b->host_count, SERVER_STATS_MAX_HOSTS)));
  if (audit_file_exists())
    t += "<tr><td><a href=\"audit.html?page=0&amp;date=0\">Audit File</a></td><td>&nbsp;</td></tr>\r\n";
  else
    t += "<tr><td>No audit file exists<img src=\"note.gif\" alt=\"note\"></td><td>&nbsp;</td></tr>\r\n";
  t += "</table>\r\n";
  t += "<p><table>\r\n<tr><th>DSN</th><th>Connections</th><th>Total Time (s)</th><th>Connections/minute</th>"
       "<th>Average Time per connection (s)</th></tr>\r\n";
  for (const auto& d : b->dsns) {
    // One byte more than the field, so a name that fills the whole field still has room for a
    // terminator.
    char name[sizeof d.name + 1];
    stats_copy_text(d.name, sizeof d.name, name, sizeof name);
    uint32_t count = d.connections;
    // Unnamed slots and DSNs with no connections are skipped. This also keeps the average below
    // from dividing by zero.
    if (!name[0] || count == 0) continue;
    // Before a full minute of uptime, the DSN's rate is its raw connection count rather than 0.
    unsigned long dsn_rate = total_minutes ? count / total_minutes : count;
    t += format_text("<tr><td>%s</td><td>%lu</td><td>%lu</td><td>%s</td><td>%.2f</td></tr>\r\n",
                     html_escape(name).c_str(), static_cast<unsigned long>(count),
                     static_cast<unsigned long>(d.total_seconds), html_escape(rate_text(dsn_rate)).c_str(),
                     static_cast<double>(d.total_seconds) / count);
  }
  if (!b->dsns[0].name[0]) t += "<tr><td colspan=\"3\">No DSNs registered<img src=\"note.gif\" alt=\"note\"></td></tr>";
  t += "</table>\r\n";
  char warning[sizeof b->last_event_text + 1];
  stats_copy_text(b->last_event_text, sizeof b->last_event_text, warning, sizeof warning);
  // The warning table appears only when the block holds a last event text.
  if (warning[0]) {
    char when[256] = "";
    time_t wt = static_cast<time_t>(b->last_event_time);
    format_date_text(when, sizeof when, &wt, nullptr, 0);
    t += "<p><table><tr><th>Time</th><th>Last Warning</th></tr>\r\n";
    t += format_text("<tr><td>%s</td><td><font color=\"red\">%s</font></td></table><p>\r\n", html_escape(when).c_str(),
                     html_escape(warning).c_str());
  }
  return t;
}

int uri_index(const uri_entry& row, http_request& r, char* out, size_t* length) {
  if (authorise_if_all(r, out, length) == 0) return 0;
  // The state text is escaped because it comes from service_state_text, not from fixed markup.
  std::string table = "<p><a href=\"/service_control.html\">" + std::string(kServerDisplayName) + "</a>: " +
                      html_escape(service_state_text(nullptr)) + "</p>";
  // The table is built from the live block at each request, with the current time as its clock.
  table += statistics_table(state().block, state().settings.Flags, ::time(nullptr));
  return template_page(row, r, out, length, {{"&vek_table;", table}});
}

int uri_hosts(const uri_entry& row, http_request& r, char* out, size_t* length) {
  if (authorise_if_all(r, out, length) == 0) return 0;
  const server_stats_t* b = state().block;
  std::string table;
  if (!b) {
    table = "<p>No Statistics available<p>";
  } else if (b->host_count == 0) {
    table = "No Clients have attached yet<img src=\"note.gif\" alt=\"note\">\r\n";
  } else {
    table = "<table>\r\n<tr><th>IP Address</th><th>FQDN</th><th>Connections</th></tr>\r\n";
    // Rows come only from the stored slots, however many hosts were counted.
    uint32_t n = std::min<uint32_t>(b->host_count, SERVER_STATS_MAX_HOSTS);
    for (uint32_t i = 0; i < n && table.size() < kHostsCut; ++i) {
      const server_stats_host_t& h = b->hosts[i];
      char address[sizeof h.address + 1], name[sizeof h.name + 1];
      stats_copy_text(h.address, sizeof h.address, address, sizeof address);
      stats_copy_text(h.name, sizeof h.name, name, sizeof name);
      // Address and name are escaped, since both come from the shared statistics block.
      table += format_text("<tr><td>%s</td><td>%s</td><td>%lu</td></tr>\r\n", html_escape(address).c_str(),
                           html_escape(name).c_str(), static_cast<unsigned long>(h.connections));
    }
    table += "</table>\r\n";
  }
  return template_page(row, r, out, length, {{"&vek_table;", table}});
}

int uri_information(const uri_entry& row, http_request& r, char* out, size_t* length) {
  // The list entity is filled with an empty list.
  return template_page(row, r, out, length, {{"&vek_list1;", "<ul></ul>"}});
}

}  // namespace kyvek::http
