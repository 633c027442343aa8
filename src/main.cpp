// The program: start-up in its fixed order, the wiring of every subsystem
// into the command table, the event loop, and the exit step.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_setup.h"
#include "app/app_state.h"
#include "app/capture_overlay.h"
#include "app/command_dispatcher.h"
#include "app/tray_menu.h"
#include "base/own_executable.h"
#include "base/task_runtime.h"
#include "capture/capture_app.h"
#include "capture/capture_pipeline.h"
#include "capture/desktop_capture.h"
#include "capture/drag_paste.h"
#include "config/settings_file.h"
#include "config/settings_json.h"
#include "config/settings_load.h"
#include "config/settings_save.h"
#include "context/app_context.h"
#include "context/asset_table.h"
#include "engine/gpu_backend.h"
#include "engine/speech_engine_context.h"
#include "engine/streamed_download.h"
#include "engine/whisper_model_catalogue.h"
#include "engine/whisper_model_commands.h"
#include "engine/whisper_server_control.h"
#include "engine/whisper_server_location.h"
#include "platform/app_paths.h"
#include "platform/audio/sound_output_portaudio.h"
#include "platform/earlier_product.h"
#include "platform/gtk/display_loss.h"
#include "platform/gtk/folder_dialog_gtk.h"
#include "platform/gtk/gtk_drag_source.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/tray_appindicator.h"
#include "platform/gtk/x11_window_id.h"
#include "platform/login_autostart.h"
#include "platform/single_instance.h"
#include "platform/url_opener.h"
#include "providers/local_server.h"
#include "providers/provider_context.h"
#include "services/api_key_store.h"
#include "services/daily_note.h"
#include "services/folder_picker.h"
#include "services/history_store.h"
#include "services/key_protector.h"
#include "services/sound_effects.h"
#include "services/update_service.h"
#include "services/updater.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

std::filesystem::path own_executable(const char* argv0) {
  if (auto exe = own_executable_path()) return *exe;
  return std::filesystem::absolute(argv0);
}

// Runs `body` on a thread of its own with an 8 MiB stack and waits for it.
std::expected<void, std::string> run_on_context_thread(std::function<void()> body) {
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
  if (rc != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.failed) return std::unexpected(std::string("creating the compiled-in context failed"));
  return {};
}

// A later launch may arrive before the windows exist; it is served once they do.
class SecondLaunchRelay {
 public:
  void arrived() {
    std::lock_guard lock(mutex_);
    if (handler_) {
      handler_();
    } else {
      pending_ = true;
    }
  }
  void attach(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    if (pending_) handler_();
    pending_ = false;
  }
  void detach() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::function<void()> handler_;
  bool pending_ = false;
};

class NotePicker : public FolderPicker {
 public:
  explicit NotePicker(GtkFolderDialog& dialog) : dialog_(dialog) {}
  std::optional<std::filesystem::path> pick_folder() override { return dialog_.choose_folder(""); }

 private:
  GtkFolderDialog& dialog_;
};

// What a settings save applies besides the file and the state.
class SaveHooks : public SettingsSaveHooks {
 public:
  SaveHooks(LoginAutostart& autostart, std::function<std::expected<void, std::string>(const AppSettings&)> shortcuts,
            std::function<void()> refresh_tray)
      : autostart_(autostart), shortcuts_(std::move(shortcuts)), refresh_tray_(std::move(refresh_tray)) {}
  std::expected<void, std::string> register_shortcuts(const AppSettings& settings) override {
    return shortcuts_ ? shortcuts_(settings) : std::expected<void, std::string>{};
  }
  std::expected<bool, std::string> autostart_enabled() override { return autostart_.is_enabled(); }
  std::expected<void, std::string> enable_autostart() override { return autostart_.enable(); }
  std::expected<void, std::string> disable_autostart() override { return autostart_.disable(); }
  void stop_whisper_server(AppStateData& data) override { orvane::stop_whisper_server(data); }
  void refresh_tray_menu() override { refresh_tray_(); }

 private:
  LoginAutostart& autostart_;
  std::function<std::expected<void, std::string>(const AppSettings&)> shortcuts_;
  std::function<void()> refresh_tray_;
};

JsonResult null_or_error(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return json(nullptr);
}

template <class T, class F>
JsonResult map_result(std::expected<T, std::string> r, F&& to_json) {
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}


// The providers' view of the local speech engine.
class EngineForProviders : public LocalServerEngine {
 public:
  explicit EngineForProviders(const SpeechEngineContext& engine) : engine_(engine) {}
  std::expected<std::optional<std::filesystem::path>, std::string> ensure_gpu_backend(
      const AppSettings& settings) override {
    return ensure_gpu_backend_or_fallback(engine_, settings);
  }
  std::expected<std::filesystem::path, std::string> locate_whisper_server(const AppSettings& settings) override {
    return orvane::locate_whisper_server(engine_.paths, settings, engine_.search);
  }
  std::expected<std::filesystem::path, std::string> selected_model_file(const AppSettings& settings) override {
    return orvane::selected_model_file(engine_.paths, settings);
  }
  std::expected<LocalServerExit, std::string> check_server_exit(WhisperServerProcess& server) override {
    auto check = orvane::check_server_exit(server);
    if (!check) return std::unexpected(check.error());
    return LocalServerExit{check->ended, check->wait_status};
  }
  void kill_server_process_tree(WhisperServerProcess& server) override { orvane::kill_server_process_tree(server); }

 private:
  const SpeechEngineContext& engine_;
};

}  // namespace

int run(int argc, char** argv) {
  GtkShell::prepare_process_environment();
  const std::vector<std::string> args(argv, argv + argc);
  const std::filesystem::path exe = own_executable(argv[0]);
  const AppPaths paths = AppPaths::from_environment(exe);

  // Single instance first: a later launch hands over and ends here.
  auto relay = std::make_shared<SecondLaunchRelay>();
  auto claim = claim_single_instance(user_runtime_dir("orvane"), kAppIdentifier, [relay] { relay->arrived(); });
  if (claim && claim->handed_over) return 0;
  if (!claim) std::fprintf(stderr, "Orvane: single instance unavailable: %s\n", claim.error().c_str());

  AppState state(default_app_settings());

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while building Orvane: cannot open the display\n");
    return 1;
  }
  g_set_prgname(kAppIdentifier);

  std::optional<AppContext> context;
  if (auto built = run_on_context_thread([&] { context = build_app_context(embedded_asset_table()); }); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return built.error().starts_with("unable to create thread") ? 1 : 101;
  }

  TaskRuntime runtime;
  GtkShell shell(GtkShellOptions{
      .assets = context->assets,
      .grants = &context->grants,
      .open_external = [](const std::string& uri) { (void)open_uri_in_browser(uri); },
      .share_web_process = true,
      .window_icon = context->default_icon,
      .version = context->version_text,
      .product_name = context->product_name,
      .identifier = context->identifier,
  });

  // Services in start-up order: single instance (above), folder picker,
  // global shortcuts, login autostart, updater.
  GtkFolderDialog folder_dialog([&shell] { return shell.gtk_window("settings"); });
  NotePicker note_picker(folder_dialog);
  XdgLoginAutostart autostart(XdgLoginAutostart::config_home_from_environment().value_or("/nonexistent"), exe);
  // An installed update ends the program the usual way, exit steps and all;
  // the new version starts once this process has ended.
  std::mutex restart_mutex;
  std::optional<std::filesystem::path> restart_program;
  UpdaterFactory make_updater = [&] {
    return Updater::create(default_updater_config([&](const std::filesystem::path& program) {
      {
        std::lock_guard lock(restart_mutex);
        restart_program = program;
      }
      shell.request_exit(0);
    }));
  };

  CaptureOverlay overlay(shell);
  AppIndicatorTray tray(user_runtime_dir("orvane"));
  SodiumKeyProtector key_protector(user_key_file_path(paths).value_or(std::filesystem::path("/nonexistent/key")));
  PortAudioSoundSink sound_sink;
  const StreamedDownloader downloader;
  const ExecutableSearch search = ExecutableSearch::from_process();
  const SpeechEngineContext engine{paths, shell, downloader, search};

  // The dictation pipeline and its neighbours.
  EngineForProviders provider_engine(engine);
  const ProviderContext providers(
      state, shell, runtime,
      [&](std::string_view provider) { return load_api_key(paths, key_protector, provider); }, provider_engine);
  const auto desktop_capture = DesktopCapture::create({
      shell, state, overlay, runtime, paths, providers, sound_sink, key_protector,
      [&shell](std::string_view label) { return x11_window_id(shell.gtk_window(label)); }});
  if (const auto& error = desktop_capture->shortcuts_error())
    std::fprintf(stderr, "Orvane: global shortcuts unavailable: %s\n", error->c_str());
  const CaptureHandle& capture = desktop_capture->app();
  AudioInput* const audio = desktop_capture->microphone();

  std::function<std::expected<void, std::string>(const AppSettings&)> register_shortcuts;
  if (!desktop_capture->shortcuts_error()) {
    register_shortcuts = [&capture](const AppSettings& s) { return orvane::register_shortcuts(capture, s); };
  }

  SaveHooks save_hooks(autostart, [&](const AppSettings& s) {
    return register_shortcuts ? register_shortcuts(s) : std::expected<void, std::string>{};
  }, [&] { refresh_tray_menu(state, tray); });
  const SettingsServices settings_services{paths, shell, save_hooks};

  TrayContext tray_context{state,
                           shell,
                           tray,
                           [&](const AppSettings& s) { return write_settings_file(paths, s); },
                           [&] { return show_settings_window(shell); },
                           [&](int code) { shell.request_exit(code); },
                           [](const AppSettings& s) { return settings_to_json(s); }};

  // The command table.
  CommandDispatcher dispatcher([](const json& v) { return settings_from_value(v); },
                               [&runtime](std::function<void()> task) { runtime.spawn_blocking(std::move(task)); });
  auto on = [&](std::string_view name, CommandHandler handler) { dispatcher.set_handler(name, std::move(handler)); };
  on("open_settings_window", [&](const CommandArgs&) { return null_or_error(show_settings_window(shell)); });
  on("resize_capture_overlay",
     [&](const CommandArgs& a) { return null_or_error(overlay.fit_capture_overlay_for_view(a.number(0))); });
  on("save_settings", [&](const CommandArgs& a) {
    return null_or_error(save_settings(settings_services, state, a.settings(0)));
  });
  on("get_settings", [&](const CommandArgs&) {
    return map_result(get_settings(state), [](const AppSettings& s) { return settings_to_json(s); });
  });
  on("list_whisper_models", [&](const CommandArgs&) { return list_whisper_models(paths); });
  on("delete_whisper_model", [&](const CommandArgs& a) {
    return map_result(delete_whisper_model(paths, state, a.text(0)), model_info_to_reply);
  });
  on("open_whisper_model_folder",
     [&](const CommandArgs& a) { return open_whisper_model_folder(paths, a.optional_text(0)); });
  on("whisper_backend_status", [&](const CommandArgs&) { return whisper_backend_status(paths); });
  on("delete_whisper_backend", [&](const CommandArgs&) { return delete_whisper_backend(paths, state); });
  on("download_whisper_model", [&](const CommandArgs& a) {
    return map_result(download_whisper_model(engine, state, a.text(0)), model_info_to_reply);
  });
  on("list_audio_devices", [&](const CommandArgs&) -> JsonResult {
    if (!audio) return std::unexpected(std::string("PortAudio could not be initialised"));
    auto devices = list_input_devices(*audio);
    if (!devices) return std::unexpected(devices.error());
    return json(*devices);
  });
  on("reject_pending", [&](const CommandArgs&) { return null_or_error(reject_pending_review(capture)); });
  on("update_pending_text",
     [&](const CommandArgs& a) { return null_or_error(update_pending_review_text(capture, a.text(0))); });
  on("approve_pending_with_text",
     [&](const CommandArgs& a) { return null_or_error(approve_pending_review_with_text(capture, a.text(0))); });
  on("dismiss_overlay", [&](const CommandArgs&) { return null_or_error(dismiss_pending_delivery(capture)); });
  on("complete_pending_paste",
     [&](const CommandArgs&) { return null_or_error(complete_pending_paste_delivery(capture, std::nullopt)); });
  // The native drag of a waiting paste, where the display can run one.
  std::optional<GtkDragSource> drag_source;
  if (GtkDragSource::available()) drag_source.emplace(shell);
  if (drag_source) {
    on("start_pending_paste_drag", [&](const CommandArgs& a) -> JsonResult {
      auto outcome = drag_pending_paste(capture, shell, *drag_source, a.text(0), a.text(1));
      if (!outcome) return std::unexpected(outcome.error());
      return json(*outcome);
    });
  }
  on("get_history", [&](const CommandArgs&) -> JsonResult { return get_history(paths); });
  on("save_secret", [&](const CommandArgs& a) {
    return null_or_error(save_secret(paths, key_protector, a.text(0), a.text(1)));
  });
  on("clear_history", [&](const CommandArgs&) { return null_or_error(clear_history(paths)); });
  on("delete_history_entry",
     [&](const CommandArgs& a) { return null_or_error(delete_history_entry(paths, a.text(0))); });
  on("install_update", [&](const CommandArgs&) {
    return null_or_error(install_update(state, shell, runtime, make_updater));
  });
  on("download_update", [&](const CommandArgs&) -> JsonResult {
    download_update(state, shell, runtime, make_updater);
    return json(nullptr);
  });
  on("get_update_status",
     [&](const CommandArgs&) -> JsonResult { return update_status_to_json(get_update_status(state)); });
  on("get_secret_status",
     [&](const CommandArgs&) -> JsonResult { return get_secret_status(paths, key_protector); });
  on("pick_obsidian_folder", [&](const CommandArgs&) -> JsonResult { return choose_note_folder(note_picker); });
  on("get_sound_effects_library", [&](const CommandArgs&) {
    return map_result(scan_sounds_folder(paths), sound_library_to_json);
  });
  on("open_sounds_folder", [&](const CommandArgs&) { return null_or_error(reveal_sounds_folder(paths)); });
  on("preview_sound_effect", [&](const CommandArgs& a) {
    return null_or_error(play_sound_preview(state, paths, sound_sink, a.text(0), a.optional_text(1)));
  });

  shell.set_close_hook([&](const std::string& label) { return hide_settings_on_close(shell, label); });
  shell.set_command_hook([&](CommandCall call) { return dispatcher.dispatch_command(std::move(call)); });
  shell.create_windows(context->windows);
  relay->attach([&shell] { shell.run_on_main([&shell] { (void)show_settings_window(shell); }); });

  // The setup step, once the event loop runs.
  SetupServices setup{
      [] { kill_earlier_product_process(); },
      [&] { return load_settings(paths); },
      [&](const AppSettings& s) -> std::expected<void, std::string> {
        return register_shortcuts ? register_shortcuts(s) : std::expected<void, std::string>{};
      },
      [](const AppSettings& s) { return build_tray_menu(s); },
      [&] { return context->default_icon.pixels != nullptr; },
      [&](const TrayMenu& menu) {
        return tray.create_icon({kTrayIconId, context->default_icon, kTrayTooltip, true}, menu,
                                [&](const std::string& id) { on_tray_menu_event(tray_context, id); });
      },
      [&] { return shell.has_window("settings"); },
      [&] { return shell.show_window("settings"); },
      [&] { return shell.focus_window("settings"); },
      [&] { runtime.spawn_blocking([&] { check_for_update(state, shell, make_updater); }); },
      [&] {
        // Only the copy that holds the instance lock knows no other is recording.
        if (!claim || !claim->primary) return;
        if (auto folder = paths.local_data_dir()) remove_leftover_recordings(*folder);
      },
  };
  shell.run_on_main([&] {
    (void)run_setup(state, setup, args, [&](const std::string& error) { shell.show_notice("settings", error); });
  });

  ExitServices exit_services{
      [&] { capture->drag_token_generation.fetch_add(1); },
      [&] { capture->services.modifier_hook->stop(); },
      [](WhisperServerProcess& server) { kill_server_process_tree(server); },
  };
  // A lost display runs the exit steps too; the keyboard hook's thread, whose
  // own connection is gone as well, ends with the process.
  on_display_lost([&state, &exit_services] {
    ExitServices lost{exit_services.raise_drag_token_generation, nullptr, exit_services.kill_server_process_tree};
    on_exit_event(state, lost);
  });
  // A logout or kill request ends the loop the same way as "終了", so the exit
  // step still ends the speech server.
  struct SignalExit {
    GtkShell* shell;
    int signal;
  };
  SignalExit on_term{&shell, SIGTERM}, on_int{&shell, SIGINT}, on_hup{&shell, SIGHUP};
  for (SignalExit* s : {&on_term, &on_int, &on_hup}) {
    g_unix_signal_add(s->signal, [](gpointer p) -> gboolean {
      auto* exit = static_cast<SignalExit*>(p);
      exit->shell->request_exit(128 + exit->signal);
      return G_SOURCE_REMOVE;
    }, s);
  }
  const int code = shell.run([&] { on_exit_event(state, exit_services); });
  capture->abandon_running_job();  // a dictation still in flight leaves no recording behind

  relay->detach();
  claim = std::unexpected(std::string());  // releases the instance lock and socket
  {
    std::lock_guard lock(restart_mutex);
    if (restart_program) {
      if (auto started = start_when_this_process_ends(*restart_program); !started)
        std::fprintf(stderr, "Orvane: the updated program could not be started: %s\n", started.error().c_str());
    }
  }
  // Work still running on the run time must not outlive the windows; a task
  // stuck in a transfer is not waited for beyond a few seconds.
  std::thread([code] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::_Exit(code);
  }).detach();
  runtime.stop();
  return code;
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
