#include "platform/windows/modifier_hook_windows.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/windows/input_marker.h"

namespace orvane {

// One start's state, shared by the starter, the hook thread and the worker.
struct WindowsModifierHook::Run {
  std::function<void(bool)> on_chord;
  std::atomic<bool> ctrl{false}, windows{false}, chord{false};
  std::atomic<bool> ended{false};  // stop() or a failed start: nothing more is reported
  std::atomic<DWORD> hook_thread_id{0};

  std::mutex queue_lock;
  std::condition_variable queue_ready;
  std::deque<bool> reports;

  void post(bool released) {
    {
      std::lock_guard lock(queue_lock);
      reports.push_back(released);
    }
    queue_ready.notify_one();
  }

  void end() {
    ended = true;
    {
      std::lock_guard lock(queue_lock);
      reports.clear();
    }
    queue_ready.notify_all();
  }

  // The worker: calls the callback in the order of the reports.
  void deliver() {
    while (true) {
      bool released = false;
      {
        std::unique_lock lock(queue_lock);
        queue_ready.wait(lock, [&] { return ended || !reports.empty(); });
        if (ended) return;
        released = reports.front();
        reports.pop_front();
      }
      if (on_chord) on_chord(released);
    }
  }
};

namespace {

// The hook procedure has no context argument: the running hook's state.
std::mutex g_current_lock;
std::shared_ptr<WindowsModifierHook::Run> g_current;

std::shared_ptr<WindowsModifierHook::Run> current_run() {
  std::lock_guard lock(g_current_lock);
  return g_current;
}

enum class Key { Ctrl, Windows, Other };

Key classify(DWORD vk) {
  switch (vk) {
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL: return Key::Ctrl;
    case VK_LWIN:
    case VK_RWIN: return Key::Windows;
    default: return Key::Other;
  }
}

// Runs on the hook thread for every key event of the desktop.
LRESULT CALLBACK modifier_hook_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0 && lparam) {
    const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    const bool ours = (event->flags & LLKHF_INJECTED) && event->dwExtraInfo == kOrvaneInjectedInput;
    Key key = classify(event->vkCode);
    auto run = ours || key == Key::Other ? nullptr : current_run();
    if (run && !run->ended) {
      auto& flag = key == Key::Ctrl ? run->ctrl : run->windows;
      if (wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN) {
        flag = true;
        if (run->ctrl && run->windows && !run->chord.exchange(true)) run->post(false);
      } else if (wparam == WM_KEYUP || wparam == WM_SYSKEYUP) {
        bool was_chord = run->chord.exchange(false);
        flag = false;
        if (was_chord) run->post(true);
      }
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

using Report = std::variant<DWORD, std::string>;

// SetThreadDescription exists from Windows 10 1607 on; older systems keep the
// thread unnamed.
void name_thread(const wchar_t* name) {
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (auto describe =
            reinterpret_cast<Describe>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))) {
      describe(GetCurrentThread(), name);
    }
  }
}

void run_modifier_hook_thread(std::shared_ptr<WindowsModifierHook::Run> run, std::promise<Report> report) {
  name_thread(L"orvane-modifier-hook");
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, modifier_hook_proc, GetModuleHandleW(nullptr), 0);
  if (!hook) {
    report.set_value(std::string("Windowsキーボードフックを開始できませんでした。"));
    return;
  }
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  run->hook_thread_id = GetCurrentThreadId();
  report.set_value(GetCurrentThreadId());
  // A start that gave up waiting has ended the run: do not stay installed.
  if (!run->ended) {
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  UnhookWindowsHookEx(hook);
}

}  // namespace

WindowsModifierHook::~WindowsModifierHook() { stop(); }

std::expected<void, std::string> WindowsModifierHook::start(std::function<void(bool released)> on_chord) {
  stop();
  auto run = std::make_shared<Run>();
  run->on_chord = std::move(on_chord);
  {
    std::lock_guard lock(g_current_lock);
    g_current = run;
  }
  std::promise<Report> promise;
  auto reported = promise.get_future();
  std::thread hook_thread;
  try {
    hook_thread = std::thread(run_modifier_hook_thread, run, std::move(promise));
  } catch (const std::system_error& error) {
    run->end();
    return std::unexpected(std::string(error.what()));
  }
  if (reported.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    // The thread may still install its hook later; it sees the run ended and
    // leaves again at once.
    run->end();
    hook_thread.detach();
    return std::unexpected(
        std::string("Windowsキーボードフックの準備がタイムアウトしました: timed out waiting on channel"));
  }
  Report report = reported.get();
  if (auto* error = std::get_if<std::string>(&report)) {
    hook_thread.join();
    run->end();
    return std::unexpected(*error);
  }
  // The worker is not joined at a stop: it may be inside a callback that
  // waits for the very thread that stops the hook.
  std::thread([run] { run->deliver(); }).detach();
  hook_thread_ = std::move(hook_thread);
  run_ = run;
  return {};
}

void WindowsModifierHook::stop() {
  auto run = std::exchange(run_, nullptr);
  if (!run) return;
  {
    std::lock_guard lock(g_current_lock);
    if (g_current == run) g_current = nullptr;
  }
  run->end();
  // The hook thread only pumps messages and never waits for anyone, so it
  // can be joined from any thread.
  if (DWORD thread = run->hook_thread_id) PostThreadMessageW(thread, WM_QUIT, 0, 0);
  if (hook_thread_.joinable()) hook_thread_.join();
  run->ctrl = false;
  run->windows = false;
  run->chord = false;
}

}  // namespace orvane
