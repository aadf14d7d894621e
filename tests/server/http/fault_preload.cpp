// Preloaded into the administration server by the fault tests: the Driver
// Manager's SQLDataSources (which the data source list calls) faults once
// when the file named by KYVEK_TEST_FAULT exists, as its text says:
//   "throw"  a C++ exception out of the call
//   "segv"   a write through a null pointer
// The file is removed first, so the next request is served as usual. Built
// without sanitizers, so the fault is a real processor fault.
#include <dlfcn.h>
#include <sql.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

int* volatile g_null = nullptr;

using data_sources_fn = SQLRETURN(SQL_API*)(SQLHENV, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLCHAR*,
                                            SQLSMALLINT, SQLSMALLINT*);

std::string take_fault() {
  const char* path = std::getenv("KYVEK_TEST_FAULT");
  if (!path) return "";
  std::ifstream in(path);
  std::string word;
  if (!(in >> word)) return "";
  ::unlink(path);
  return word;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) SQLRETURN SQL_API
SQLDataSources(SQLHENV env, SQLUSMALLINT direction, SQLCHAR* name, SQLSMALLINT name_capacity, SQLSMALLINT* name_length,
               SQLCHAR* description, SQLSMALLINT description_capacity, SQLSMALLINT* description_length) {
  std::string fault = take_fault();
  if (fault == "throw") throw std::runtime_error("fault injected by the test");
  if (fault == "segv") *g_null = 1;
  static auto real = reinterpret_cast<data_sources_fn>(::dlsym(RTLD_NEXT, "SQLDataSources"));
  if (!real) return SQL_ERROR;
  return real(env, direction, name, name_capacity, name_length, description, description_capacity,
              description_length);
}
