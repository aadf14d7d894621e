// IP access lists: parsing settings text into entries and matching clients.
#include "access_list.h"

#include <arpa/inet.h>

#include <cstdio>
#include <string>
#include <cstdlib>
#include <cstring>

#include "settings.h"
#include "text_parsers.h"
#include "trace_log.h"

namespace {

// The prefix of every error message built here.
constexpr const char* kCreateName = "veks_create_ip_acl";
// Per thread, so the pointer handed back through error_text stays valid until the next call on the
// same thread.
thread_local char acl_error[512];

// Splits on the first three dots and reads each part with atol. Missing parts are 0, and atol
// stops at a non-digit, e.g. "10.1" gives 10, 1, 0, 0. Text longer than 63 bytes is cut.
void split_octets(const char* text, size_t length, uint32_t octets[4]) {
  char copy[64];
  if (length >= sizeof copy) length = sizeof copy - 1;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  char* cursor = copy;
  for (int i = 0; i < 4; ++i) {
    if (cursor == nullptr) {
      octets[i] = 0;
      continue;
    }
    char* dot = std::strchr(cursor, '.');
    if (dot != nullptr && i < 3) *dot = '\0';
    octets[i] = static_cast<uint32_t>(std::atol(cursor));
    cursor = (dot != nullptr && i < 3) ? dot + 1 : nullptr;
  }
}

// Addresses of both families in one form: the 16 bytes of an IPv6 address as
// four words, an IPv4 address as the IPv4-mapped IPv6 address that carries it
// (::ffff:a.b.c.d), so that a client is one address however it came in.

void from_bytes(const unsigned char bytes[16], uint32_t out[4]) {
  // Each word is four bytes in network order, the first byte highest.
  for (int i = 0; i < 4; ++i)
    out[i] = (uint32_t{bytes[4 * i]} << 24) | (uint32_t{bytes[4 * i + 1]} << 16) | (uint32_t{bytes[4 * i + 2]} << 8) |
             uint32_t{bytes[4 * i + 3]};
}

void from_octets(const uint32_t octets[4], uint32_t out[4]) {
  out[0] = 0;
  out[1] = 0;
  out[2] = 0xFFFFu;
  out[3] = ((octets[0] & 0xFF) << 24) | ((octets[1] & 0xFF) << 16) | ((octets[2] & 0xFF) << 8) | (octets[3] & 0xFF);
}

// The mask of a prefix of bits (0-128) of the 16-byte form.
void prefix_mask(int bits, uint32_t out[4]) {
  for (int i = 0; i < 4; ++i) {
    const int left = bits - 32 * i;
    // Example: 100 bits leaves 100, 68 and 36 for the first three words (all ones) and 4 for the
    // last, giving 0xF0000000. The left <= 0 case avoids a 32-bit shift, which C++ leaves
    // undefined.
    out[i] = left >= 32 ? 0xFFFFFFFFu : left <= 0 ? 0u : ~0u << (32 - left);
  }
}

// An IPv6 address, without or with a prefix length 0-128.
bool ipv6_entry(const char* token, ip_acl_entry* entry) {
  std::string address = token;
  int bits = 128;
  if (size_t slash = address.find('/'); slash != std::string::npos) {
    const std::string length = address.substr(slash + 1);
    // One to three digits only, so signs, spaces and longer numbers are refused before atoi.
    if (length.empty() || length.size() > 3 || length.find_first_not_of("0123456789") != std::string::npos)
      return false;
    bits = std::atoi(length.c_str());
    if (bits > 128) return false;
    address.resize(slash);
  }
  unsigned char bytes[16];
  // A colon is required, so dotted IPv4 text never parses here.
  if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), bytes) != 1) return false;
  from_bytes(bytes, entry->address);
  prefix_mask(bits, entry->mask);
  return true;
}

// A client's address text in the 16-byte form. Text that is no address
// (a user name matched against names) reads as 0.0.0.0, as it always has.
void client_words(const char* text, uint32_t out[4]) {
  unsigned char bytes[16];
  if (std::strchr(text, ':') != nullptr && ::inet_pton(AF_INET6, text, bytes) == 1) {
    from_bytes(bytes, out);
    return;
  }
  uint32_t octets[4];
  split_octets(text, std::strlen(text), octets);
  from_octets(octets, out);
}

// Compares only the bits the entry's mask keeps, word by word.
bool masked_equal(const uint32_t client[4], const ip_acl_entry* entry) {
  for (int i = 0; i < 4; ++i)
    if ((client[i] & entry->mask[i]) != (entry->address[i] & entry->mask[i])) return false;
  return true;
}

// Frees each entry's name as well; address entries have a null name from calloc.
void free_entries(ip_acl_entry* entry) {
  while (entry != nullptr) {
    ip_acl_entry* next = entry->next;
    std::free(entry->name);
    std::free(entry);
    entry = next;
  }
}

// "10.0.0.0/8": the address and the mask of the prefix length.
bool cidr_entry(const char* token, ip_acl_entry* entry) {
  const char* slash = std::strchr(token, '/');
  if (slash == nullptr || parse_prefix_length(slash + 1) < 0) return false;
  std::string address(token, size_t(slash - token));
  if (check_ip_address(address.c_str(), 1, nullptr) != 0) return false;
  unsigned char bytes[4] = {};
  int bits = ::inet_net_pton(AF_INET, token, bytes, sizeof bytes);
  if (bits < 0) return false;
  const uint32_t octets[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
  from_octets(octets, entry->address);
  prefix_mask(96 + bits, entry->mask);
  return true;
}

// True for a bare dotted address, or an address followed by a slash and a dotted mask; slash then
// points at that slash.
bool is_address_token(const char* token, const char** slash) {
  const char* stop = nullptr;
  *slash = nullptr;
  if (check_ip_address(token, 1, &stop) == 0) return true;
  if (stop != nullptr && *stop == '/') {
    const char* mask_stop = nullptr;
    if (check_ip_address(stop + 1, 1, &mask_stop) == 0) {
      *slash = stop;
      return true;
    }
  }
  return false;
}

// Builds the entries of text into *out; 0, or -1 with acl_error set.
int build_entries(const char* separators, const char* text, ip_acl_entry** out) {
  *out = nullptr;
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) {
    std::snprintf(acl_error, sizeof acl_error, "%s: Failed to allocate %d bytes for ACL copy", kCreateName,
                  static_cast<int>(length));
    return -1;
  }
  std::memcpy(copy, text, length + 1);
  ip_acl_entry* head = nullptr;
  ip_acl_entry** tail = &head;
  char* save = nullptr;
  const char* seps = separators ? separators : " ";
  // strtok_r skips runs of separators, so empty or all-separator text builds an empty list and
  // returns 0. Each token is tried as CIDR, then IPv6, then dotted address or mask, and otherwise
  // kept as a name.
  for (char* token = strtok_r(copy, seps, &save); token != nullptr; token = strtok_r(nullptr, seps, &save)) {
    auto* entry = static_cast<ip_acl_entry*>(std::calloc(1, sizeof(ip_acl_entry)));
    if (entry == nullptr) {
      std::snprintf(acl_error, sizeof acl_error, "%s: Failed to allocate %d bytes for ACL LL item", kCreateName,
                    static_cast<int>(sizeof(ip_acl_entry)));
      free_entries(head);
      std::free(copy);
      return -1;
    }
    const char* slash = nullptr;
    if (cidr_entry(token, entry) || ipv6_entry(token, entry)) {
      // address and mask set
    } else if (is_address_token(token, &slash)) {
      uint32_t octets[4];
      if (slash != nullptr) {
        // A dotted mask covers the IPv4 part; the mapped prefix must match whole.
        split_octets(slash + 1, std::strlen(slash + 1), octets);
        from_octets(octets, entry->mask);
        // Words 0 to 2 must match whole, so only mapped IPv4 clients can match.
        entry->mask[0] = entry->mask[1] = entry->mask[2] = 0xFFFFFFFFu;
        split_octets(token, static_cast<size_t>(slash - token), octets);
      } else {
        // A bare address matches only itself.
        prefix_mask(128, entry->mask);
        split_octets(token, std::strlen(token), octets);
      }
      from_octets(octets, entry->address);
    } else {
      entry->name = strdup(token);
      if (entry->name == nullptr) {
        std::snprintf(acl_error, sizeof acl_error, "%s: Failed to allocate %d bytes username", kCreateName,
                      static_cast<int>(std::strlen(token)));
        std::free(entry);
        free_entries(head);
        std::free(copy);
        return -1;
      }
      // Anything else with a "/" is no address: the item is a name and will
      // never match an address. Say so in the trace.
      if (std::strchr(token, '/') != nullptr && trace_on(kTraceDetail))
        log_printf_tid("ACL item \"%s\" is not an address and mask; treated as a name\n", token);
    }
    *tail = entry;
    // Appending through tail keeps entries in the order of the text.
    tail = &entry->next;
  }
  std::free(copy);
  *out = head;
  return 0;
}

// The listener's lists: built and matched on the listener thread only.
ip_acl_entry* allow_head = nullptr;
ip_acl_entry* deny_head = nullptr;

}  // namespace

// The new list is built before the old one is touched. error_text points at the thread's error
// buffer, which is empty on success.
extern "C" int veks_create_ip_acl(const char* separators, const char* text, ip_acl_entry** head, char** error_text) {
  acl_error[0] = '\0';
  if (error_text) *error_text = acl_error;
  if (text == nullptr) {
    std::snprintf(acl_error, sizeof acl_error, "%s: internal error - no ACL string", kCreateName);
    return -1;
  }
  if (head == nullptr) {
    std::snprintf(acl_error, sizeof acl_error, "%s: now where to return ACL LL", kCreateName);
    return -1;
  }
  ip_acl_entry* built = nullptr;
  if (build_entries(separators, text, &built) != 0) return -1;  // the old list stays
  // Only reached once the new list is complete; the old list is freed and replaced.
  free_ip_acl(head);
  *head = built;
  return 0;
}

// Deny entries are checked first, so a deny match returns 0 even if an allow entry would match.
// Name entries count only with ACL_MATCH_NAMES.
extern "C" int match_ip_acl(const char* client, const ip_acl_entry* allow, const ip_acl_entry* deny, uint32_t options) {
  const char* who = client ? client : "";
  uint32_t words[4];
  client_words(who, words);
  for (const ip_acl_entry* e = deny; e != nullptr; e = e->next) {
    if (e->name != nullptr) {
      if ((options & ACL_MATCH_NAMES) && std::strcmp(e->name, who) == 0) return 0;
    } else if (masked_equal(words, e)) {
      return 0;
    }
  }
  // With no allow list, or when allow is skipped, every client not denied is accepted.
  if ((options & ACL_SKIP_ALLOW) || allow == nullptr) return 1;
  int verdict = 1;
  for (const ip_acl_entry* e = allow; e != nullptr; e = e->next) {
    if (e->name != nullptr) {
      if ((options & ACL_MATCH_NAMES) && std::strcmp(e->name, who) == 0) return 1;
    } else if (masked_equal(words, e)) {
      return 1;
    } else {
      // Any address entry that misses makes the verdict 0; an allow list of names alone that do
      // not match leaves it 1.
      verdict = 0;
    }
  }
  return verdict;
}

extern "C" int free_ip_acl(ip_acl_entry** head) {
  if (head == nullptr) return -1;
  free_entries(*head);
  *head = nullptr;
  return 0;
}

// The accessors hand out the listener's own list heads, so building or freeing through them
// replaces the shared lists.
extern "C" ip_acl_entry** server_allow_acl(void) { return &allow_head; }
extern "C" ip_acl_entry** server_deny_acl(void) { return &deny_head; }

// Both lists are built even when the first fails; rc is -1 if either fails, and first_error keeps
// the first message.
extern "C" int build_server_acls(const server_settings_t* s, char** error_text) {
  static thread_local char first_error[512];
  first_error[0] = '\0';
  if (error_text) *error_text = first_error;
  if (s == nullptr) return -1;
  int rc = 0;
  char* message = nullptr;
  if (veks_create_ip_acl(" ", s->AllowList, &allow_head, &message) != 0) {
    // The message is copied because it points at acl_error, which the next build overwrites.
    std::snprintf(first_error, sizeof first_error, "%s", message);
    rc = -1;
  }
  if (veks_create_ip_acl(" ", s->DenyList, &deny_head, &message) != 0) {
    if (rc == 0) std::snprintf(first_error, sizeof first_error, "%s", message);
    rc = -1;
  }
  return rc;
}

extern "C" void free_server_acls(void) {
  free_ip_acl(&allow_head);
  free_ip_acl(&deny_head);
}
