#pragma once
// A child process started inside a job object of its own: suspended, put in
// the job (kill-on-close), then resumed, so the child and everything it
// starts belong to the job before any of its code runs. Started without a
// console window, its standard handles on the null device. Ending the job
// ends the whole tree at once.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// One argument quoted as the C run time's command-line parser reads it back.
std::wstring quote_windows_argument(const std::wstring& argument);

class JobProcess {
 public:
  // The error is the system's text for the failed step.
  static std::expected<JobProcess, std::string> start(const std::filesystem::path& program,
                                                      const std::vector<std::wstring>& arguments);
  JobProcess(JobProcess&& other) noexcept;
  JobProcess& operator=(JobProcess&& other) noexcept;
  JobProcess(const JobProcess&) = delete;
  JobProcess& operator=(const JobProcess&) = delete;
  // Closing the job's last handle ends every process still in it.
  ~JobProcess();

  DWORD pid() const { return pid_; }
  HANDLE process_handle() const { return process_; }
  // Ends the process and every process it started; never fails. The exit
  // status is then 1.
  void kill_tree();
  // The exit status once the process has ended, none while it runs.
  std::expected<std::optional<DWORD>, std::string> check_exit();

 private:
  JobProcess(HANDLE job, HANDLE process, DWORD pid) : job_(job), process_(process), pid_(pid) {}
  void close();

  HANDLE job_ = nullptr;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::optional<DWORD> exit_status_;
};

}  // namespace orvane
