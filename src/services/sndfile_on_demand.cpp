// libsndfile's functions that the sound effects call, opened on first use
// (see base/on_demand_library.h): it and its seven codec libraries would
// otherwise be loaded before the first window.
#include <sndfile.h>
#include <unistd.h>

#include "base/on_demand_library.h"

namespace {
ORVANE_ON_DEMAND_LIBRARY(g_sndfile, "libsndfile.so.1");
ORVANE_ON_DEMAND_FUNCTION(g_sndfile, sf_open_fd);
ORVANE_ON_DEMAND_FUNCTION(g_sndfile, sf_readf_float);
ORVANE_ON_DEMAND_FUNCTION(g_sndfile, sf_close);
}  // namespace

// Hidden: the program is linked with --export-dynamic (the web view's link
// line asks for it), and an exported stand-in would stand in for the library
// in every library the process loads.
#pragma GCC visibility push(hidden)
extern "C" {

SNDFILE* sf_open_fd(int fd, int mode, SF_INFO* sfinfo, int close_desc) {
  if (auto* f = sf_open_fd_from_library()) return f(fd, mode, sfinfo, close_desc);
  // As the library does when it fails, which the callers rely on.
  if (close_desc) ::close(fd);
  return nullptr;
}

sf_count_t sf_readf_float(SNDFILE* sndfile, float* ptr, sf_count_t frames) {
  return sf_readf_float_from_library.call_or(0, sndfile, ptr, frames);
}

int sf_close(SNDFILE* sndfile) { return sf_close_from_library.call_or(SF_ERR_SYSTEM, sndfile); }

}  // extern "C"
#pragma GCC visibility pop
