// What the speech-server search reads of a Linux process.
#include <cstdlib>

#include "base/own_executable.h"
#include "engine/whisper_server_location.h"

namespace orvane {

ExecutableSearch ExecutableSearch::from_process() {
  ExecutableSearch search;
  if (auto self = own_executable_path()) search.own_executable = *self;
  if (const char* path = std::getenv("PATH")) search.path_variable = std::string(path);
  return search;
}

}  // namespace orvane
