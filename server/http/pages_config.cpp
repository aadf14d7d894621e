// The configuration pages: the settings table, the change form and the apply
// page. Every value is checked before any is written, and all are written in
// one change of the store.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <strings.h>

#include "access_list.h"
#include "text_parsers.h"
#include "config_store.h"
#include "pages.h"
#include "server_utils.h"
#include "settings.h"

namespace kyvek::http {

namespace {

// The form posts this as the value of a field named exactly like the bit-set row. The apply page
// refuses any other value under that name. It needs the field because an unticked checkbox posts
// nothing, and this one field still makes the row's word get built.
constexpr const char* kBoxesMarker = "boxes";  // value of a bit-set row's hidden marker field

// Every row has its default: a setting that is not stored shows what applies.
std::string value_of(const config_page_entry& e) { return read_setting(e.name, e.def ? e.def : "", 512); }

// Settings read only when a process starts: the listener's socket and
// processors, the pages' socket, and where the logs go (the open log files
// stay until a restart or a reload reopens them).
bool needs_restart(std::string_view name) {
  // Names are compared without regard to case, so "port" counts as well. The answer only picks the
  // "at the next start" wording on the apply page; nothing here delays a write.
  for (const char* n : {"Port", "IPAddress", "ListenBacklog", "Affinity", "HTTPPort", "LogDir"})
    if (strcasecmp(std::string(name).c_str(), n) == 0) return true;
  return false;
}

// Base 0 accepts "0x1F", "017" and "31". Trailing text is ignored. Anything above 32 bits gives 0,
// for example "0x100000000", and so does "-1", which strtoull wraps to its largest value.
uint32_t parse_bits(const std::string& text) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

// Bits of a bit-set row that get a row: Affinity only the processors there are.
bool bit_mask_of(const config_page_entry& e, uint32_t* mask) {
  *mask = 0xFFFFFFFFu;
  // When either value reported by get_processor_info is below 2, the row gets no rows on any page.
  // Otherwise the reported processor word becomes the mask that the walks consume.
  if (strcasecmp(e.name, "Affinity") == 0) {
    uint32_t processors = 0, count = 0;
    get_processor_info(&processors, &count);
    if (processors < 2 || count < 2) return false;
    *mask = processors;
  }
  return true;
}

// A CFG_ZERO_IS_ALL row treats a stored 0 as every bit. Unset or unparsable text also parses to 0,
// so all of these read as 0xFFFFFFFF.
uint32_t stored_bits(const config_page_entry& e) {
  uint32_t v = parse_bits(value_of(e));
  if (v == 0 && (e.kind & CFG_ZERO_IS_ALL)) v = 0xFFFFFFFFu;
  return v;
}

// The bits of a bit-set row that have a box on the form (as the form walks them).
uint32_t box_bits(const config_page_entry& e) {
  // Walks the row's named bits in order, skipping read-only ones without consuming the mask. Each
  // remaining name takes the mask's low bit. For example, mask 0b101 and writable names A, B and C
  // give boxes for A and C. The walk stops when the mask runs out, so this must stay in step with
  // the form's walk.
  uint32_t mask = 0, boxes = 0;
  if (!bit_mask_of(e, &mask)) return 0;
  for (const auto& [bit_name, bit] : e.bits) {
    if (mask == 0) break;
    if (bit & e.readonly_bits) continue;
    bool shown = (mask & 1) != 0;
    mask >>= 1;
    if (shown) boxes |= bit;
  }
  return boxes;
}

// The markup lives in a per-thread buffer that the next call on the same thread overwrites. Each
// caller passes the pointer straight into one format_text.
const char* help_link(const std::string& name) {
  static thread_local std::string s;
  s = "<a href=\"#" + html_escape(name) + "\"><img border=\"0\" align=\"top\" src=\"help.gif\" alt=\"help\"></a>";
  return s.c_str();
}

// Checks one posted value of a row; "" when it passes, else the message.
std::string check_value(const config_page_entry& e, std::string& value) {
  // These escaped copies are only for the messages; the checks below use the raw value.
  const std::string v = html_escape(value);
  const std::string n = html_escape(e.name);
  // Read-only rows are never offered as inputs, so any value posted for one is refused.
  if (e.kind & CFG_READONLY) return format_text("%s for %s is read-only", v.c_str(), n.c_str());
  if (e.kind & CFG_UNSIGNED) {
    char* end = nullptr;
    errno = 0;
    unsigned long long x = std::strtoull(value.c_str(), &end, 0);
    // The whole text must parse in base 0 with no '-' anywhere, because strtoull would accept a
    // sign and wrap it. The result must also stay below UINT32_MAX. For example, "12x" and "-1"
    // are invalid, while "0x10" passes as 16.
    if (value.empty() || *end || errno || x >= UINT32_MAX || value.find('-') != std::string::npos)
      return format_text("Value: %s for %s is invalid", v.c_str(), n.c_str());
    // A maximum of 0 or less sets no upper bound. With minimum 1 and maximum 0, "0" is out of
    // range and "70000" passes.
    if (static_cast<int64_t>(x) < e.minimum || (e.maximum > 0 && static_cast<int64_t>(x) > e.maximum))
      return format_text("Value: %s for %s is out of range.<br>min=%ld max=%ld", v.c_str(), n.c_str(),
                         static_cast<long>(e.minimum), static_cast<long>(e.maximum));
  } else if (e.kind & CFG_SIGNED) {
    char* end = nullptr;
    errno = 0;
    long long x = std::strtoll(value.c_str(), &end, 0);
    // Both 32-bit extremes are refused along with anything beyond them. Here only a maximum of
    // exactly 0 means no upper bound.
    if (value.empty() || *end || errno || x >= INT32_MAX || x <= INT32_MIN)
      return format_text("Value: %s for %s is invalid", v.c_str(), n.c_str());
    if (x < e.minimum || (e.maximum != 0 && x > e.maximum))
      return format_text("Value: %s for %s is out of range.<br>min=%ld max=%ld", v.c_str(), n.c_str(),
                         static_cast<long>(e.minimum), static_cast<long>(e.maximum));
  } else if (e.kind & CFG_DIRECTORY) {
    // One trailing '\\' or '/' is dropped from the caller's string, so the written value loses it
    // too; for example, "/var/log/" becomes "/var/log". A lone "/" is kept. The path must then
    // name an existing directory when checked.
    if (!value.empty() && (value.back() == '\\' || (value.size() > 1 && value.back() == '/'))) value.pop_back();
    struct stat st {};
    if (value.empty() || ::stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return format_text("%s for %s does not exist", html_escape(value).c_str(), n.c_str());
  } else if (e.kind & CFG_TEXT) {
    // Lengths are in bytes, and a maximum below 1 sets no upper limit.
    if (static_cast<int64_t>(value.size()) < e.minimum)
      return format_text("%s for %s is invalid as it is too short a string value", v.c_str(), n.c_str());
    if (e.maximum >= 1 && static_cast<int64_t>(value.size()) > e.maximum)
      return format_text("%s for %s is invalid as it is too long", v.c_str(), n.c_str());
  } else if (e.kind & CFG_ADDRESS) {
    // An empty address passes without a check.
    if (value.empty()) return "";
    if (e.maximum >= 1 && static_cast<int64_t>(value.size()) > e.maximum)
      return format_text("%s for %s is invalid as it is too long", v.c_str(), n.c_str());
    const char* stop = nullptr;
    // A nonzero minimum is passed as parse_ip_and_mask's flag. On failure, if the parser set the
    // stop pointer, the text from that point is quoted in the message.
    if (parse_ip_and_mask(value.c_str(), e.minimum != 0, &stop) != 0) {
      if (stop)
        return format_text("%s for %s is not a valid IP/Network address - invalid character in \"%s\"", v.c_str(),
                           n.c_str(), html_escape(stop).c_str());
      return format_text("%s for %s is not a valid IP/Network address", v.c_str(), n.c_str());
    }
  }
  // Rows of no checked kind pass as posted. Bit-set rows never reach this function.
  return "";
}

// Brings the running values the pages read from state() in line with a value just stored. Names
// other than these three are left to the server's reload or a restart. Flags goes back through
// parse_bits, so the "0x..." text the apply page writes parses again. The copies are cut to the
// fixed buffer sizes.
void apply_running(const std::string& name, const std::string& value) {
  http_state& st = state();
  if (strcasecmp(name.c_str(), "Flags") == 0) {
    st.settings.Flags = parse_bits(value);
  } else if (strcasecmp(name.c_str(), "HTTPAdmin") == 0) {
    std::snprintf(st.settings.HTTPAdmin, sizeof st.settings.HTTPAdmin, "%s", value.c_str());
  } else if (strcasecmp(name.c_str(), "HTTPNetworkAccess") == 0) {
    std::snprintf(st.settings.HTTPNetworkAccess, sizeof st.settings.HTTPNetworkAccess, "%s", value.c_str());
    // Empty: every address may reach the pages.
    ip_acl_entry* list = nullptr;
    // Only a list that builds replaces the current one; if building fails, the previous list stays
    // in force.
    if (value.empty() || veks_create_ip_acl(",", value.c_str(), &list, nullptr) == 0) replace_access_list(list);
  }
}

}  // namespace

int uri_configuration(const uri_entry& row, http_request& r, char* out, size_t* length) {
  http_trace("uri_configuration()\n");
  // When authorise_if_all returns 0, the page returns 0 without building the table.
  if (authorise_if_all(r, out, length) == 0) return 0;
  // While HideSensitive is set in the running flags, sensitive rows show an image in place of
  // their value.
  bool hide = (state().settings.Flags & HideSensitive) != 0;
  std::string t = "<table>\r\n<tr><th>Parameter</th><th>Value</th></tr>\r\n";
  for (const auto& e : config_page_table()) {
    std::string value = value_of(e);
    if ((e.kind & CFG_SENSITIVE) && hide) {
      t += format_text("<tr><td>%s</td><td><img src=\"hidden_eye.gif\" alt=\"%s\"></td></tr>\r\n", e.name,
                       "(Hidden Field)");
    } else if (e.kind & CFG_BITS) {
      uint32_t mask;
      // An Affinity row on a host with fewer than two processors is skipped here, as on the form.
      if (!bit_mask_of(e, &mask)) continue;
      uint32_t bits = stored_bits(e);
      for (const auto& [name, bit] : e.bits) {
        if (mask == 0) break;
        bool shown = (mask & 1) != 0;
        mask >>= 1;
        if (!shown) continue;
        // Hidden bits are dropped when the row's own stored word has HideSensitive set, not the
        // running flags.
        if ((bit & e.hidden_bits) && (bits & HideSensitive)) continue;
        t += format_text(
            "<tr><td>%s</td><td>%s</td></tr>\r\n", name.c_str(),
            (bits & bit) ? "<img src=\"tick_sm.gif\" alt=\"on\">" : "<img src=\"cross_sm.gif\" alt=\"off\">");
      }
    } else {
      // An empty value prints a non-breaking space so the cell keeps its shape.
      t += format_text("<tr><td>%s</td><td>%s</td></tr>\r\n", e.name,
                       value.empty() ? "&nbsp;" : html_escape(value).c_str());
    }
  }
  t += "</table>\r\n";
  return template_page(row, r, out, length, {{"&vek_table;", t}});
}

int uri_config_change_f(const uri_entry& row, http_request& r, char* out, size_t* length) {
  // Each row is closed with "</tr>\r\n<tr>", which leaves one <tr> open at the end for the submit
  // button.
  std::string t = "<form action=\"config_change_s.cgi\" method=post>" + form_token_field(r) + "\r\n<table><tr>\r\n";
  for (const auto& e : config_page_table()) {
    std::string value = value_of(e);
    std::string name = e.name;
    // Read-only rows show their value as text with no input, so they never post.
    if (e.kind & CFG_READONLY) {
      t += format_text("<td>%s&nbsp;:</td><td>%s&nbsp;%s</td>", e.name, html_escape(value).c_str(), help_link(name));
    } else if (e.kind & CFG_BITS) {
      uint32_t mask;
      if (!bit_mask_of(e, &mask)) continue;
      uint32_t bits = stored_bits(e);
      // Tells the apply page that this row's boxes were on the form, so that
      // unticking every box clears them.
      t += format_text("<td colspan=\"2\"><input type=\"hidden\" name=\"%s\" value=\"%s\"></td></tr>\r\n<tr>", e.name,
                       kBoxesMarker);
      for (const auto& [bit_name, bit] : e.bits) {
        if (mask == 0) break;
        bool shown = (mask & 1) != 0;
        // A read-only bit shows its state as text and does not consume the mask, matching
        // box_bits. Because it has no box, the apply page keeps its stored value.
        if (bit & e.readonly_bits) {
          t += format_text("<td>%s&nbsp;:</td> <td>%s (read-only)&nbsp;%s</td></tr>", bit_name.c_str(),
                           (bits & bit) ? "set" : "clear", help_link(name));
          continue;
        }
        mask >>= 1;
        if (!shown) continue;
        // A ticked box posts its bit's name with "1", and an unticked box posts nothing. The
        // warning image appears only for warning bits that are currently set.
        t += format_text(
            "<td>%s&nbsp;:</td><td><input type=\"checkbox\" name=\"%s\" value=\"1\" "
            "%s>&nbsp;%s&nbsp;%s</td></tr>\r\n<tr>",
            bit_name.c_str(), bit_name.c_str(), (bits & bit) ? "checked" : "",
            ((bit & e.warning_bits) && (bits & bit)) ? "<img src=\"/ani_alert.gif\" alt=\"warning flash\">" : "",
            help_link(name));
      }
    } else {
      // Password rows never echo the stored value. Each text input is ten characters wider than
      // the value it shows.
      std::string shown = (e.kind & CFG_PASSWORD) ? "" : value;
      t += format_text("<td>%s&nbsp;:</td> <td><input type=\"%s\" name=\"%s\" value=\"%s\" size=\"%zu\">&nbsp;%s</td>",
                       e.name, (e.kind & CFG_PASSWORD) ? "password" : "text", e.name, html_escape(shown).c_str(),
                       shown.size() + 10, help_link(name));
    }
    t += "</tr>\r\n<tr>";
  }
  t += "<td><input type=\"image\" alt=\"Submit\" src=\"/btn_submit.gif\" "
       "border=\"0\"></td></tr>\r\n</table>\r\n</form>\r\n";
  return template_page(row, r, out, length, {{"&vek_table;", t}});
}

int uri_config_change_s(const uri_entry& row, http_request& r, char* out, size_t* length) {
  http_trace("uri_config_change_s()\n");
  // A change comes from the form; a link or an image cannot make one.
  if (r.method != METHOD_POST) {
    // Any method other than POST ends with 405 and returns -1.
    r.status = 405;
    return -1;
  }
  std::string templ;
  // The template is loaded before the body is read, so a missing template stops the page before
  // anything is checked or written.
  if (load_template(row.templ, templ, r) != 0) return -1;
  std::string body;
  if (read_posted_data(r, body) != 0) return -1;
  form_fields fields;
  if (split_form_fields(body, fields) != 0) return report_internal_error(2, "split_form_fields", 0, out, length);

  // Check everything first; bit-set rows start from their stored word with
  // every box bit cleared, so bits without a box keep their value. Only what
  // the administrator changed is written: a value posted as the form showed
  // it (a default among them) and a word that comes out as stored stay as
  // they are in the store, absent ones absent.
  std::vector<std::pair<std::string, std::string>> writes;
  // Holds one word per bit-set row that appears in the post, keyed by table entry. The map's order
  // decides where those writes fall: after all plain writes.
  std::map<const config_page_entry*, uint32_t> words;
  std::vector<std::string> was;  // the stored value of each write, in order
  for (auto& f : fields) {
    http_trace("Doing \"%s\" = \"%s\"\n", f.name.c_str(), f.value.c_str());
    // Boxes post a bit's name, so the lookup must also resolve bit names to their row. An unknown
    // name stops the whole post before anything is written.
    const config_page_entry* e = find_config_entry(f.name);
    if (!e)
      return format_error_page(format_text("Internal Error: Invalid Form Field name %s", html_escape(f.name).c_str()),
                               out, length);
    // A value of exactly "Not Found" is passed over with no check.
    if (f.value == "Not Found") continue;
    if (e->kind & CFG_BITS) {
      // The word is seeded the first time any field of the row appears. For example, stored 0b1111
      // with boxes on 0b0110 gives 0b1001, and each ticked box then ORs its bit back in.
      if (!words.count(e)) words[e] = stored_bits(*e) & ~box_bits(*e);
      if (f.name == e->name) {
        if (f.value != kBoxesMarker)
          return format_error_page(format_text("Value: %s for %s is invalid", html_escape(f.value).c_str(), e->name),
                                   out, length);
        continue;
      }
      // A box may post only "0" or "1"; anything else refuses the whole post.
      if (f.value != "0" && f.value != "1")
        return format_error_page(
            format_text("Value: %s for %s is invalid", html_escape(f.value).c_str(), html_escape(f.name).c_str()), out,
            length);
      if (f.value == "1") words[e] |= config_bit_value(f.name, *e);
      continue;
    }
    // A value posted back unchanged, a shown default included, is neither checked nor written.
    if (f.value == value_of(*e)) continue;
    // check_value may trim f.value, as for a directory, so the trimmed text is what gets written.
    std::string message = check_value(*e, f.value);
    if (!message.empty()) return format_error_page(message, out, length);
    was.push_back(value_of(*e));
    writes.push_back({e->name, f.value});
  }
  for (const auto& [e, word] : words)
    if (word != stored_bits(*e)) {
      was.push_back(format_text("0x%lx", static_cast<unsigned long>(stored_bits(*e))));
      writes.push_back({e->name, format_text("0x%lx", static_cast<unsigned long>(word))});
    }
  if (!writes.empty()) {
    std::string error;
    // Every write goes in one call. On failure the page reports error 3, and no running value
    // changes.
    if (write_settings(writes, &error) != 0) return report_internal_error(3, error.c_str(), 0, out, length);
    // Running state follows only after storage succeeds.
    for (const auto& [name, value] : writes) apply_running(name, value);
  }
  std::string text = "Configurable Parameters changed OK\r\n";
  if (writes.empty()) {
    text += "<p>Nothing changed: every value was as stored.\r\n";
  } else {
    bool restart = false;
    text += "<table><tr><th>Setting</th><th>Was</th><th>Now</th><th>Takes effect</th></tr>\r\n";
    for (size_t i = 0; i < writes.size(); ++i) {
      bool later = needs_restart(writes[i].first);
      restart = restart || later;
      // The flags are read after apply_running, so a post that turns HideSensitive on already
      // hides HTTPAdmin's old and new values in this table.
      bool hidden = (state().settings.Flags & HideSensitive) && strcasecmp(writes[i].first.c_str(), "HTTPAdmin") == 0;
      text += format_text("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                          html_escape(writes[i].first).c_str(),
                          hidden ? "(hidden)" : was[i].empty() ? "&nbsp;" : html_escape(was[i]).c_str(),
                          hidden ? "(hidden)" : html_escape(writes[i].second).c_str(),
                          later ? "<b>at the next start</b>" : "now");
    }
    text += "</table>\r\n";
    if (restart)
      text += "<p>Some changes wait for a restart: <code>systemctl restart kyvekserver</code> (the listener) or "
              "<code>kyvekhttpd</code> (these pages, for HTTPPort).\r\n";
    // The page says so when signal_config_changed returns false; the stored values stay written.
    if (!signal_config_changed()) text += "<p>The settings are stored; the server has not read them yet.\r\n";
  }
  // The template's last character is dropped before expansion, as on the data source page.
  if (!templ.empty()) templ.pop_back();
  *length = 0;
  expand_template(templ, {{"&vek_text;", text}}, r, out, length);
  return 0;
}

}  // namespace kyvek::http
