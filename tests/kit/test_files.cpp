/*
 * Gives the client tests a private temporary directory that is removed with its contents on
 * destruction, whole-file and per-line reading and writing, and stripping of a trace line's
 * prefix. It also builds de_DE.UTF-8 with localedef for decimal-comma cases and points the trace
 * log at a fresh file. Both locale helpers set LOCPATH to the TempDir, so that directory must
 * outlive the locale's use.
 */
#include "test_files.h"

#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "trace_log.h"

namespace kytest {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kyvek-client-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of tmpl in place, so tmpl then names the created directory; on
  // failure path_ stays empty and the destructor removes nothing.
  path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string without_prefix(const std::string& line) {
  auto p = line.find(": ");
  // Only the first ": " counts, so "12: a: b" gives "a: b"; a line without one comes back whole.
  return p == std::string::npos ? line : line.substr(p + 2);
}

bool switch_to_decimal_comma_locale(const TempDir& dir) {
  std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  bool ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  char buf[8];
  // In a decimal-comma locale 1.5 prints as "1,5", so buf[1] is ',' only when the numeric category
  // really switched.
  std::snprintf(buf, sizeof buf, "%.1f", 1.5);
  return ok && buf[1] == ',';
}

DecimalCommaLocale::DecimalCommaLocale() {
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir_.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return;
  const char* lang = std::getenv("LANG");
  lang_ = lang ? lang : "";
  ::setenv("LOCPATH", dir_.path().c_str(), 1);
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_NUMERIC");
  // setlocale with "" reads the environment, which is why LC_ALL and LC_NUMERIC were unset first:
  // only LANG then decides.
  ok_ = std::setlocale(LC_ALL, "") != nullptr && std::localeconv()->decimal_point[0] == ',';
}

DecimalCommaLocale::~DecimalCommaLocale() {
  std::setlocale(LC_ALL, "C");
  // An empty lang_ covers both an unset and an empty LANG; either way LANG ends unset.
  if (lang_.empty())
    ::unsetenv("LANG");
  else
    ::setenv("LANG", lang_.c_str(), 1);
  ::unsetenv("LOCPATH");
}

std::string fresh_trace_log(const TempDir& dir) {
  trace_log_reset_for_tests();
  std::string path = dir.file("trace.log");
  // Removing any earlier file means the test reads only the lines it writes itself.
  std::filesystem::remove(path);
  set_log_file(path.c_str());
  return path;
}

}  // namespace kytest
