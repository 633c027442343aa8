// The program: the composition root. run() makes each side of the program
// in the order start-up needs, joins them through the command table and the
// exit handlers, and runs the event loop.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_setup.h"
#include "app/capture_overlay.h"
#include "app/command_dispatcher.h"
#include "app/program_commands.h"
#include "app/save_hooks.h"
#include "app/tray_menu.h"
#include "base/on_demand_library.h"
#include "base/own_executable.h"
#include "base/task_runtime.h"
#include "capture/capture_app.h"
#include "capture/capture_pipeline.h"
#include "compose/audio_input_factory.h"
#include "compose/desktop_capture.h"
#include "compose/desktop_services.h"
#include "compose/desktop_shell.h"
#include "compose/drag_source_factory.h"
#include "config/settings_file.h"
#include "config/settings_json.h"
#include "config/settings_load.h"
#include "context/app_context.h"
#include "context/asset_table.h"
#include "engine/engine_for_providers.h"
#include "engine/speech_engine_context.h"
#include "engine/streamed_download.h"
#include "engine/whisper_server_control.h"
#include "engine/whisper_server_location.h"
#include "platform/app_paths.h"
#include "platform/earlier_product.h"
#include "platform/login_autostart.h"
#include "platform/process_environment.h"
#include "platform/second_launch_relay.h"
#include "platform/single_instance.h"
#include "platform/url_opener.h"
#include "providers/provider_context.h"
#include "services/api_key_store.h"
#include "services/key_protector.h"
#include "services/note_picker.h"
#include "services/update_service.h"
#include "services/updater.h"
#include "state/app_state.h"
#include "state/settings_save.h"

namespace orvane {
namespace {

constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;

// What ends start-up before the event loop runs, with the exit code it ends
// the process with.
struct StartupError {
  int exit_code;
  std::string message;
};

// What the program was started with.
struct Launch {
  Launch(int argc, char** argv)
      : args(argv, argv + argc), exe(own_executable(argv[0])), paths(AppPaths::from_environment(exe)) {}

  static std::filesystem::path own_executable(const char* argv0) {
    if (auto exe = own_executable_path()) return *exe;
    return std::filesystem::absolute(argv0);
  }

  const std::vector<std::string> args;
  const std::filesystem::path exe;
  const AppPaths paths;
};

// This copy's hold on the user session, and the way later launches reach it.
struct Instance {
  bool handed_over() const { return claim && claim->handed_over; }
  // Only the copy that holds the instance lock knows no other is recording.
  bool primary() const { return claim && claim->primary; }
  // Later launches wait for this copy's end and start then.
  void end_serving() {
    if (primary()) claim->primary->end_serving();
  }
  void release() {
    relay->detach();
    claim = std::unexpected(std::string());  // releases the instance lock and socket
  }

  std::shared_ptr<SecondLaunchRelay> relay = std::make_shared<SecondLaunchRelay>();
  std::expected<SingleInstanceClaim, std::string> claim = std::unexpected(std::string());
};

// First of all: a later launch hands over to the running copy and ends here,
// before it has opened a display or touched any file.
Instance claim_instance() {
  Instance instance;
  instance.claim =
      claim_single_instance(user_runtime_dir("orvane"), kAppIdentifier,
                            [relay = instance.relay](LaunchServed served) { relay->arrived(std::move(served)); });
  if (!instance.claim)
    std::fprintf(stderr, "Orvane: single instance unavailable: %s\n", instance.claim.error().c_str());
  return instance;
}

// Runs `body` on a thread of its own with an 8 MiB stack and waits for it.
std::expected<void, StartupError> run_on_context_thread(std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  struct Job {
    std::function<void()> body;
    bool failed = false;
  } job{std::move(body)};
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->body();
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return std::unexpected(
        StartupError{1, std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc)});
  pthread_join(thread, nullptr);
  if (job.failed) return std::unexpected(StartupError{101, "creating the compiled-in context failed"});
  return {};
}

// Work a later step of start-up needs done, begun at once on a thread of its
// own so that the steps between do not wait for it.
class Beside {
 public:
  explicit Beside(std::function<void()> work) : thread_(std::move(work)) {}
  ~Beside() { wait(); }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// What start-up begins before it opens the display.
struct EarlyWork {
  // The search of every process for the earlier product; setup's first step
  // waits for its end, so it is still over before the settings are read.
  Beside earlier_product{[] { kill_earlier_product_process(); }};
};

// The compiled-in context, the task run time and the windows' shell.
struct ShellSide {
  ShellSide(AppContext built, const Launch& launch)
      : context(std::move(built)),
        desktop(DesktopShellOptions{
            .assets = context.assets,
            .grants = &context.grants,
            .open_external = [](const std::string& uri) { (void)open_uri_in_browser(uri); },
            .program_folder = launch.exe.parent_path(),
            .keep_memory_while_shown = {"settings"},
            .window_icon = context.default_icon,
            .version = context.version_text,
            .product_name = context.product_name,
            .identifier = context.identifier,
        }),
        shell(desktop.shell()) {}

  const AppContext context;
  TaskRuntime runtime;
  DesktopShell desktop;
  Shell& shell;
};

// The display before any window or service that draws; the context is built
// on a thread of its own for the stack its parsers need.
std::expected<std::unique_ptr<ShellSide>, StartupError> make_shell(int& argc, char**& argv, const Launch& launch) {
  if (!DesktopShell::open_display(argc, argv, kAppIdentifier))
    return std::unexpected(StartupError{1, "error while building Orvane: cannot open the display"});
  std::optional<AppContext> context;
  if (auto built = run_on_context_thread([&] { context = build_app_context(embedded_asset_table()); }); !built)
    return std::unexpected(built.error());
  return std::make_unique<ShellSide>(std::move(*context), launch);
}

// Where an installed update asks to be started once this process has ended.
struct RestartRequest {
  void set(const std::filesystem::path& program) {
    std::lock_guard lock(mutex);
    this->program = program;
  }
  std::optional<std::filesystem::path> get() {
    std::lock_guard lock(mutex);
    return program;
  }

  std::mutex mutex;
  std::optional<std::filesystem::path> program;
};

// The shell's services in start-up order (the single instance came first):
// folder picker, login autostart, updater; then what the windows and the
// rooms' commands work with.
struct Services {
  Services(ShellSide& side, const Launch& launch)
      : folder_dialog(make_folder_dialog(side.desktop)),
        note_picker(*folder_dialog),
        autostart(make_login_autostart(launch.exe)),
        // An installed update ends the program the usual way, exit steps and
        // all; the new version starts once this process has ended.
        make_updater([this, &shell = side.shell] {
          return Updater::create(default_updater_config([this, &shell](const std::filesystem::path& program) {
            restart.set(program);
            shell.request_exit(0);
          }));
        }),
        overlay(side.shell),
        tray(make_tray(user_runtime_dir("orvane"))),
        key_protector(make_key_protector(launch.paths)),
        sound_sink(make_sound_output()),
        search(ExecutableSearch::from_process()),
        engine{launch.paths, side.shell, downloader, search} {}

  const std::unique_ptr<FolderDialog> folder_dialog;
  NotePicker note_picker;
  const std::unique_ptr<LoginAutostart> autostart;
  RestartRequest restart;
  UpdaterFactory make_updater;
  CaptureOverlay overlay;
  const std::unique_ptr<Tray> tray;
  const std::unique_ptr<KeyProtector> key_protector;
  const std::unique_ptr<SoundSink> sound_sink;
  const StreamedDownloader downloader;
  const ExecutableSearch search;
  const SpeechEngineContext engine;
};

// The dictation pipeline and its neighbours: the providers over the speech
// engine, the global shortcuts, the microphone and the native drag.
struct CaptureSide {
  CaptureSide(ShellSide& side, AppState& state, Services& services, const AppPaths& paths)
      : provider_engine(services.engine),
        providers(
            state, side.shell, side.runtime,
            [&paths, &services](std::string_view provider) {
              return load_api_key(paths, *services.key_protector, provider);
            },
            provider_engine),
        desktop(DesktopCapture::create(
            {side.shell, state, services.overlay, side.runtime, paths, providers, *services.sound_sink,
             [&desktop = side.desktop](std::string_view label) { return desktop.native_window(label); }})) {
    if (const auto& error = desktop->shortcuts_error())
      std::fprintf(stderr, "Orvane: global shortcuts unavailable: %s\n", error->c_str());
    // The native drag of a waiting paste, where the display can run one.
    drag_source = make_drag_source(side.desktop);
  }

  const CaptureHandle& app() const { return desktop->app(); }
  // Without a shortcut service there is nothing to register, and no error.
  std::expected<void, std::string> register_shortcuts(const AppSettings& settings) const {
    if (desktop->shortcuts_error()) return {};
    return orvane::register_shortcuts(app(), settings);
  }
  // Every grab, taken back from the display server before this returns.
  void release_shortcuts() const {
    if (!desktop->shortcuts_error()) (void)app()->services.shortcuts->unregister_all();
  }

  EngineForProviders provider_engine;
  const ProviderContext providers;
  const std::unique_ptr<DesktopCapture> desktop;
  std::unique_ptr<DragSource> drag_source;
};

// The command table over every side made so far, and what a settings save
// applies besides the file and the state.
struct Commands {
  Commands(ShellSide& side, AppState& state, Services& services, CaptureSide& capture, const AppPaths& paths)
      : save_hooks(
            *services.autostart, [&capture](const AppSettings& s) { return capture.register_shortcuts(s); },
            [&state, &services] { refresh_tray_menu(state, *services.tray); }),
        settings{paths, side.shell, save_hooks},
        dispatcher([](const nlohmann::ordered_json& v) { return settings_from_value(v); },
                   [&runtime = side.runtime](std::function<void()> task) { runtime.spawn_blocking(std::move(task)); }) {
    register_program_commands(dispatcher,
                              ProgramCommandContext{
                                  .app = {side.shell, services.overlay, settings, state},
                                  .capture = {capture.app(), side.shell, capture.desktop->microphone(),
                                              capture.drag_source.get()},
                                  .engine = {paths, state, services.engine},
                                  .user_data = {paths, state, side.shell, side.runtime, *services.key_protector,
                                                services.note_picker, *services.sound_sink, services.make_updater},
                              });
  }

  SaveHooks save_hooks;
  const SettingsServices settings;
  CommandDispatcher dispatcher;
};

// Where the pages' calls go once the commands exist.
class CommandRoute {
 public:
  void to(Commands& commands) { commands_ = &commands; }
  bool operator()(CommandCall call) const {
    return commands_ && commands_->dispatcher.dispatch_command(std::move(call));
  }

 private:
  Commands* commands_ = nullptr;
};

// The windows come before the capture side and the commands, so that their
// web process starts as early as it can. The hooks still go
// in first, and a page's call is read only once the event loop runs, when
// the commands exist; a later launch is served once the windows are there.
void open_windows(ShellSide& side, const CommandRoute& route, Instance& instance) {
  Shell& shell = side.shell;
  side.desktop.set_close_hook([&shell](const std::string& label) { return hide_settings_on_close(shell, label); });
  side.desktop.set_command_hook([&route](CommandCall call) { return route(std::move(call)); });
  side.desktop.create_windows(side.context.windows);
  instance.relay->attach([&side](LaunchServed served) {
    side.shell.run_on_main([&side, served = std::move(served)] {
      (void)show_settings_window(side.shell);
      // The launch ends on this answer, so it waits for whatever the loop
      // has of higher priority: a quit already asked for (a signal's too)
      // ends the loop first, and the launch is told to start after us.
      side.desktop.when_idle(served);
    });
  });
}

// The setup step and the tray menu it builds: queued now, run once the
// event loop runs.
struct Setup {
  Setup(ShellSide& side, AppState& state, Services& services, CaptureSide& capture, const Launch& launch,
        const Instance& instance, EarlyWork& early)
      : tray{state,
             side.shell,
             *services.tray,
             [&paths = launch.paths](const AppSettings& s) { return write_settings_file(paths, s); },
             [&shell = side.shell] { return show_settings_window(shell); },
             [&shell = side.shell](int code) { shell.request_exit(code); },
             [](const AppSettings& s) { return settings_to_json(s); }},
        services_{
            [&early] { early.earlier_product.wait(); },
            [&paths = launch.paths] { return load_settings(paths); },
            [&capture](const AppSettings& s) { return capture.register_shortcuts(s); },
            [](const AppSettings& s) { return build_tray_menu(s); },
            [&side] { return side.context.default_icon.pixels != nullptr; },
            [this, &side, &services](const TrayMenu& menu) {
              return services.tray->create_icon({kTrayIconId, side.context.default_icon, kTrayTooltip, true}, menu,
                                                [this](const std::string& id) { on_tray_menu_event(tray, id); });
            },
            [&shell = side.shell] { return shell.has_window("settings"); },
            [&shell = side.shell] { return shell.show_window("settings"); },
            [&shell = side.shell] { return shell.focus_window("settings"); },
            [&side, &state, &services] {
              side.runtime.spawn_blocking(
                  [&side, &state, &services] { check_for_update(state, side.shell, services.make_updater); });
            },
            [&instance, &paths = launch.paths] {
              if (!instance.primary()) return;
              if (auto folder = paths.local_data_dir()) remove_leftover_recordings(*folder);
            },
            [&paths = launch.paths] { restrict_private_data(paths); },
        } {
    side.shell.run_on_main([this, &side, &state, &args = launch.args] {
      (void)run_setup(state, services_, args,
                      [&side](const std::string& error) { side.desktop.show_notice("settings", error); });
    });
  }

  TrayContext tray;

 private:
  SetupServices services_;
};

// Every end of the loop runs the exit step: the tray's "終了", a lost
// display, a logout or kill request.
struct ExitHandlers {
  ExitHandlers(ShellSide& side, AppState& state, CaptureSide& capture, Instance& instance)
      : state(state),
        capture(capture),
        instance(instance),
        services{
            [&capture] { capture.app()->drag_token_generation.fetch_add(1); },
            [&capture] { capture.app()->services.modifier_hook->stop(); },
            [](WhisperServerProcess& server) { kill_server_process_tree(server); },
            [] { end_remaining_servers(); },
        } {
    // A lost display runs the exit steps too; the keyboard hook's thread,
    // whose own connection is gone as well, ends with the process.
    DesktopShell::on_display_lost([this] {
      ExitServices lost{services.raise_drag_token_generation, nullptr, services.kill_server_process_tree,
                        services.end_remaining_servers};
      on_exit_event(this->state, lost);
    });
    // A logout or kill request ends the loop the same way as "終了", so the
    // exit step still ends the speech server.
    side.desktop.end_loop_on({SIGTERM, SIGINT, SIGHUP});
  }

  // A copy started now needs the shortcuts: they go before the slow steps,
  // and later launches wait for this copy's end rather than hand over to it.
  void on_loop_end() {
    capture.release_shortcuts();
    instance.end_serving();
    on_exit_event(state, services);
  }

  AppState& state;
  CaptureSide& capture;
  Instance& instance;
  ExitServices services;
};

// The event loop, then what must happen once it has ended and before the
// process does.
int run_until_exit(ShellSide& side, CaptureSide& capture, Services& services, Instance& instance, ExitHandlers& exit) {
  const int code = side.desktop.run([&exit] { exit.on_loop_end(); });
  capture.app()->abandon_running_job();  // a dictation still in flight leaves no recording behind
  instance.release();
  if (auto program = services.restart.get()) {
    if (auto started = start_when_this_process_ends(*program); !started)
      std::fprintf(stderr, "Orvane: the updated program could not be started: %s\n", started.error().c_str());
  }
  // Work still running on the run time must not outlive the windows; a task
  // stuck in a transfer is not waited for beyond a few seconds.
  std::thread([code] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::_Exit(code);
  }).detach();
  side.runtime.stop();
  return code;
}

// The process holds the decrypted API keys: a crash writes no core file of
// it. A limit rather than PR_SET_DUMPABLE, which would make /proc/<pid>
// root's and keep the user's own tools out. The hard limit stays, so the
// user can raise it again (prlimit), and so can what this process starts.
void keep_core_files_off() {
  struct rlimit core{};
  if (getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur == 0) return;
  core.rlim_cur = 0;
  if (setrlimit(RLIMIT_CORE, &core) != 0)
    std::fprintf(stderr, "Orvane: core files could not be turned off: %s\n", std::strerror(errno));
}

}  // namespace

int run(int argc, char** argv) {
  set_file_size_signal_aside();  // before any thread starts
  keep_core_files_off();
  DesktopShell::prepare_process();  // before any thread starts
  const Launch launch(argc, argv);
  Instance instance = claim_instance();
  if (instance.handed_over()) return 0;
  EarlyWork early;
  // The shared state exists before any service that reaches it.
  AppState state(default_app_settings());
  auto made = make_shell(argc, argv, launch);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().message.c_str());
    return made.error().exit_code;
  }
  ShellSide& side = **made;
  Services services(side, launch);
  CommandRoute route;
  open_windows(side, route, instance);
  CaptureSide capture(side, state, services, launch.paths);
  Commands commands(side, state, services, capture, launch.paths);
  route.to(commands);
  Setup setup(side, state, services, capture, launch, instance, early);
  // The microphone's layer, and the libraries opened on first use, once what
  // setup shows is on the screen: neither is on the way to the first window,
  // and neither then waits for a first press.
  side.desktop.when_idle([] {
    begin_audio_layer();
    std::thread(open_on_demand_libraries).detach();
  });
  ExitHandlers exit(side, state, capture, instance);
  return run_until_exit(side, capture, services, instance, exit);
}

}  // namespace orvane

int main(int argc, char** argv) {
  // Every dictation passes a few buffers of its recording's size (the
  // samples, the WAV image, the HTTP library's copy of the upload) through
  // whichever pool or audio thread handles that step. glibc raises its mmap
  // threshold to the size of the first such buffer freed, so from then on
  // they come from those threads' arenas, which keep the freed space
  // resident: the program grew by megabytes a dictation. A fixed threshold
  // (the default's starting value, and it also fixes the trim threshold)
  // hands every buffer this large straight back to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  return orvane::run(argc, argv);
}
