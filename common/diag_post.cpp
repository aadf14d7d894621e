// Diagnostic posting: the per-handle record list shared by the server and the
// client driver (see diag_post.h).
#include "diag_post.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "odbc_trace.h"

namespace {

using kyvek::odbc::kTraceExit;
using kyvek::odbc::kTraceInternal;

// The list's lock is kept as an untyped pointer so the header stays plain C; diag_make_shared
// stores a recursive_mutex there, and this casts it back.
std::recursive_mutex* lock_of(const diag_header* errp) { return static_cast<std::recursive_mutex*>(errp->lock); }

// Holds the list's lock for one scope, and does nothing for a list without a lock. Copying is
// deleted so one lock is never released twice.
class ListGuard {
 public:
  explicit ListGuard(diag_header* errp) : errp_(errp) { diag_lock(errp_); }
  ~ListGuard() { diag_unlock(errp_); }
  ListGuard(const ListGuard&) = delete;
  ListGuard& operator=(const ListGuard&) = delete;

 private:
  diag_header* errp_;
};

// The record comes from calloc, so any text field a failed copy never reached is null, and free
// ignores null.
void free_record(error_record* rec) {
  free(rec->class_origin);
  free(rec->connection_name);
  free(rec->message_text);
  free(rec->server_name);
  free(rec->sqlstate);
  free(rec->subclass_origin);
  free(rec);
}

// strdup that reports which field failed; null text stays null.
bool copy_text(char** field, const char* text, const char* name) {
  // A null text leaves the field null as calloc made it, and counts as success.
  if (text == nullptr) return true;
  *field = strdup(text);
  if (*field != nullptr) return true;
  KY_TRACE(kTraceExit | kTraceInternal, "\t-^post_error() (strdup(%s) failed)\n", name);
  return false;
}

// "[vendor]" then the expanded message, whole: a record's text is never cut
// here (readers cut it to their buffers and say so). The vendor text is
// taken literally. Null without memory.
char* bracketed_text(const char* vendor, const char* format, va_list args) {
  // vsnprintf uses up a va_list, so the length is measured on a copy and the real args are kept
  // for the write. For vendor "X" and a 5-character body, head is 3 ("[X]") and size is 9 with the
  // terminator.
  va_list measure;
  va_copy(measure, args);
  const int body = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  const size_t head = strlen(vendor) + 2;
  const size_t size = head + static_cast<size_t>(body > 0 ? body : 0) + 1;
  auto* text = static_cast<char*>(malloc(size));
  if (text == nullptr) return nullptr;
  snprintf(text, size, "[%s]", vendor);
  // The bracket's terminator at text[head] is overwritten by the body. When the body is empty or
  // fails to format, the text is just "[vendor]".
  if (body > 0) vsnprintf(text + head, size - head, format, args);
  return text;
}

const char* class_text(int class_kind) {
  switch (class_kind) {
    case CLASS_ISO: return "ISO 9075";
    case CLASS_ODBC3: return "ODBC 3.0";
    case CLASS_ODBC2: return "ODBC 2.0";
    default: return "UNKNOWN";
  }
}

}  // namespace

extern "C" {

// Flags are tested NONE, CLIENT, SERVER, COMMON, so 0x3 (server and client) gives the client text.
// With no flag set the text carries no suffix.
const char* diag_vendor_text(uint32_t vendor_flags) {
  if (vendor_flags & VENDOR_NONE) return "";
  if (vendor_flags & VENDOR_CLIENT) return "Kyronde ODBC (Client)";
  if (vendor_flags & VENDOR_SERVER) return "Kyronde ODBC (Server)";
  if (vendor_flags & VENDOR_COMMON) return "Kyronde ODBC (Common)";
  return "Kyronde ODBC";
}

// Every allocation happens before the lock is taken, so the lock is held only while the record is
// linked.
void post_error(diag_header* errp, uint32_t vendor_flags, int class_kind, int32_t column_number,
                const char* connection_name, const char* server_name, int32_t native_error, int64_t row_number,
                const char* subclass_origin, const char* sqlstate, const char* message_format, ...) {
  KY_TRACE(kyvek::odbc::kTraceEntry | kTraceInternal, "\t^post_error(%p,%lu,%d,%ld,%p,%p,%ld,%ld,%p,%p,%p)\n",
           static_cast<void*>(errp), static_cast<unsigned long>(vendor_flags), class_kind,
           static_cast<long>(column_number), static_cast<const void*>(connection_name),
           static_cast<const void*>(server_name), static_cast<long>(native_error), static_cast<long>(row_number),
           static_cast<const void*>(subclass_origin), static_cast<const void*>(sqlstate),
           static_cast<const void*>(message_format));
  if (errp == nullptr) {
    KY_TRACE(kTraceExit | kTraceInternal, "\t-^post_error() (NULL errp)\n");
    return;
  }

  // The record is filled completely before it is linked, so a failed copy
  // leaves the list exactly as it was (never a linked but uncounted record).
  auto* rec = static_cast<error_record*>(calloc(1, sizeof(error_record)));
  if (rec == nullptr) {
    KY_TRACE(kTraceExit | kTraceInternal, "\t-^post_error() (failed alloc for error_record allocating %d bytes)\n",
             static_cast<int>(sizeof(error_record)));
    return;
  }
  // A given connection name replaces the vendor text both in the record and in the message's
  // brackets.
  const char* vendor = connection_name != nullptr ? connection_name : diag_vendor_text(vendor_flags);
  bool ok = copy_text(&rec->class_origin, class_text(class_kind), "class_origin") &&
            copy_text(&rec->connection_name, vendor, "connection_name") &&
            copy_text(&rec->server_name, server_name != nullptr ? server_name : "", "server_name") &&
            copy_text(&rec->subclass_origin, subclass_origin, "subclass_origin") &&
            copy_text(&rec->sqlstate, sqlstate, "sqlstate");
  rec->column_number = column_number;
  rec->native_error = native_error;
  rec->row_number = row_number;
  // A null format leaves message_text null. A failed earlier copy skips formatting entirely.
  if (ok && message_format != nullptr) {
    va_list args;
    va_start(args, message_format);
    rec->message_text = bracketed_text(vendor, message_format, args);
    va_end(args);
    ok = rec->message_text != nullptr;
    if (!ok) KY_TRACE(kTraceExit | kTraceInternal, "\t-^post_error() (no memory for message_text)\n");
  }
  if (!ok) {
    free_record(rec);
    return;
  }

  // The walk to the tail keeps posting order, so record 1 is always the oldest.
  ListGuard guard(errp);
  error_record** tail = &errp->first;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = rec;
  errp->record_count++;
  KY_TRACE(kTraceExit | kTraceInternal, "\t-^post_error()\n");
}

int16_t set_return_code(diag_header* errp, int16_t rc) {
  if (errp == nullptr) return 0;
  ListGuard guard(errp);
  errp->return_code = rc;
  errp->flags |= DIAG_RC_RECORDED;
  return rc;
}

// Clearing flags also drops DIAG_RC_RECORDED and ends any SQLError walk. return_code itself keeps
// its last value.
void clear_errors(diag_header* errp) {
  if (errp == nullptr) return;
  ListGuard guard(errp);
  error_record* rec = errp->first;
  while (rec != nullptr) {
    error_record* next = rec->next;
    free_record(rec);
    rec = next;
  }
  errp->first = nullptr;
  errp->flags = 0;
  errp->record_count = 0;
}

// With 5 records and keep 2, link stops at the second record's next, the last 3 are freed, and the
// count becomes min(5, 2) = 2. keep 0 empties the list; flags are untouched.
void diag_keep_first(diag_header* errp, int32_t keep) {
  if (errp == nullptr || keep < 0) return;
  ListGuard guard(errp);
  error_record** link = &errp->first;
  for (int32_t i = 0; i < keep && *link != nullptr; ++i) link = &(*link)->next;
  error_record* rec = *link;
  *link = nullptr;
  while (rec != nullptr) {
    error_record* next = rec->next;
    free_record(rec);
    rec = next;
  }
  errp->record_count = std::min(errp->record_count, keep);
}

// The source is unlinked under its own lock, and that lock is released before the target's is
// taken, so the two locks are never held at once.
void diag_move_records(diag_header* to, diag_header* from) {
  if (to == nullptr || from == nullptr || to == from) return;
  error_record* moved = nullptr;
  int32_t count = 0;
  {
    ListGuard guard(from);
    moved = from->first;
    count = from->record_count;
    from->first = nullptr;
    from->record_count = 0;
  }
  ListGuard guard(to);
  error_record** link = &to->first;
  while (*link != nullptr) link = &(*link)->next;
  *link = moved;
  to->record_count += count;
}

// Takes no lock itself. Numbers start at 1, and any number past the end gives null.
const error_record* diag_record(const diag_header* errp, int32_t number) {
  if (errp == nullptr || number < 1) return nullptr;
  const error_record* rec = errp->first;
  for (int32_t i = 1; rec != nullptr && i < number; ++i) rec = rec->next;
  return rec;
}

// Returns -1 for a null header or when allocation fails. A lock that already exists is kept.
int diag_make_shared(diag_header* errp) {
  if (errp == nullptr) return -1;
  if (errp->lock != nullptr) return 0;
  errp->lock = new (std::nothrow) std::recursive_mutex;
  return errp->lock != nullptr ? 0 : -1;
}

// The lock must not be held by any thread when this runs; deleting null does nothing.
void diag_free_lock(diag_header* errp) {
  if (errp == nullptr) return;
  delete lock_of(errp);
  errp->lock = nullptr;
}

void diag_lock(diag_header* errp) {
  if (errp != nullptr && errp->lock != nullptr) lock_of(errp)->lock();
}

void diag_unlock(diag_header* errp) {
  if (errp != nullptr && errp->lock != nullptr) lock_of(errp)->unlock();
}

}  // extern "C"
