#include "base/on_demand_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace orvane {
namespace {

// Built before main, while one thread runs; read only after.
OnDemandLibrary* g_first = nullptr;

std::mutex& open_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

OnDemandLibrary::OnDemandLibrary(const char* soname) noexcept : soname_(soname), next_(g_first) { g_first = this; }

void OnDemandLibrary::open() {
  std::lock_guard lock(open_mutex());
  if (tried_) return;
  tried_ = true;
  // Resolved in full here, on the thread that opens it, not call by call.
  handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) std::fprintf(stderr, "Orvane: %s could not be opened: %s\n", soname_, dlerror());
}

bool OnDemandLibrary::opened() const {
  std::lock_guard lock(open_mutex());
  return handle_ != nullptr;
}

void* OnDemandLibrary::optional_symbol(const char* name) {
  open();
  void* handle;
  {
    std::lock_guard lock(open_mutex());
    handle = handle_;
  }
  return handle ? dlsym(handle, name) : nullptr;
}

void* OnDemandLibrary::symbol(const char* name) {
  void* found = optional_symbol(name);
  if (!found && opened()) std::fprintf(stderr, "Orvane: %s has no %s\n", soname_, name);
  return found;
}

void open_on_demand_libraries() {
  for (OnDemandLibrary* library = g_first; library; library = library->next_) library->open();
}

}  // namespace orvane
