/* Server-only part of the exported interface of kyrpc (see kyrpc.h). */
#ifndef KYRPC_SERVER_H
#define KYRPC_SERVER_H

#include "kyrpc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Switches on the tracing that the client asked for in the handshake. Until
 * then a server handle traces nothing: the server calls this once the client
 * has logged on. 0, or 1 for a null handle. */
RPC_API int RPCPermitTracing(RpcHandle* h);

/* While a handler runs, another thread may look at the call the client sent
 * next (a cancel of the statement the handler is running), without taking it.
 * RPCInputAhead, on the serving thread: copies up to size bytes of those that
 * have arrived and not been read yet (the socket holds the rest); how many.
 * RPCReadCallHead, on any thread while the handler runs: reads the head of a
 * call from its bytes as they came (frame header first): 1, with the
 * procedure's name and its first argument when that is a pointer (else null);
 * 0 when the bytes end before the head is whole; -1 when they are no call of
 * the handle's list. */
RPC_API int RPCInputAhead(RpcHandle* h, void* buf, int size);
RPC_API int RPCReadCallHead(RpcHandle* h, const void* bytes, int length, const char** name, void** first_pointer);

#ifdef __cplusplus
}
#endif

#endif
