// Files of a data source and their readability (see dsn_files.h).
#include "dsn_files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

namespace kyvek::server {
namespace {

using Section = std::map<std::string, std::string>;

// Carriage returns are trimmed too, so files with CRLF line endings read the same. An all-blank
// line gives "".
std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Section names match case-insensitively through strcasecmp.
bool same_name(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// This separates a missing file from one that exists but could not be opened.
enum class Opened { kYes, kNoFile, kRefused };

// The keys of [name] in an ini file (keys in upper case); empty when the file
// has no such section. *opened says whether the file could be read.
std::optional<Section> ini_section(const std::string& path, const std::string& name, Opened* opened) {
  std::ifstream in(path);
  if (!in) {
    *opened = errno == ENOENT ? Opened::kNoFile : Opened::kRefused;
    return std::nullopt;
  }
  *opened = Opened::kYes;
  std::optional<Section> found;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t end = line.find(']');
      // A header without ']' leaves inside false. A repeated matching section reuses the same map,
      // and emplace keeps the first value. Example: [a] K=1 followed later by [A] K=2 leaves K as
      // 1.
      inside = end != std::string::npos && same_name(line.substr(1, end - 1), name);
      if (inside && !found) found = Section{};
      continue;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    std::string key = trimmed(line.substr(0, eq));
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // found is always set here, because inside can only be true once the matching header created
    // the section.
    found->emplace(key, trimmed(line.substr(eq + 1)));
  }
  // The result is nullopt when the file was read but has no matching section.
  return found;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // An empty variable is treated like an unset one.
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

std::string home_dir() {
  // HOME is tried first, then the password entry for the real uid. The result is "" when neither
  // gives a directory.
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  struct passwd pw {};
  struct passwd* got = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &got) == 0 && got != nullptr) return got->pw_dir;
  return "";
}

std::string system_dir() { return env_or("ODBCSYSINI", "/etc"); }

void add(std::vector<std::string>* files, const std::string& path) {
  // Empty paths and duplicates are skipped, and the first-seen order is kept.
  if (!path.empty() && std::find(files->begin(), files->end(), path) == files->end()) files->push_back(path);
}

bool in_groups(gid_t gid, const std::vector<gid_t>& groups) {
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Whether the account has the permission (4 read, 1 search) on what st describes.
bool permitted(const struct stat& st, uid_t uid, const std::vector<gid_t>& groups, unsigned want) {
  // uid 0 is always permitted. Otherwise exactly one class applies: owner, then group, then other.
  // Example: want 4 tests 0400 for the owner, 040 for the group and 04 for others.
  if (uid == 0) return true;
  if (st.st_uid == uid) return (st.st_mode & (want << 6)) != 0;
  if (in_groups(st.st_gid, groups)) return (st.st_mode & (want << 3)) != 0;
  return (st.st_mode & want) != 0;
}

}  // namespace

std::vector<std::string> data_source_files(const std::string& dsn) {
  std::vector<std::string> files;
  const std::string user_ini = env_or("ODBCINI", home_dir() + "/.odbc.ini");
  const std::string system_ini = system_dir() + "/odbc.ini";
  std::optional<Section> section;
  for (const std::string& ini : {user_ini, system_ini}) {
    Opened opened = Opened::kNoFile;
    section = ini_section(ini, dsn, &opened);
    // A refused file is listed and the search goes on. A file that holds the section is listed and
    // ends it.
    if (opened == Opened::kRefused || section) add(&files, ini);
    if (section) break;
  }
  if (!section) return files;
  for (const auto& [key, value] : *section) {
    if (key == "DRIVER" && !value.empty() && value[0] != '/') {
      std::string inst = env_or("ODBCINSTINI", "odbcinst.ini");
      // env_or never returns an empty string, so inst[0] is always valid. A relative name is
      // resolved under the system directory.
      if (inst[0] != '/') inst = system_dir() + "/" + inst;
      Opened opened = Opened::kNoFile;
      const std::optional<Section> driver = ini_section(inst, value, &opened);
      // odbcinst.ini is listed when it was read or when opening it was refused.
      if (opened != Opened::kNoFile) add(&files, inst);
      if (driver && driver->count("DRIVER") != 0) add(&files, driver->at("DRIVER"));
    } else if (!value.empty() && value[0] == '/') {
      add(&files, value);
    }
  }
  return files;
}

std::vector<UnreadableFile> unreadable_now(const std::vector<std::string>& files) {
  std::vector<UnreadableFile> out;
  for (const std::string& f : files) {
    // O_NONBLOCK keeps the open of a FIFO from waiting. Only EACCES and EPERM are reported, so
    // missing files are ignored.
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno == EACCES || errno == EPERM) {
      out.push_back({f, std::strerror(errno)});
    }
  }
  return out;
}

std::vector<UnreadableFile> unreadable_by(const std::vector<std::string>& files, uid_t uid,
                                          const std::vector<gid_t>& groups) {
  std::vector<UnreadableFile> out;
  for (const std::string& f : files) {
    char real[PATH_MAX];
    // Paths that cannot be resolved, missing files among them, are left out.
    if (::realpath(f.c_str(), real) == nullptr) continue;
    const std::string path = real;
    struct stat st {};
    // Every directory above the file must let the account through.
    bool blocked = false;
    // Each prefix from the first component is checked, but not "/" itself. Example: /var/lib/x.db
    // checks /var, then /var/lib. A directory that cannot be stat'ed does not block.
    for (size_t slash = path.find('/', 1); slash != std::string::npos && !blocked; slash = path.find('/', slash + 1)) {
      const std::string dir = path.substr(0, slash);
      if (::stat(dir.c_str(), &st) == 0 && !permitted(st, uid, groups, 1)) {
        out.push_back({f, "no search permission on " + dir});
        blocked = true;
      }
    }
    if (!blocked && ::stat(path.c_str(), &st) == 0 && !permitted(st, uid, groups, 4))
      out.push_back({f, std::strerror(EACCES)});
  }
  return out;
}

bool account_groups(const char* name, uid_t* uid, std::vector<gid_t>* groups) {
  struct passwd pw {};
  struct passwd* got = nullptr;
  char buf[4096];
  if (getpwnam_r(name, &pw, buf, sizeof buf, &got) != 0 || got == nullptr) return false;
  int n = 64;
  groups->assign(static_cast<size_t>(n), 0);
  // Starts with 64 slots. On overflow getgrouplist writes the needed size into n, and one retry is
  // made. A second failure leaves the list empty.
  if (getgrouplist(name, pw.pw_gid, groups->data(), &n) < 0) {
    groups->assign(static_cast<size_t>(n), 0);
    if (getgrouplist(name, pw.pw_gid, groups->data(), &n) < 0) n = 0;
  }
  groups->resize(static_cast<size_t>(n));
  // The primary group is added when the list lacks it.
  if (!in_groups(pw.pw_gid, *groups)) groups->push_back(pw.pw_gid);
  *uid = pw.pw_uid;
  return true;
}

std::string effective_account_name() {
  struct passwd pw {};
  struct passwd* got = nullptr;
  char buf[4096];
  const uid_t uid = ::geteuid();
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &got) == 0 && got != nullptr) return got->pw_name;
  // An effective uid with no password entry is named by its number.
  return "uid " + std::to_string(uid);
}

}  // namespace kyvek::server
