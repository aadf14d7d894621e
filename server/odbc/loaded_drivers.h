// Target drivers stay loaded while the server runs.
//
// The Driver Manager unloads a target driver when its last connection closes
// and loads it again at the next connect; some drivers keep memory at each
// load, so a server serving one client at a time would grow with every
// connect. After a connect every library then loaded (the driver and what it
// needs) is marked to stay for the life of the process: a later unload is a
// no-op and the next load finds it in place. A changed driver library is
// taken up at the server's next start.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Marks every library loaded now (by path) to stay loaded; the number newly
 * marked. Cheap when nothing is new. */
int veks_keep_loaded_libraries(void);

#ifdef __cplusplus
}
#endif
