// Keeps every library a target connection brought in loaded for the life of
// the process. See loaded_drivers.h.
#include "loaded_drivers.h"

#include <dlfcn.h>
#include <link.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

std::mutex g_mutex;
// Names already marked; reachable for the life of the process.
std::set<std::string>* g_kept = new std::set<std::string>;

int collect(dl_phdr_info* info, size_t, void* out) {
  if (info->dlpi_name && info->dlpi_name[0] == '/')
    static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
  return 0;
}

}  // namespace

extern "C" int veks_keep_loaded_libraries(void) {
  std::vector<std::string> loaded;
  ::dl_iterate_phdr(collect, &loaded);
  std::lock_guard<std::mutex> lock(g_mutex);
  int marked = 0;
  for (const std::string& name : loaded) {
    if (g_kept->count(name)) continue;
    // RTLD_NOLOAD loads nothing: it only marks the loaded object (and its
    // dependencies) to stay when its last user closes it.
    if (::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr) ++marked;
    g_kept->insert(name);
  }
  return marked;
}
