// What the speech-server search reads of a Linux process.
#include <cstdlib>
#include <system_error>

#include "engine/whisper_server_location.h"

namespace orvane {

ExecutableSearch ExecutableSearch::from_process() {
  ExecutableSearch search;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && self.is_absolute()) search.own_executable = self;
  if (const char* path = std::getenv("PATH")) search.path_variable = std::string(path);
  return search;
}

}  // namespace orvane
