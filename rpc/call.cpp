// Calls by name (client) and the serving loop (server), with the stub helpers
// __RPCextractarg and __RPCsetarg. A failure anywhere in a message unwinds to the
// exported function, which frees everything the call had allocated so far.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "engine.h"
#include "errors.h"
#include "kyrpc_server.h"
#include "message.h"
#include "trace.h"
#include "wvarray.h"

namespace kyrpc {
namespace {

size_t scalar_bytes(uint32_t kind) {
  switch (kind) {
    case RPC_ARG_INT16: return 2;
    case RPC_ARG_INT32: return 4;
    default: return 8;
  }
}

int32_t in_length(const ArgumentDescriptor* rec) {
  if (rec->size != RPC_LEN_NTS) return rec->size;
  const char* text = static_cast<const char*>(rec->value.ptr);
  return text ? int32_t(std::strlen(text) + 1) : 0;
}

void write_call(RpcHandle& h, const FunctionDescriptor& fd, CallerArgs& args, bool hold) {
  start_message(h);
  if (h.flag(kNegTraceArgs)) trace_line(h, "pushing int16 %s : %d\n", "Ordinal", int(int16_t(fd.ordinal)));
  put_i16(h, int16_t(fd.ordinal));
  for (CallerArg& a : args) {
    const bool in = a.flags & RPC_ARG_IN;
    if (is_scalar_kind(a.kind)) {
      if (!in) continue;
      RpcValue v = a.value;
      if (a.address) std::memcpy(&v, a.address, scalar_bytes(a.kind));
      trace_pushed(h, a.kind, a.name, v, 0, nullptr);
      put_scalar(h, a.kind, v);
      continue;
    }
    if (a.record == nullptr) fail(RPC_ERR_BADARG);
    if (a.kind == RPC_ARG_WVARRAY) {
      auto* elems = static_cast<const wvarray*>(a.record->value.ptr);
      if (in)
        put_wvarray_full(h, elems, a.record->size);
      else
        put_wvarray_header(h, elems, a.record->size);
      continue;
    }
    if (in) {
      int32_t length = in_length(a.record);
      a.capacity = length;
      trace_pushed(h, a.kind, a.name, RpcValue{}, length, a.record->value.ptr);
      put_block(h, a.kind, a.record->value.ptr, length);
    } else {
      a.capacity = a.record->size < 0 ? 0 : a.record->size;
      put_i32(h, narrowed(h, a.kind) ? a.capacity / 2 : a.capacity);
    }
  }
  if (hold)
    hold_message(h);
  else
    flush(h);
}

void read_reply(RpcHandle& h, const FunctionDescriptor& fd, CallerArgs& args) {
  begin_read(h);
  int16_t ordinal = get_i16(h);
  if (uint16_t(ordinal) != fd.ordinal) fail(RPC_ERR_BADSTR);
  for (size_t i = 0; i < args.size(); ++i) {
    CallerArg& a = args[i];
    if (!(a.flags & RPC_ARG_OUT)) continue;
    if (is_scalar_kind(a.kind)) {
      RpcValue v{};
      get_scalar(h, a.kind, &v);
      trace_popped(h, a.kind, a.name, v, 0, nullptr);
      if (a.address) std::memcpy(a.address, &v, scalar_bytes(a.kind));
      continue;
    }
    ArgumentDescriptor* rec = a.record;
    if (a.kind == RPC_ARG_WVARRAY) {
      get_wvarray_client(h, static_cast<wvarray*>(rec->value.ptr), rec->size);
      continue;
    }
    BlockHeader b = get_block_header(h, a.kind);
    int32_t stored = b.length;
    if (b.length >= 1) {
      if (a.capacity == 0) {
        rec->value.ptr = get_block_alloc(h, a.kind, b);
        a.library_block = true;
      } else if (size_t(a.capacity) < b.stored) {
        fail(RPC_ERR_TRUNC);
      } else {
        if (rec->value.ptr == nullptr) fail(RPC_ERR_BADARG);
        get_block_data(h, a.kind, b, rec->value.ptr);
      }
      stored = int32_t(b.stored);
    }
    const ArgumentDescriptor& d = fd.args[i];
    rec->flags = d.flags;
    rec->name = d.name;
    rec->size = stored;
    trace_popped(h, a.kind, a.name, RpcValue{}, stored, rec->value.ptr);
  }
  end_read(h);
}

// Reads a reply to its end without writing anything the caller gave.
void skip_reply(RpcHandle& h, const FunctionDescriptor& fd, const CallerArgs& args) {
  begin_read(h);
  int16_t ordinal = get_i16(h);
  if (uint16_t(ordinal) != fd.ordinal) fail(RPC_ERR_BADSTR);
  for (const CallerArg& a : args) {
    if (!(a.flags & RPC_ARG_OUT)) continue;
    if (is_scalar_kind(a.kind)) {
      RpcValue v{};
      get_scalar(h, a.kind, &v);
    } else if (a.kind == RPC_ARG_WVARRAY) {
      int32_t count = 0;
      std::vector<size_t> sizes;
      // Two statements: the count is known only once the array is read.
      wvarray* elems = get_wvarray_server(h, false, &count, &sizes);
      free_wvarray(elems, count);
    } else {
      BlockHeader b = get_block_header(h, a.kind);
      std::free(get_block_alloc(h, a.kind, b));
    }
  }
  end_read(h);
}

// At least as many as the arguments a caller passes to a procedure.
size_t listed_count(const FunctionDescriptor& fd) {
  size_t n = 0;
  while (n < RPC_MAX_ARGS && fd.args[n].flags != 0) ++n;
  return n;
}

// The caller's arguments of a procedure, in its order, from the variable list.
void caller_args(const FunctionDescriptor& fd, va_list ap, CallerArgs& args) {
  args.reserve(listed_count(fd));
  for (const ArgumentDescriptor& d : fd.args) {
    if (d.flags == 0) break;
    CallerArg a;
    a.flags = d.flags;
    a.kind = kind_of(d.flags);
    a.name = d.name;
    if (a.kind == RPC_ARG_RPC) continue;  // never listed by a server; never passed
    if (is_scalar_kind(a.kind)) {
      if (d.flags & RPC_ARG_OUT) {
        a.address = va_arg(ap, void*);
      } else if (a.kind == RPC_ARG_INT16 || a.kind == RPC_ARG_INT32) {
        a.value.i32 = va_arg(ap, int);
        if (a.kind == RPC_ARG_INT16) a.value.i16 = int16_t(a.value.i32);
      } else if (a.kind == RPC_ARG_PTR) {
        a.value.ptr = va_arg(ap, void*);
      } else {
        a.value.i64 = va_arg(ap, int64_t);
      }
    } else {
      a.record = va_arg(ap, ArgumentDescriptor*);
    }
    args.push_back(a);
  }
}

// On failure, blocks a call allocated for its caller are released again.
void release_library_blocks(CallerArgs& args) {
  for (CallerArg& a : args) {
    if (a.library_block) {
      std::free(a.record->value.ptr);
      a.record->value.ptr = nullptr;
      a.record->size = 0;
    }
  }
}

const FunctionDescriptor* find_procedure(RpcHandle& h, const char* name) {
  Procedure* p = (name && h.names) ? h.names->find_called(name) : nullptr;
  return p ? &p->fd : nullptr;
}

// Runs one step of a call; the code of its failure, or 0.
template <class Step>
int guarded(Step step) {
  try {
    step();
  } catch (const RpcFailure& f) {
    return f.code;
  } catch (const std::bad_alloc&) {
    return RPC_ERR_NOMEM;
  }
  return 0;
}

using CallPtr = std::shared_ptr<QueuedCall>;
using Clock = std::chrono::steady_clock;

// Where the calling thread's wait limit counts from: the start of its
// application's call (RPCBeginCall), else that of the library function it
// called last.
struct ThreadClock {
  int depth = 0;
  Clock::time_point application_start{};
  Clock::time_point function_start{};
};
thread_local ThreadClock t_clock;

void function_starts() { t_clock.function_start = Clock::now(); }

// The end no wait of the calling thread's call goes past: its limit counted
// from its start, or the end set for the whole exchange when that comes
// first; none without either.
std::optional<Clock::time_point> call_end(RpcHandle& h) {
  std::lock_guard<std::mutex> limits(h.limits_lock);
  std::optional<Clock::time_point> end;
  if (h.wait_limit_ms > 0) {
    const Clock::time_point start = t_clock.depth > 0 ? t_clock.application_start : t_clock.function_start;
    end = start + std::chrono::milliseconds(h.wait_limit_ms);
  }
  if (h.wait_end && (!end || *h.wait_end < *end)) end = h.wait_end;
  return end;
}

using SendLock = std::unique_lock<SendMutex>;

// Takes the link's send side for the calling thread's call, which sends up
// to that call's end: a thread whose send another thread's holds (a server
// that stopped reading) waits only until its own call's end, then closes the
// link, which ends the other's send too.
SendLock sending_for_call(RpcHandle& h) {
  SendLock sending(h.send_lock, std::defer_lock);
  const std::optional<Clock::time_point> end = call_end(h);
  if (!end) {
    sending.lock();
  } else if (!sending.try_lock_until(*end)) {
    if (h.connection) h.connection->time_out();
    sending.lock();
  }
  if (h.connection) h.connection->set_send_end(end);
  return sending;
}

// Writes one call and puts it among the calls in flight, whatever replies
// other threads await. hold: its bytes wait for the next call that leaves at
// once, or for the thread that reads its reply. drop: nobody collects its
// reply. A call made by its owner's RPCExec (!hold) drops the replies of the
// owner's queued calls that nobody collects yet. Returns 0, the code of the
// failure, or -1 when the handle had failed before (nothing to report again).
int write_in_flight(RpcHandle& h, const char* name, va_list ap, bool hold, bool drop, bool ahead, CallPtr* out) {
  SendLock sending = sending_for_call(h);
  if (h.error_code != 0) return -1;
  if (h.state != kConnected || (hold && h.is_server())) return RPC_ERR_BADSTATE;
  const FunctionDescriptor* fd = find_procedure(h, name);
  if (fd == nullptr) return RPC_ERR_NONAME;
  if (h.flag(kNegTraceCalls)) trace_line(h, "\nCalling function: %s\n", fd->name);
  auto q = std::make_shared<QueuedCall>();
  q->fd = fd;
  q->owner = std::this_thread::get_id();
  q->drop = drop;
  q->ahead = ahead;
  q->collecting = !hold && !ahead;
  int code = guarded([&] {
    caller_args(*fd, ap, q->args);
    write_call(h, *fd, q->args, hold);
  });
  if (code != 0) return code;
  q->sequence = ++h.calls_written;
  if (!hold) h.calls_sent = h.calls_written;
  std::lock_guard<std::mutex> flight(h.flight_lock);
  if (!hold && !ahead) {
    for (auto it = h.in_flight.begin(); it != h.in_flight.end();) {
      QueuedCall& c = **it;
      if (c.owner != q->owner || c.collecting || c.drop || c.ahead) {
        ++it;
      } else if (c.done) {
        if (c.code == 0) release_library_blocks(c.args);
        it = h.in_flight.erase(it);
      } else {
        c.drop = true;
        ++it;
      }
    }
  }
  h.in_flight.push_back(q);
  *out = std::move(q);
  return 0;
}

// The link failed while the reader read a reply: the failure stays with the
// handle and the caller's callback hears of it once, before any call in
// flight learns of it, so that what the callback records is there when each
// caller returns. Every call in flight ends with the code.
void fail_in_flight(RpcHandle& h, int code, std::unique_lock<std::mutex>& flight) {
  flight.unlock();
  h.reporting = true;
  h.error_code = code;
  keep_transport_text(h, code);
  if (h.error_callback) h.error_callback(code, h.error_context);
  h.reporting = false;
  flight.lock();
  h.flight_changed.notify_all();
  for (auto it = h.in_flight.begin(); it != h.in_flight.end();) {
    QueuedCall& c = **it;
    if (!c.done) {
      c.done = true;
      c.code = code;
      release_library_blocks(c.args);
    }
    it = c.drop && !c.collecting ? h.in_flight.erase(it) : std::next(it);
  }
}

// Reads replies, in the order their calls left, until the awaited one has
// come; each into its own caller's storage, or dropped. The calling thread
// holds the reader's role; flight is held on entry and on return.
void read_until(RpcHandle& h, const QueuedCall& awaited, std::unique_lock<std::mutex>& flight) {
  // The reader's call bounds every frame it reads, whoever's reply it is.
  if (h.connection) h.connection->set_call_end(call_end(h));
  while (!awaited.done) {
    CallPtr next;
    for (const CallPtr& c : h.in_flight)
      if (!c->done) {
        next = c;
        break;
      }
    const bool drop = next->drop;
    h.in_hand = next.get();
    flight.unlock();
    int code = 0;
    if (next->sequence > h.calls_sent) {
      SendLock sending = sending_for_call(h);
      code = guarded([&] { send_held(h); });
      if (code == 0) h.calls_sent = h.calls_written;
    }
    if (code == 0) {
      h.call_allocated = 0;
      code = guarded([&] {
        if (drop)
          skip_reply(h, *next->fd, next->args);
        else
          read_reply(h, *next->fd, next->args);
      });
    }
    flight.lock();
    h.in_hand = nullptr;
    if (code != 0) {
      fail_in_flight(h, code, flight);
      return;
    }
    next->done = true;
    if (next->drop && !next->collecting) h.in_flight.remove(next);
    h.flight_changed.notify_all();
  }
}

// Waits for the reply of one of the calling thread's calls: read by this
// thread when no other reads, else handed over by the thread that does.
// Returns how reading it ended; a failure has been reported already.
int await_reply(RpcHandle& h, const CallPtr& q, std::unique_lock<std::mutex>& flight) {
  q->collecting = true;
  bool waited_out = false;
  while (!q->done) {
    if (!h.reading) {
      h.reading = true;
      read_until(h, *q, flight);
      h.reading = false;
      h.flight_changed.notify_all();
    } else if (!waited_out) {
      // Another thread reads: this call's own end still bounds its wait.
      // Past it the link is closed as the reader's own time-out closes it
      // (a later answer would belong to the wrong call); the reader wakes
      // and fails every call in flight, this one too.
      const std::optional<Clock::time_point> end = call_end(h);
      if (!end) {
        h.flight_changed.wait(flight);
      } else if (h.flight_changed.wait_until(flight, *end) == std::cv_status::timeout && !q->done) {
        waited_out = true;
        if (h.connection) h.connection->time_out();
      }
    } else {
      h.flight_changed.wait(flight);
    }
  }
  h.in_flight.remove(q);
  return q->code;
}

// After a call that failed before it was in flight: the code stays with the
// handle, the caller's callback hears of it, and a name the server does not
// offer does not block later calls.
void report_failure(RpcHandle& h, int code) {
  h.error_code = code;
  keep_transport_text(h, code);
  if (h.error_callback) h.error_callback(code, h.error_context);
  if (code == RPC_ERR_NONAME) {
    int32_t expected = RPC_ERR_NONAME;
    h.error_code.compare_exchange_strong(expected, 0);
  }
}

// A call refused because the link failed returns only once the failure has
// been told (what the callback records is there when the caller looks).
void await_report(RpcHandle& h) {
  std::unique_lock<std::mutex> flight(h.flight_lock);
  h.flight_changed.wait(flight, [&] { return !h.reporting; });
}

// Before a call that needs the link: true when the handle failed before. A
// failure only a call queued ahead met as it left is told to the callback
// now, by the first call after it.
bool failed_before(RpcHandle& h) {
  if (h.error_code == 0) return false;
  await_report(h);
  if (h.failure_untold.exchange(false) && h.error_callback) h.error_callback(h.error_code, h.error_context);
  return true;
}

// Before a call leaves: when nobody reads replies now, those of the calls
// queued ahead are read into their storage first, so that a large reply
// never stays in the socket while this call's bytes leave (with one thread,
// both ends would wait on a full socket).
void land_ahead(RpcHandle& h) {
  std::unique_lock<std::mutex> flight(h.flight_lock);
  if (h.reading) return;  // that thread reads them
  CallPtr last;
  for (const CallPtr& c : h.in_flight)
    if (c->ahead && !c->done) last = c;
  if (!last) return;
  h.reading = true;
  read_until(h, *last, flight);
  h.reading = false;
  h.flight_changed.notify_all();
}

// A call made by RPCExec, RPCQueue, RPCPost or RPCQueueAhead.
int start_call(RpcHandle* h, const char* name, va_list ap, bool hold, bool drop, bool ahead, CallPtr* q) {
  if (!ahead) {
    if (failed_before(*h)) return -1;
    land_ahead(*h);
  }
  int code = write_in_flight(*h, name, ap, hold, drop, ahead, q);
  if (code < 0) await_report(*h);
  if (code <= 0) return code;
  if (ahead && code != RPC_ERR_NONAME) {
    // Told by the next call: the queuing caller may still be serving what
    // came in before.
    h->error_code = code;
    keep_transport_text(*h, code);
    h->failure_untold = true;
    return code;
  }
  report_failure(*h, code);
  return code;
}

// What the library allocated for one served call, so that everything is freed once
// whatever the stub did with the argument vector.
struct ServedCall {
  ArgumentDescriptor args[RPC_MAX_ARGS] = {};
  void* original[RPC_MAX_ARGS] = {};  // storage the library made per argument
  size_t original_size[RPC_MAX_ARGS] = {};
  int32_t original_count[RPC_MAX_ARGS] = {};
  std::vector<size_t> element_size[RPC_MAX_ARGS];  // row arrays: per element storage

  ~ServedCall() {
    // Each block once, however often the stub put it in the vector; a call
    // with few blocks allocates nothing here.
    void* few[2 * RPC_MAX_ARGS];
    std::vector<void*> many;
    void** blocks = few;
    size_t found = 0;
    auto release = [&](void* p) {
      if (p) blocks[found++] = p;
    };
    size_t most = 0;
    for (int i = 0; i < RPC_MAX_ARGS && args[i].flags != 0; ++i) {
      uint32_t kind = kind_of(args[i].flags);
      if (kind == RPC_ARG_WVARRAY)
        most += 2 + size_t(std::max(original_count[i], 0)) + size_t(std::max(args[i].size, 0));
      else if (is_buffer_kind(kind))
        most += 2;
    }
    if (most == 0) return;
    if (most > std::size(few)) {
      many.resize(most);
      blocks = many.data();
    }
    for (int i = 0; i < RPC_MAX_ARGS; ++i) {
      if (args[i].flags == 0) break;
      uint32_t kind = kind_of(args[i].flags);
      if (kind == RPC_ARG_WVARRAY) {
        auto* orig = static_cast<wvarray*>(original[i]);
        for (int32_t k = 0; orig && k < original_count[i]; ++k) release(orig[k].iovec_base);
        auto* cur = static_cast<wvarray*>(args[i].value.ptr);
        if (cur && cur != orig)
          for (int32_t k = 0; k < args[i].size; ++k) release(cur[k].iovec_base);
        release(orig);
        release(cur);
      } else if (is_buffer_kind(kind)) {
        release(original[i]);
        release(args[i].value.ptr);
      }
    }
    std::sort(blocks, blocks + found);
    for (size_t i = 0; i < found; ++i)
      if (i == 0 || blocks[i] != blocks[i - 1]) std::free(blocks[i]);
  }
};

void read_arguments(RpcHandle& h, ServedCall& call) {
  for (int i = 0; i < RPC_MAX_ARGS; ++i) {
    ArgumentDescriptor& a = call.args[i];
    if (a.flags == 0) break;
    uint32_t kind = kind_of(a.flags);
    if (kind == 0) fail(RPC_ERR_BADFUNC);
    if (kind == RPC_ARG_RPC) {
      a.value.ptr = &h;
      continue;
    }
    const bool in = a.flags & RPC_ARG_IN;
    if (is_scalar_kind(kind)) {
      if (in) {
        get_scalar(h, kind, &a.value);
        trace_popped(h, kind, a.name, a.value, 0, nullptr);
      }
      continue;
    }
    if (kind == RPC_ARG_WVARRAY) {
      int32_t count = 0;
      wvarray* elems = get_wvarray_server(h, !in, &count, &call.element_size[i]);
      call.original[i] = elems;
      call.original_count[i] = count;
      a.value.ptr = elems;
      a.size = count;
      continue;
    }
    if (in) {
      BlockHeader b = get_block_header(h, kind);
      void* p = get_block_alloc(h, kind, b);
      call.original[i] = p;
      call.original_size[i] = b.stored;
      a.value.ptr = p;
      a.size = b.length < 1 ? b.length : int32_t(std::min<size_t>(b.stored, INT32_MAX));
      trace_popped(h, kind, a.name, RpcValue{}, a.size, p);
    } else {
      int32_t c = get_i32(h);
      a.value.ptr = nullptr;
      a.size = 0;
      if (c > 0) {
        size_t size = narrowed(h, kind) ? 2 * size_t(c) : size_t(c);
        // Zero-filled, so that bytes the handler leaves alone never carry stale
        // heap back to the peer; a handler that writes all it sends says so.
        // A few bytes past the size stay the storage's: a driver the handler
        // calls may end a value it was told to keep within the size with a
        // terminator beyond it (psqlODBC does, given an odd length).
        constexpr size_t kPastTheSize = 8;
        void* p = alloc_counted(h, size + kPastTheSize, !(a.flags & RPC_ARG_FILLED));
        call.original[i] = p;
        call.original_size[i] = size;
        a.value.ptr = p;
        a.size = int32_t(std::min<size_t>(size, INT32_MAX));
      }
    }
  }
}

void write_reply(RpcHandle& h, int16_t ordinal, ServedCall& call) {
  start_message(h);
  put_i16(h, ordinal);
  for (int i = 0; i < RPC_MAX_ARGS; ++i) {
    ArgumentDescriptor& a = call.args[i];
    if (a.flags == 0) break;
    if (!(a.flags & RPC_ARG_OUT)) continue;
    uint32_t kind = kind_of(a.flags);
    if (is_scalar_kind(kind)) {
      trace_pushed(h, kind, a.name, a.value, 0, nullptr);
      put_scalar(h, kind, a.value);
    } else if (kind == RPC_ARG_WVARRAY) {
      // A length never runs past the storage the library made for the element.
      auto* elems = static_cast<wvarray*>(a.value.ptr);
      int32_t count = a.size;
      std::vector<wvarray> copy;
      if (elems && elems == call.original[i]) {
        count = std::min(count, call.original_count[i]);
        copy.assign(elems, elems + (count > 0 ? count : 0));
        for (int32_t k = 0; k < count; ++k) {
          size_t cap = call.element_size[i][size_t(k)];
          if (copy[size_t(k)].iovec_base == static_cast<wvarray*>(call.original[i])[k].iovec_base &&
              copy[size_t(k)].iovec_len > 0 && size_t(copy[size_t(k)].iovec_len) > cap)
            copy[size_t(k)].iovec_len = int32_t(cap);
        }
        elems = copy.data();
      }
      put_wvarray_full(h, elems, elems ? count : 0);
    } else {
      int32_t length = a.size;
      if (a.value.ptr == nullptr)
        length = 0;
      else if (a.value.ptr == call.original[i] && length > 0 && size_t(length) > call.original_size[i])
        length = int32_t(call.original_size[i]);
      trace_pushed(h, kind, a.name, RpcValue{}, length, a.value.ptr);
      put_block(h, kind, a.value.ptr, length);
    }
  }
  flush(h);
}

}  // namespace

// The transport's explanation of a failed exchange stays with the handle, so that
// RPCReportError still gives it after the connection is closed.
void keep_transport_text(RpcHandle& h, int code) {
  if (code != RPC_ERR_TRANSPORT || !h.connection) return;
  // Two threads may meet the link's failure at once (one sending, one
  // reading): the first text stays, so that a text handed out stays whole.
  std::lock_guard<std::mutex> g(h.error_text_lock);
  if (!h.error_text || h.error_text->empty()) h.error_text = std::string(h.connection->message());
}

int serve_one(RpcHandle& h) {
  ServedCall call;
  try {
    h.call_allocated = 0;
    begin_read(h);
    int16_t ordinal = get_i16(h);
    if (h.flag(kNegTraceArgs)) trace_line(h, "popped int16 %s %d\n", "Ordinal", int(ordinal));
    if (ordinal < 0 || size_t(ordinal) >= h.ordinals.size() || h.ordinals[size_t(ordinal)] == nullptr)
      return RPC_ERR_BADFUNC;
    FunctionDescriptor* fd = h.ordinals[size_t(ordinal)];
    if (h.flag(kNegTraceCalls)) trace_line(h, "Function called: %s\n", fd->name);
    h.last_procedure = fd;
    std::memcpy(call.args, fd->args, sizeof call.args);
    read_arguments(h, call);
    h.reply_sent = false;
    if (fd->handler) {
      try {
        fd->handler(call.args);
      } catch (...) {
        return RPC_ERR_INTERR;
      }
    }
    if (!h.reply_sent) write_reply(h, ordinal, call);
    h.reply_sent = true;
  } catch (const RpcFailure& f) {
    return f.code;
  } catch (const std::bad_alloc&) {
    return RPC_ERR_NOMEM;
  }
  return 0;
}

// The head of a call in its raw bytes (see RPCReadCallHead): the frame
// header, the start byte, the ordinal and the first argument, all in the
// message's first frame (a scalar never spans frames).
int read_call_head(const RpcHandle& h, const uint8_t* bytes, size_t length, const char** name, void** first) {
  constexpr size_t kHeader = 4;
  if (length < kHeader + 3) return 0;
  const uint32_t frame = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  const uint8_t* p = bytes + kHeader;
  if (frame < 3 || frame > kFrameCapacity || p[0] != kStartByte) return -1;
  int16_t ordinal = 0;
  std::memcpy(&ordinal, p + 1, 2);
  if (ordinal < 0 || size_t(ordinal) >= h.ordinals.size() || h.ordinals[size_t(ordinal)] == nullptr) return -1;
  const FunctionDescriptor& fd = *h.ordinals[size_t(ordinal)];
  *name = fd.name;
  *first = nullptr;
  const ArgumentDescriptor* arg = fd.args;
  while (arg < fd.args + RPC_MAX_ARGS && arg->flags != 0 && kind_of(arg->flags) == RPC_ARG_RPC) ++arg;
  if (arg == fd.args + RPC_MAX_ARGS || kind_of(arg->flags) != RPC_ARG_PTR || !(arg->flags & RPC_ARG_IN)) return 1;
  const size_t width = h.flag(kNegNarrowPointers) ? size_t(h.peer_pointer_width) : sizeof(void*);
  if (width == 0 || width > 8 || frame < 3 + width) return -1;
  if (length < kHeader + 3 + width) return 0;
  if (!h.flag(kNegNarrowPointers)) {
    std::memcpy(first, p + 3, sizeof(void*));
    return 1;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t(p[3 + i]) << (8 * i);
  if (value >= h.pointer_table.size()) return -1;
  *first = h.pointer_table[value];
  return 1;
}

}  // namespace kyrpc

using namespace kyrpc;

extern "C" {

int RPCExec(RpcHandle* h, const char* name, ...) {
  if (h == nullptr) return 1;
  function_starts();
  va_list ap;
  va_start(ap, name);
  CallPtr q;
  int code = start_call(h, name, ap, false, false, false, &q);
  va_end(ap);
  if (code != 0) return 1;
  std::unique_lock<std::mutex> flight(h->flight_lock);
  return await_reply(*h, q, flight) == 0 ? 0 : 1;
}

int RPCQueue(RpcHandle* h, const char* name, ...) {
  if (h == nullptr) return 1;
  function_starts();
  va_list ap;
  va_start(ap, name);
  CallPtr q;
  int code = start_call(h, name, ap, true, false, false, &q);
  va_end(ap);
  return code == 0 ? 0 : 1;
}

int RPCPost(RpcHandle* h, const char* name, ...) {
  if (h == nullptr) return 1;
  function_starts();
  va_list ap;
  va_start(ap, name);
  CallPtr q;
  int code = start_call(h, name, ap, true, true, false, &q);
  va_end(ap);
  return code == 0 ? 0 : 1;
}

namespace {

// The handle failed before: nothing more is read into the calling thread's
// queued calls, so that their storage may go as soon as it returns. Those
// not read yet are dropped (a reader that reads on reads past their
// replies); one whose reply the reader has in hand is waited for.
void let_go_of_own_calls(RpcHandle& h) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> flight(h.flight_lock);
  const QueuedCall* held = nullptr;
  for (const CallPtr& c : h.in_flight) {
    if (c->owner != self || c->collecting || c->ahead || c->done) continue;
    c->drop = true;
    if (h.in_hand == c.get()) held = c.get();
  }
  if (held) h.flight_changed.wait(flight, [&] { return h.in_hand != held; });
  h.in_flight.remove_if([&](const CallPtr& c) { return c->owner == self && c->drop && !c->collecting && c->done; });
}

}  // namespace

int RPCCollect(RpcHandle* h, int discard) {
  if (h == nullptr) return 1;
  function_starts();
  if (failed_before(*h)) {
    let_go_of_own_calls(*h);
    return 1;
  }
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> flight(h->flight_lock);
  // The oldest of this thread's queued calls; with none, its posted calls
  // still leave and their replies are read and dropped.
  CallPtr oldest, last_posted;
  for (const CallPtr& c : h->in_flight) {
    if (c->owner != self || c->collecting || c->ahead) continue;
    if (!c->drop) {
      oldest = c;
      break;
    }
    if (!c->done) last_posted = c;
  }
  if (!oldest) {
    if (last_posted) await_reply(*h, last_posted, flight);
    return 1;
  }
  if (discard != 0 && !oldest->done) oldest->drop = true;
  return await_reply(*h, oldest, flight) == 0 ? 0 : 1;
}

int RPCQueueAhead(RpcHandle* h, const char* name, ...) {
  if (h == nullptr) return 1;
  function_starts();
  va_list ap;
  va_start(ap, name);
  CallPtr q;
  int code = start_call(h, name, ap, false, false, true, &q);
  va_end(ap);
  return code == 0 ? 0 : 1;
}

int RPCQueueAheadHeld(RpcHandle* h, const char* name, ...) {
  if (h == nullptr) return 1;
  function_starts();
  va_list ap;
  va_start(ap, name);
  CallPtr q;
  int code = start_call(h, name, ap, true, false, true, &q);
  va_end(ap);
  return code == 0 ? 0 : 1;
}

int RPCSendHeld(RpcHandle* h) {
  if (h == nullptr) return 1;
  int code = 0;
  {
    SendLock sending = sending_for_call(*h);
    if (h->error_code != 0) return 1;
    if (h->calls_sent >= h->calls_written) return 0;
    code = guarded([&] { send_held(*h); });
    if (code == 0) h->calls_sent = h->calls_written;
  }
  if (code == 0) return 0;
  // Told by the next call, as the failure of a call queued ahead.
  h->error_code = code;
  keep_transport_text(*h, code);
  h->failure_untold = true;
  return 1;
}

int RPCCollectAhead(RpcHandle* h, void* result, int discard) {
  if (h == nullptr) return 1;
  function_starts();
  std::unique_lock<std::mutex> flight(h->flight_lock);
  CallPtr found;
  for (const CallPtr& c : h->in_flight)
    if (c->ahead && !c->collecting && !c->args.empty() && c->args.back().address == result) {
      found = c;
      break;
    }
  if (!found) {
    flight.unlock();
    failed_before(*h);
    return 1;
  }
  if (discard != 0 && !found->done) found->drop = true;
  return await_reply(*h, found, flight) == 0 ? 0 : 1;
}

void RPCBeginCall(void) {
  if (t_clock.depth++ == 0) t_clock.application_start = Clock::now();
}

void RPCEndCall(void) {
  if (t_clock.depth > 0) --t_clock.depth;
}

int RPCRun(RpcHandle* h) {
  if (h == nullptr) return 1;
  if (h->state != kConnected || !h->is_server()) {
    h->error_code = RPC_ERR_BADSTATE;
    return 1;
  }
  for (;;) {
    int code = serve_one(*h);
    if (code != 0) {
      h->error_code = code;
      keep_transport_text(*h, code);
      return 1;
    }
  }
}

int RPCInputAhead(RpcHandle* h, void* buf, int size) {
  if (h == nullptr || buf == nullptr || size <= 0 || !h->connection) return h == nullptr ? -1 : 0;
  return int(h->connection->copy_buffered(static_cast<uint8_t*>(buf), size_t(size)));
}

int RPCReadCallHead(RpcHandle* h, const void* bytes, int length, const char** name, void** first_pointer) {
  if (h == nullptr || bytes == nullptr || length < 0 || name == nullptr || first_pointer == nullptr) return -1;
  if (!h->is_server() || h->state != kConnected) return -1;
  return read_call_head(*h, static_cast<const uint8_t*>(bytes), size_t(length), name, first_pointer);
}

void* __RPCextractarg(ArgumentDescriptor** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  ArgumentDescriptor* a = *cursor;
  uint32_t kind = kind_of(a->flags);
  *cursor = a + 1;
  if (is_scalar_kind(kind) || kind == RPC_ARG_RPC) return &a->value;
  return a;
}

ArgumentDescriptor** __RPCsetarg(ArgumentDescriptor** cursor, intptr_t value) {
  if (cursor == nullptr || *cursor == nullptr) return cursor;
  ArgumentDescriptor* a = *cursor;
  uint32_t kind = kind_of(a->flags);
  if (kind == RPC_ARG_INT16) {
    a->value.u64 = 0;
    a->value.i16 = int16_t(value);
  } else if (kind == RPC_ARG_INT32) {
    a->value.u64 = 0;
    a->value.i32 = int32_t(value);
  } else if (is_scalar_kind(kind)) {
    a->value.i64 = int64_t(value);
  } else if (kind != RPC_ARG_RPC && kind != 0) {
    const auto* rec = reinterpret_cast<const ArgumentDescriptor*>(value);
    if (rec != nullptr) {
      a->size = rec->size;
      a->value.ptr = rec->value.ptr;
    }
  }
  *cursor = a + 1;
  return cursor;
}

}  // extern "C"
