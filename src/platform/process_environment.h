#pragma once
// Variables and signal dispositions the program sets for itself (and for the
// helper processes its toolkit starts), kept away from the programs it starts
// for the user: a browser or file manager opened from the settings window
// must not inherit our rendering choices.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane {

// Sets `name` unless the user's environment already holds it, and remembers
// it as ours. Call only before any other thread starts.
void set_own_environment_variable(const char* name, const char* value);

// A write past a file-size limit (ulimit -f) raises SIGXFSZ, whose default
// ends the process then and there: a model download or a note append would
// die half-written. Ignored, the write fails with EFBIG and takes its own
// failure path. Call at the start of the process, before any thread starts.
void set_file_size_signal_aside();

// The process environment without the variables set through the call above.
std::vector<std::string> environment_for_user_programs();

// The same as the null-ended array that exec and spawn take; built before a
// fork, since the child may not allocate.
class UserProgramEnvironment {
 public:
  UserProgramEnvironment();
  char* const* envp() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Above every descriptor the process can hold; ask before a fork.
int descriptor_limit();

// For a child between fork and exec (async-signal-safe): every descriptor
// from `first` up is closed, or with `at_exec` only marked close-on-exec (so
// a pipe that reports a failed exec stays open until then). `limit` from
// descriptor_limit() serves kernels without close_range.
void close_descriptors_from(int first, int limit, bool at_exec);

// Starts `program` with one argument and the user's environment, without a
// shell and without waiting; the child is reaped in the background. Its
// standard streams are the null device, and it gets no other descriptor.
std::expected<void, std::string> start_user_program(const std::filesystem::path& program, const std::string& argument);

}  // namespace orvane
