// Cancels a target statement while the target driver runs it, from another
// thread: when the client asks for it (the cancel of that statement arrives
// behind the running call, sent while the client waits for its answer), and when the
// client has gone (a killed client's long query must not keep its worker busy
// to the end).
#ifndef KYVEK_SERVER_ODBC_LINK_WATCH_H
#define KYVEK_SERVER_ODBC_LINK_WATCH_H

#include <sql.h>

struct RpcHandle;

// The socket and the RPC handle of the link the calling thread serves (-1 and
// null: none, nothing is watched).
void veks_set_link_socket(int fd);
void veks_set_link_rpc(RpcHandle* h);

// Whether the cancel of handle, the call being served, was carried out already
// while the call before it ran (its result in *rc); answers once.
bool veks_take_delivered_cancel(const void* handle, SQLRETURN* rc);
// The same, without taking it: the call that ran has been cancelled at the
// client's request.
bool veks_cancel_delivered(const void* handle);

// For its lifetime, a hang-up on the calling thread's link cancels the
// statement, and so does a cancel of handle (the statement as the client
// names it) arriving on the link behind it. The cancel call is still
// served in its turn, after the running one has answered.
class LinkWatch {
 public:
  explicit LinkWatch(SQLHSTMT stmt, const void* handle = nullptr);
  ~LinkWatch();
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;

 private:
  bool watching_ = false;
};

#endif
