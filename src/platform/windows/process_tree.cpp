/*
 * Starts a child process inside a job object of its own, so that the child and its descendants can
 * be ended together. The command line is built from separately quoted arguments, the child is
 * created suspended, and it is resumed only once the job holds it. The resulting object owns the
 * job and process handles, and moving it hands both on. Polling stores the exit status and gives
 * up the process handle, while the job handle stays open until the object is closed.
 */
#include "platform/windows/process_tree.h"

#include <utility>

#include "platform/windows/windows_text.h"

namespace orvane {

// Counts each run of backslashes and writes it out only when the next character shows whether it
// must be doubled. For example, say "hi" becomes "say \"hi\"".
std::wstring quote_windows_argument(const std::wstring& argument) {
  // An empty argument must still be quoted, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double before a quote, which is itself escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::expected<JobProcess, std::string> JobProcess::start(const std::filesystem::path& program,
                                                         const std::vector<std::wstring>& arguments) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return std::unexpected(windows_error_text(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    // Saved first, because CloseHandle may overwrite the thread's last error.
    DWORD code = GetLastError();
    CloseHandle(job);
    return std::unexpected(windows_error_text(code));
  }

  // The program path is repeated as the first argument, which the child reads as argv[0].
  std::wstring command_line = quote_windows_argument(program.native());
  for (const auto& argument : arguments) command_line += L" " + quote_windows_argument(argument);

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without the null device the child still starts, with handle inheritance turned off.
  if (null_device != INVALID_HANDLE_VALUE) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device;
  }
  PROCESS_INFORMATION info{};
  BOOL created = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                null_device != INVALID_HANDLE_VALUE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                                nullptr, &startup, &info);
  DWORD code = GetLastError();
  if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
  if (!created) {
    CloseHandle(job);
    return std::unexpected(windows_error_text(code));
  }
  // Nothing of the child has run yet: a child that could not join the job
  // is ended rather than left outside it.
  if (!AssignProcessToJobObject(job, info.hProcess)) {
    code = GetLastError();
    TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(job);
    return std::unexpected(windows_error_text(code));
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return JobProcess(job, info.hProcess, info.dwProcessId);
}

// The source's handles become null, so its destructor closes nothing.
JobProcess::JobProcess(JobProcess&& other) noexcept
    : job_(std::exchange(other.job_, nullptr)),
      process_(std::exchange(other.process_, nullptr)),
      pid_(other.pid_),
      exit_status_(other.exit_status_) {}

JobProcess& JobProcess::operator=(JobProcess&& other) noexcept {
  if (this != &other) {
    // Releasing the old job here ends whatever still runs in it.
    close();
    job_ = std::exchange(other.job_, nullptr);
    process_ = std::exchange(other.process_, nullptr);
    pid_ = other.pid_;
    exit_status_ = other.exit_status_;
  }
  return *this;
}

JobProcess::~JobProcess() { close(); }

void JobProcess::close() {
  if (process_) CloseHandle(std::exchange(process_, nullptr));
  if (job_) CloseHandle(std::exchange(job_, nullptr));
}

// The job call reaches descendants even after check_exit has given up the process handle.
void JobProcess::kill_tree() {
  if (job_) TerminateJobObject(job_, 1);
  if (process_) TerminateProcess(process_, 1);
  (void)check_exit();
}

std::expected<std::optional<DWORD>, std::string> JobProcess::check_exit() {
  // The stored status must come first, since the process handle is null once it has been
  // collected.
  if (exit_status_) return exit_status_;
  if (!process_) return std::unexpected(windows_error_text(ERROR_INVALID_HANDLE));
  DWORD waited = WaitForSingleObject(process_, 0);
  if (waited == WAIT_TIMEOUT) return std::optional<DWORD>();
  if (waited == WAIT_FAILED) return std::unexpected(windows_error_text(GetLastError()));
  DWORD status = 0;
  if (!GetExitCodeProcess(process_, &status)) return std::unexpected(windows_error_text(GetLastError()));
  exit_status_ = status;
  CloseHandle(std::exchange(process_, nullptr));
  return exit_status_;
}

}  // namespace orvane
