// The application's lengths and indicators. ODBC gives them the SQLLEN
// type, but a bind offset, a row's struct of odd size or an element of an
// odd buffer length puts one at any address: each is read and written
// through a byte copy, never through the pointer's type.
#ifndef KYVEK_DRIVER_APP_LENGTHS_H
#define KYVEK_DRIVER_APP_LENGTHS_H

#include <sql.h>
#include <sqlext.h>

#include <cstring>

namespace kyvek::driver {

inline SQLLEN get_len(const SQLLEN* p) {
  SQLLEN v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes nothing where there is no buffer.
inline void set_len(SQLLEN* p, SQLLEN v) {
  if (p) std::memcpy(p, &v, sizeof v);
}

}  // namespace kyvek::driver

#endif
