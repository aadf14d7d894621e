// Trace log writer. All state below is guarded by g_mu, except the mask,
// which is atomic so that callers can test it without the lock. Entries are
// assembled in memory and reach the file in one write(2) on an O_APPEND
// descriptor, so lines of concurrent threads (and processes) never mix.
#include "trace_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "ky_config.h"
#include "logfile/log_file.h"

// Has external linkage so that trace macros in other files can test it without taking g_mu. It is
// written by init_locked from the Logging setting, by set_trace_mask and by the test reset.
std::atomic<uint32_t> trace_mask{0};

namespace {

// A relative name, so the file lands in the process's current directory. It is used when no path
// was set, the name is missing or too long, or the joined path does not fit.
constexpr const char* kFallbackFile = "kyvek_fallback.log";
// Every buffer handed to read_setting must hold this many bytes.
constexpr int kSettingSize = 512;

std::mutex g_mu;
// Set by set_log_file or init_locked; if it is still empty when the file is opened, kFallbackFile
// is used.
char g_path[KY_LOG_PATH_MAX];  // guarded by g_mu; "" until set
// -1 while closed; open_locked opens the file lazily on the first entry after init or close.
int g_fd = -1;                 // guarded by g_mu
uint32_t g_options = 0;        // guarded by g_mu

// Default for the LogDir setting: TMPDIR when it is set and non-empty, else /tmp.
const char* temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

// snprintf truncates to the size of g_path and always terminates, so callers check the length
// first where truncation matters.
void set_path_locked(const char* p) { std::snprintf(g_path, sizeof g_path, "%s", p); }

// Returns true with g_fd open. On failure g_fd stays -1, so the next entry tries again. Because it
// returns early while open, a changed path takes effect only after close_locked.
bool open_locked() {
  if (g_fd >= 0) return true;
  if (g_path[0] == '\0') set_path_locked(kFallbackFile);
  int fd = ky_open_log_file(g_path, O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  struct stat st;
  // A log that is not a plain file of our own is not written to.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return false;
  }
  g_fd = fd;
  return true;
}

void close_locked() {
  if (g_fd >= 0) ::close(g_fd);
  g_fd = -1;
}

// write may take only part of the buffer, so the loop moves past what was written. EINTR is
// retried, and any other error abandons the rest of the entry.
void write_all_locked(const std::string& s) {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(g_fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the entry is dropped
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Every prefixed line starts with the kernel thread id from gettid, such as "1234: ". With
// KY_LOG_OPT_TIME it is followed by seconds and milliseconds.
void append_prefix(std::string& out) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lu: ", static_cast<unsigned long>(::syscall(SYS_gettid)));
  out += buf;
  if (g_options & KY_LOG_OPT_TIME) {
    // Seconds since the epoch with their milliseconds: the steps of one
    // connect are milliseconds apart.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds become milliseconds: a tv_nsec of 5000000 gives 5, printed as "005" by %03ld.
    std::snprintf(buf, sizeof buf, "(%lu.%03ld) ", static_cast<unsigned long>(now.tv_sec), now.tv_nsec / 1000000L);
    out += buf;
  }
}

// Writes one entry; opens the file first when needed.
void entry_locked(bool prefix, const std::string& text) {
  // When the file cannot be opened, the entry is dropped without notice.
  if (!open_locked()) return;
  std::string out;
  if (prefix) append_prefix(out);
  out += text;
  write_all_locked(out);
}

// Formats from a copy of args, so the caller's va_list is not consumed. A format already
// KY_LOG_LINE_MAX long is refused. Output that does not fit keeps its first KY_LOG_LINE_MAX - 1
// characters plus a truncation note, and a formatting error yields an empty entry.
std::string format_entry(const char* format, va_list args) {
  if (std::strlen(format) >= KY_LOG_LINE_MAX) return "String too long to log\n";
  char buf[KY_LOG_LINE_MAX];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(buf, sizeof buf, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (n >= KY_LOG_LINE_MAX) return std::string(buf, KY_LOG_LINE_MAX - 1) + "** Logging/Tracing buffer truncated **\n";
  return std::string(buf, static_cast<std::size_t>(n));
}

// out is given the default first, so it still holds the default when the registry cannot be opened
// or the source cannot be selected.
void read_setting(const char* source, const char* key, const char* def, char* out) {
  std::snprintf(out, kSettingSize, "%s", def);
  ConfigHandle* h = open_registry();
  if (h == nullptr) return;
  if (set_config(h, source) == 0) get_profile_string(h, 0, "Settings", key, def, out, kSettingSize);
  close_registry(h);
}

// Does nothing once the file is open. The path comes from an earlier set_log_file, else from the
// LogDir setting joined with name, else from kFallbackFile. The Logging setting then becomes the
// trace mask.
void init_locked(const char* name, const char* source, uint32_t options) {
  if (g_fd >= 0) return;
  g_options = options;
  std::string too_long;
  // A path that is already set takes priority over name. With no path set, a missing or overlong
  // name falls back to kFallbackFile.
  if (g_path[0] == '\0' && (name == nullptr || std::strlen(name) > KY_LOG_PATH_MAX)) {
    set_path_locked(kFallbackFile);
  } else {
    // Without a source neither the directory nor the mask can be read, so both stay as they are.
    if (source == nullptr) return;
    if (g_path[0] == '\0') {
      char dir[kSettingSize];
      read_setting(source, "LogDir", temp_dir(), dir);
      std::string joined = dir;
      // A separator is added only when LogDir lacks a trailing slash, so "/tmp" and "/tmp/" both
      // become "/tmp/" followed by name.
      if (joined.empty() || joined.back() != '/') joined += '/';
      joined += name;
      // The + 1 counts the terminator that g_path must also hold.
      if (joined.size() + 1 > sizeof g_path) {
        set_path_locked(kFallbackFile);
        too_long = "Log path too long, using " + std::string(kFallbackFile) + "\n";
      } else {
        set_path_locked(joined.c_str());
      }
    }
  }
  // Written only after the path is settled, so the note lands in the fallback file itself.
  if (!too_long.empty()) entry_locked(true, too_long);
  if (source == nullptr) return;

  char setting[kSettingSize];
  // Base 0 lets the setting be decimal, 0x-prefixed hex or 0-prefixed octal: "0x3" and "3" both
  // give mask 3.
  read_setting(source, "Logging", "0", setting);
  errno = 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(setting, &end, 0);
  // ERANGE covers values beyond unsigned long; the explicit compare catches values that fit a
  // 64-bit unsigned long but not 32 bits.
  bool out_of_range = errno == ERANGE || value > 0xFFFFFFFFul;
  // The *end test must come first, because strchr also matches the terminating NUL. A trailing
  // space, tab or line break after the number is accepted.
  if (*end != '\0' && std::strchr(" \t\n\r", *end) == nullptr) {
    entry_locked(true,
                 "Invalid value for logging (unconverted chrs \"" + std::string(setting) + "\")in registry/ini file\n");
    close_locked();
  } else if (out_of_range) {
    entry_locked(true, "Invalid value " + std::string(setting) + " for Logging (out of range)in registry/ini file\n");
    close_locked();
  }
  // An out-of-range setting turns on every bit: "0x1FFFFFFFF" gives 0xFFFFFFFF.
  uint32_t mask = out_of_range ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
  trace_mask.store(mask);
  // A non-zero mask is announced in hex with the local time, which opens the file if needed.
  if (mask != 0) {
    std::time_t now = std::time(nullptr);
    char when[64] = "";
    ctime_r(&now, when);
    char line[160];
    std::snprintf(line, sizeof line, "Logging Started with %lx at %s\n", static_cast<unsigned long>(mask), when);
    entry_locked(true, line);
  }
}

// Runs when the library is unloaded or the process exits, so the descriptor is closed then.
__attribute__((destructor)) void close_at_unload() {
  std::lock_guard<std::mutex> lock(g_mu);
  close_locked();
}

}  // namespace

extern "C" {

// Exceptions from building strings are swallowed so that none cross the C interface; logging then
// stays as far as it got.
void init_logging(const char* name, const char* source, uint32_t options) {
  std::lock_guard<std::mutex> lock(g_mu);
  try {
    init_locked(name, source, options);
  } catch (...) {
  }
}

// Returns 0 in every case, ignoring a null or overlong path. A file that is already open keeps
// being used until close_log, since open_locked reads g_path only while closed.
int set_log_file(const char* path) {
  if (path == nullptr || std::strlen(path) + 1 > KY_LOG_PATH_MAX) return 0;
  std::lock_guard<std::mutex> lock(g_mu);
  set_path_locked(path);
  return 0;
}

void close_log(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  close_locked();
}

// The entry is formatted before the lock is taken, so only the open and the write are serialized.
// A non-zero prefix adds the thread id prefix.
void log_vwrite(int prefix, const char* format, va_list args) {
  if (format == nullptr) return;
  try {
    std::string text = format_entry(format, args);
    std::lock_guard<std::mutex> lock(g_mu);
    entry_locked(prefix != 0, text);
  } catch (...) {
  }
}

void log_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vwrite(0, format, args);
  va_end(args);
}

void log_printf_tid(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vwrite(1, format, args);
  va_end(args);
}

// KY_LOG_TEXT_NTS takes the length from strlen. Otherwise exactly length bytes are copied, so text
// need not be terminated. Any other negative length drops the entry.
void log_text(long length, const char* text, uint32_t flags) {
  if (text == nullptr) return;
  if (length == KY_LOG_TEXT_NTS) length = static_cast<long>(std::strlen(text));
  if (length < 0) return;
  try {
    std::string s(text, static_cast<std::size_t>(length));
    if (!(flags & KY_LOG_TEXT_NO_NEWLINE)) s += '\n';
    std::lock_guard<std::mutex> lock(g_mu);
    entry_locked(!(flags & KY_LOG_TEXT_NO_PREFIX), s);
  } catch (...) {
  }
}

void logging_noop(void) {}

// Reads and writes the mask without the lock; neither opens nor closes the file.
uint32_t get_trace_mask(void) { return trace_mask.load(); }
void set_trace_mask(uint32_t mask) { trace_mask.store(mask); }

}  // extern "C"

// Clears the path as well, so the next init_logging rebuilds it from its settings.
void trace_log_reset_for_tests() {
  std::lock_guard<std::mutex> lock(g_mu);
  close_locked();
  g_path[0] = '\0';
  g_options = 0;
  trace_mask.store(0);
}

namespace {

// Takes the key by copy, upper-cases it, strips trailing spaces and tests its ending. "pwd ",
// "OldPassword" and "X_AUTH" all count as secret; "UID" does not.
bool secret_key(std::string key) {
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (!key.empty() && key.back() == ' ') key.pop_back();
  auto ends = [&](const char* s) {
    std::size_t n = std::strlen(s);
    return key.size() >= n && key.compare(key.size() - n, n, s) == 0;
  };
  return ends("PWD") || ends("AUTH") || ends("PASSWORD");
}

}  // namespace

std::string trace_safe_connection_string(std::string_view text) {
  // A text starting with "xx" is replaced whole instead of being parsed.
  if (text.size() >= 2 && text.substr(0, 2) == "xx") return "xx<scrambled>";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t eq = text.find('=', i);
    std::size_t semi = text.find(';', i);
    // A piece with no '=' before its ';' or before the end is copied unchanged, including that
    // ';'.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      std::size_t end = semi == std::string_view::npos ? text.size() : semi + 1;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    std::string_view key = text.substr(i, eq - i);
    std::size_t v = eq + 1;
    std::size_t end = v;
    // Braces let a value contain ';'. The scan runs to the closing '}', skipping each '}}' pair,
    // and the value then extends to the next ';' after it.
    if (v < text.size() && text[v] == '{') {  // braced value: '}}' is a literal '}'
      end = v + 1;
      while (end < text.size()) {
        if (text[end] == '}') {
          if (end + 1 < text.size() && text[end + 1] == '}') {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
    }
    // An unclosed brace leaves end at the end of the text, so the rest of the text becomes one
    // value.
    std::size_t stop = text.find(';', end);
    if (stop == std::string_view::npos) stop = text.size();
    out.append(key);
    out += '=';
    // A secret value becomes five asterisks whatever its length. Example:
    // "UID=a;PWD={x;y}};z};DSN=d" gives "UID=a;PWD=*****;DSN=d".
    out.append(secret_key(std::string(key)) ? std::string_view("*****") : text.substr(v, stop - v));
    if (stop < text.size()) out += ';';
    // When no ';' followed, this steps past the end and the loop stops; a trailing ';' has already
    // been kept by the line before.
    i = stop + 1;
  }
  return out;
}
