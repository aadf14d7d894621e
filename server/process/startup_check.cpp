// Start-up checks of the registry file and the settings that decide where the
// server listens and whom it admits.
#include "startup_check.h"

#include <arpa/inet.h>
#include <sql.h>
#include <sqlext.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "identity.h"
#include "access_list.h"
#include "connect_policy.h"
#include "dsn_files.h"
#include "events.h"
#include "registry/registry.h"
#include "settings.h"
#include "text_parsers.h"

namespace {

// One finding: standard error, and the event log under the server's source.
void report(uint16_t type, const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  eventlog_source* source = eventlog_register(SERVER_EVENT_SOURCE_NAME);
  if (source == nullptr) return;
  eventlog_report(source, type, type == EVENTLOG_ERROR ? EV_ERROR_TEXT : EV_WARNING_TEXT, text.c_str());
  eventlog_deregister(source);
}

void inform(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// Whether the registry file can be used; reports what start-up found.
bool check_registry_file() {
  namespace reg = kyvek::registry;
  const std::string path = reg::store_path();
  bool missing = false;
  std::vector<int> bad;
  if (reg::Status st = reg::inspect_store(path, &missing, &bad); !st.ok()) {
    report(EVENTLOG_ERROR, "Registry file " + path + " cannot be read: " + std::strerror(st.code));
    return false;
  }
  if (missing) {
    report(EVENTLOG_WARNING, "Registry file " + path + " is missing; default settings apply");
    return true;
  }
  inform("Using registry file " + path);
  for (int line : bad)
    report(EVENTLOG_WARNING, "Registry file " + path + " line " + std::to_string(line) + " cannot be read; ignored");
  const std::string key = std::string(KY_CONFIGURATION_KEY) + "\\System\\" + KYVEK_SETTINGS_SECTION;
  reg::Key opened;
  if (!reg::Key::open(key, reg::Access::kRead, &opened).ok())
    report(EVENTLOG_WARNING,
           "Registry file " + path + " has no key [HKEY_LOCAL_MACHINE\\" + key + "]; default settings apply");
  return true;
}

// An item of the list syntax: a full dotted address, address/mask with a full
// dotted mask, or a name. Text with '/' or ',' that is not an address/mask,
// and digits and dots that are not a full address, are typing errors.
bool valid_item(const char* item) {
  if (parse_ip_and_mask(item, 1, nullptr) == 0) return true;
  // IPv6: an address, or one with a prefix length 0-128. Any other text with a
  // ':' is a mistyped one, never a name.
  if (std::strchr(item, ':') != nullptr) {
    ip_acl_entry* parsed = nullptr;
    const bool address = veks_create_ip_acl(" ", item, &parsed, nullptr) == 0 && parsed && !parsed->name;
    free_ip_acl(&parsed);
    return address;
  }
  if (std::strpbrk(item, "/,;") != nullptr) return false;
  return std::strspn(item, "0123456789.") != std::strlen(item);
}

// Each data source whose files (odbc.ini, driver, database) the account
// cannot read: a client acting as it would be told the data source is not
// there.
void check_data_sources_readable_by(const char* account) {
  uid_t uid = 0;
  std::vector<gid_t> groups;
  if (!kyvek::server::account_groups(account, &uid, &groups)) return;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  std::vector<std::string> names;
  SQLCHAR dsn[SQL_MAX_DSN_LENGTH * 4 + 1];
  SQLSMALLINT dsn_len = 0, description_len = 0;
  SQLCHAR description[2];
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
       SQL_SUCCEEDED(SQLDataSources(env, direction, dsn, sizeof dsn, &dsn_len, description, sizeof description,
                                    &description_len));
       direction = SQL_FETCH_NEXT)
    names.emplace_back(reinterpret_cast<char*>(dsn));
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  for (const std::string& name : names) {
    for (const auto& f : kyvek::server::unreadable_by(kyvek::server::data_source_files(name), uid, groups))
      report(EVENTLOG_WARNING, "Data source '" + name + "': AnonymousUser '" + account + "' cannot read " + f.path +
                                   " (" + f.why + "); clients without a logon cannot connect to it");
  }
}

}  // namespace

extern "C" int port_in_range(uint32_t port) { return port >= 1 && port <= 65535 ? 0 : -1; }

extern "C" int check_access_list(const char* list_name, const char* text, int* items) {
  std::string copy = text ? text : "";
  int all = 0, valid = 0;
  char* save = nullptr;
  for (char* item = strtok_r(copy.data(), " ", &save); item != nullptr; item = strtok_r(nullptr, " ", &save)) {
    ++all;
    if (valid_item(item)) {
      ++valid;
    } else {
      report(EVENTLOG_WARNING,
             std::string(list_name) + " item \"" + item + "\" is not an address, address/mask or name; ignored");
    }
  }
  if (items) *items = all;
  return valid;
}

extern "C" int check_startup_settings(const server_settings_t* s, int check_port) {
  bool ok = check_registry_file();
  uint32_t port = s->Port64 ? s->Port64 : s->Port;
  if (check_port && port_in_range(port) != 0) {
    report(EVENTLOG_ERROR, "Port " + std::to_string(port) + " is out of range (1-65535)");
    ok = false;
  }
  sockaddr_storage parsed{};
  if (s->IPAddress[0] && parse_bind_address(s->IPAddress, &parsed) == 0) {
    report(EVENTLOG_ERROR, std::string("IPAddress \"") + s->IPAddress + "\" is not an IPv4 or IPv6 address");
    ok = false;
  }
  const struct {
    const char* name;
    const char* text;
  } lists[] = {{"AllowList", s->AllowList}, {"DenyList", s->DenyList}};
  for (const auto& l : lists) {
    int items = 0;
    if (check_access_list(l.name, l.text, &items) == 0 && items > 0) {
      report(EVENTLOG_ERROR, std::string(l.name) + " has no valid item; the server does not start");
      ok = false;
    }
  }
  // Keywords that name files, libraries or Driver Manager settings never
  // reach a target driver: a TargetKeywords that lists one is a mistake.
  char target_keywords[4096] = "";
  if (read_setting_text(target_keywords, sizeof target_keywords, "TargetKeywords") != 0) {
    report(EVENTLOG_ERROR, "TargetKeywords is too long; the server does not start");
    ok = false;
  }
  for (const std::string& k : kyvek::server::never_passed_target_keywords(target_keywords)) {
    report(EVENTLOG_ERROR, "TargetKeywords lists " + k +
                               ", which names a file, a library or a Driver Manager setting and is never passed "
                               "on to a target driver; the server does not start");
    ok = false;
  }
  // Without logons a root server's workers act as the anonymous account.
  if (ok && (s->Flags & Authentication_Disabled) && ::geteuid() == 0) {
    char anonymous[128] = "";
    if (read_setting_text(anonymous, sizeof anonymous, "AnonymousUser") != 0 || anonymous[0] == '\0')
      std::snprintf(anonymous, sizeof anonymous, "nobody");
    if (::getpwnam(anonymous) == nullptr)
      report(EVENTLOG_WARNING, std::string("Logons are disabled (Authentication_Disabled) and AnonymousUser '") +
                                   anonymous + "' is no account on this machine: every client is refused");
    else {
      report(EVENTLOG_WARNING, std::string("Logons are disabled (Authentication_Disabled): every client acts as '") +
                                   anonymous + "' (AnonymousUser) on this machine");
      check_data_sources_readable_by(anonymous);
    }
  }
  return ok ? 0 : -1;
}
