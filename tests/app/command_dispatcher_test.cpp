/*
 * Drives a command dispatcher, loaded with the program's command table, through its public calls
 * and checks what comes back. A call carries a name, optional JSON arguments and a reply callback;
 * dispatching returns whether the name is a command, while the result or error text arrives
 * through the callback. Some commands have replied by the time dispatching returns, others hand a
 * task to the callback given at construction. Most tests collect those tasks in a vector and run
 * them by hand, which makes the order of replies exact; one test gives each task a real thread
 * instead.
 */
#include "app/command_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "app/program_commands.h"
#include "config/settings_json.h"
#include "support/polling.h"
#include "support/program_command_bodies.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;

using testing::CommandBodies;

// The program's own table, each test giving bodies to the commands it calls.
struct Harness {
  // The table is filled in the constructor body, when all members already exist. A body given for
  // a name outside the table makes this throw std::out_of_range, so a misspelt name in a test
  // cannot go unnoticed.
  explicit Harness(CommandBodies bodies = {}) { testing::add_program_commands(dispatcher, std::move(bodies)); }
  // Tasks the dispatcher has posted but nobody has run yet. Declared before the dispatcher, whose
  // callback appends here, so it is constructed earlier and destroyed later.
  std::vector<std::function<void()>> tasks;
  // The first callback decodes arguments of the settings kind, the second receives work to run
  // later. The second captures this, so a Harness must stay at the address where it was built.
  CommandDispatcher dispatcher{[](const json& v) { return settings_from_value(v); },
                               [this](std::function<void()> t) { tasks.push_back(std::move(t)); }};
  // Results in the order they arrive, which for task commands is the order the tasks are run and
  // not the order of the calls.
  std::vector<JsonResult> replies;

  // Arguments left out become an empty object, so a missing key is reported as missing. That
  // differs from call_with_bytes, which passes nullopt to stand for a payload without any JSON.
  bool call(std::string name, json args = json::object()) { return send(std::move(name), std::move(args)); }
  bool call_with_bytes(std::string name) { return send(std::move(name), std::nullopt); }
  // True means only that the name is a command. A call with bad arguments also returns true, and
  // its failure shows up in replies.
  bool send(std::string name, std::optional<json> args) {
    return dispatcher.dispatch_command(CommandCall{std::move(name), std::move(args), "settings",
                                                   [this](JsonResult r) { replies.push_back(std::move(r)); }});
  }
  // Needs at least one reply, and the latest must be an error: back() on an empty vector and
  // error() on a result holding a value are both undefined.
  std::string error() const { return replies.back().error(); }
  // Fits tasks that post no further task while they run, since an append during the loop could
  // reallocate the vector being walked. Clearing at the end keeps a later run from answering the
  // same calls twice.
  void run_tasks() {
    for (auto& t : tasks) t();
    tasks.clear();
  }
};

// Written out by hand and not read from the dispatcher. The first test calls each of these 33
// names and also checks that the table has 33 entries, so a command added to or dropped from the
// table shows up as a failure.
const std::vector<std::string> kAllNames = {"get_platform",
                                            "drag_token_supported",
                                            "open_settings_window",
                                            "resize_capture_overlay",
                                            "save_settings",
                                            "get_settings",
                                            "list_audio_devices",
                                            "reject_pending",
                                            "update_pending_text",
                                            "approve_pending_with_text",
                                            "dismiss_overlay",
                                            "capture_card_ready",
                                            "capture_card_drawn",
                                            "complete_pending_paste",
                                            "start_pending_paste_drag",
                                            "list_whisper_models",
                                            "delete_whisper_model",
                                            "open_whisper_model_folder",
                                            "whisper_backend_status",
                                            "delete_whisper_backend",
                                            "download_whisper_model",
                                            "get_history",
                                            "save_secret",
                                            "clear_history",
                                            "delete_history_entry",
                                            "install_update",
                                            "download_update",
                                            "get_update_status",
                                            "get_secret_status",
                                            "pick_obsidian_folder",
                                            "get_sound_effects_library",
                                            "open_sounds_folder",
                                            "preview_sound_effect"};

TEST(CommandDispatcher, EveryCommandIsHandledAndAnswersOnce) {
  std::vector<std::string> ran;
  CommandBodies bodies;
  for (const auto& name : kAllNames) {
    if (name == "get_platform" || name == "drag_token_supported") continue;  // answered inline, no body to give
    // The name is captured by value because the loop variable is gone when the body runs; ran is
    // captured by reference and outlives the harness.
    bodies[name] = [&ran, name](const CommandArgs&) -> JsonResult {
      ran.push_back(name);
      return json(nullptr);
    };
  }
  Harness h(std::move(bodies));
  ASSERT_EQ(h.dispatcher.names().size(), 33u);
  // One object serves all commands because keys a command does not declare are ignored. It holds
  // the required keys of them all; the optional path and fileName are left out.
  json full = {{"height", 1},       {"generation", 1},         {"settings", settings_to_json(default_app_settings())},
               {"text", "t"},       {"accentColor", "violet"}, {"customAccentColor", ""},
               {"modelId", "tiny"}, {"key", "soniox"},         {"value", "v"},
               {"id", "x"},         {"kind", "start"},         {"width", 1}};
  for (const auto& name : kAllNames) {
    // Comparing with the count before the call proves exactly one reply per command, whether it
    // came during the call or from a task run just after it.
    const std::size_t before = h.replies.size();
    EXPECT_TRUE(h.call(name, full)) << name;
    for (auto& t : h.tasks) t();
    h.tasks.clear();
    ASSERT_EQ(h.replies.size(), before + 1) << name;
    EXPECT_TRUE(h.replies.back().has_value()) << name << ": " << h.replies.back().error();
  }
  // The two inline answers never reach a handler.
  EXPECT_EQ(ran.size(), 31u);
}

TEST(CommandDispatcher, NamesThatAreNotCommandsAreLeftToTheShell) {
  Harness h;
  // Near misses of a real name: other case, a trailing space, one character short or long. The
  // last has 13 bytes, the 12 of get_platform plus a NUL, and would match if the name were
  // compared as a C string.
  for (const std::string& name :
       std::vector<std::string>{"Get_platform", "get_platform ", "", "GET_PLATFORM", "get_platfor", "get_platformx",
                                std::string(16, 'a'), std::string(21, 'a'), std::string(23, 'a'), "plugin:window|close",
                                std::string("get_platform\0", 13)}) {
    EXPECT_FALSE(h.call(name)) << name;
  }
  // For an unknown name the false return is the whole answer. The reply callback stays uncalled,
  // which leaves the caller free to answer in its own way.
  EXPECT_TRUE(h.replies.empty());
  // Two spaces appear because the name is quoted unchanged: its own trailing space is followed by
  // the one in the text.
  EXPECT_EQ(command_not_found_text("get_platform "), "Command get_platform  not found");
  // Guards the test's own premise: the runs of 'a' above have lengths that no command name has. A
  // new command of 16, 21 or 23 bytes fails here and calls for another length above.
  for (std::size_t len : {16u, 21u, 23u}) {
    for (const auto& name : h.dispatcher.names()) EXPECT_NE(name.size(), len);
  }
}

TEST(CommandDispatcher, InlineAnswersIgnoreTheirArguments) {
  Harness h;
  // An array and a JSON null are not objects, so looking up a key in them could not work; these
  // two commands must answer without trying.
  for (json args : {json::object(), json{{"x", 1}}, json::array(), json(nullptr)}) {
    ASSERT_TRUE(h.call("get_platform", args));
    EXPECT_EQ(*h.replies.back(), json(kBuildPlatform));
    ASSERT_TRUE(h.call("drag_token_supported", args));
    EXPECT_EQ(*h.replies.back(), json(false)) << "no native drag is wired";
  }
  // The answer depends on whether start_pending_paste_drag has a body. Giving one is enough to
  // turn it from false to true; the body itself is not run here.
  Harness wired({{"start_pending_paste_drag", [](const CommandArgs&) -> JsonResult { return json("cancelled"); }}});
  ASSERT_TRUE(wired.call("drag_token_supported"));
  EXPECT_EQ(*wired.replies.back(), json(true));
  // Commands without named arguments are not affected by a bytes payload.
  ASSERT_TRUE(h.call_with_bytes("get_platform"));
  EXPECT_EQ(*h.replies.back(), json(kBuildPlatform));
#ifndef _WIN32
  // The pages pick their help texts by it: a Linux build says so.
  EXPECT_STREQ(kBuildPlatform, "linux");
#endif
}

// One call and its outcome. The error text is compared word for word, so any change to the wording
// in the dispatcher has to be made here as well.
struct ArgCase {
  std::string command;
  json args;
  std::string expected_error;  // empty: the handler runs
};

// An absent key and a null value give different texts for a required argument, while an optional
// one accepts both. Keys are matched by exact case, so "Height" leaves height missing. An optional
// argument that is present still has to be of the right type, as the fileName of true shows.
TEST(CommandDispatcher, ArgumentErrorsCarryTheBridgeTexts) {
  const std::vector<ArgCase> cases = {
      {"resize_capture_overlay", json::object(),
       "invalid args `height` for command `resize_capture_overlay`: command resize_capture_overlay missing required key height"},
      {"resize_capture_overlay",
       {{"height", "150"}},
       "invalid args `height` for command `resize_capture_overlay`: invalid type: string \"150\", expected f64"},
      {"resize_capture_overlay",
       {{"height", nullptr}},
       "invalid args `height` for command `resize_capture_overlay`: invalid type: null, expected f64"},
      {"resize_capture_overlay",
       {{"Height", 150}},
       "invalid args `height` for command `resize_capture_overlay`: command resize_capture_overlay missing required key height"},
      {"update_pending_text",
       {{"text", nullptr}},
       "invalid args `text` for command `update_pending_text`: invalid type: null, expected a string"},
      {"update_pending_text",
       {{"text", 5}},
       "invalid args `text` for command `update_pending_text`: invalid type: integer `5`, expected a string"},
      {"start_pending_paste_drag",
       {{"accentColor", "violet"}},
       "invalid args `customAccentColor` for command `start_pending_paste_drag`: command start_pending_paste_drag "
       "missing required key customAccentColor"},
      {"save_secret",
       {{"value", "v"}},
       "invalid args `key` for command `save_secret`: command save_secret missing required key key"},
      {"preview_sound_effect",
       {{"kind", "start"}, {"fileName", true}},
       "invalid args `fileName` for command `preview_sound_effect`: invalid type: boolean `true`, expected a string"},
      {"delete_history_entry",
       {{"id", json::array()}},
       "invalid args `id` for command `delete_history_entry`: invalid type: sequence, expected a string"},
      {"save_settings",
       {{"settings", "x"}},
       "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected struct AppSettings"},
      {"resize_capture_overlay", {{"height", 150}, {"extra", "ignored"}}, ""},
      {"open_whisper_model_folder", json::object(), ""},
      {"open_whisper_model_folder", {{"path", nullptr}}, ""},
      {"preview_sound_effect", {{"kind", "stop"}, {"fileName", nullptr}}, ""},
  };
  for (const auto& c : cases) {
    bool ran = false;
    // The body is registered under the command being tested, so ran tells whether decoding let the
    // call through. A faulty argument must stop the call before the body has any effect.
    Harness h({{c.command, [&](const CommandArgs&) -> JsonResult {
                  ran = true;
                  return json(nullptr);
                }}});
    ASSERT_TRUE(h.call(c.command, c.args));
    // Needed for the commands that answer from a task, such as delete_history_entry; for those
    // that answer at once there is nothing to run.
    h.run_tasks();
    ASSERT_EQ(h.replies.size(), 1u);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(ran) << c.command << " " << c.args.dump();
      EXPECT_TRUE(h.replies[0].has_value()) << h.replies[0].error();
    } else {
      EXPECT_FALSE(ran) << c.command;
      EXPECT_EQ(h.error(), c.expected_error);
    }
  }
}

TEST(CommandDispatcher, ValuesReachTheBodyDecoded) {
  double height = 0;
  // Starting from "unset" separates a body that did not run from one that ran and read no value,
  // since the latter leaves nullopt.
  std::optional<std::string> path = "unset", file_name = "unset";
  Harness h({{"resize_capture_overlay",
              [&](const CommandArgs& a) -> JsonResult {
                height = a.number("height");
                return json(nullptr);
              }},
             {"open_whisper_model_folder",
              [&](const CommandArgs& a) -> JsonResult {
                path = a.optional_text("path");
                return json(nullptr);
              }},
             {"preview_sound_effect", [&](const CommandArgs& a) -> JsonResult {
                EXPECT_EQ(a.text("kind"), "start");
                file_name = a.optional_text("fileName");
                return json(nullptr);
              }}});
  // The results are checked straight after each call with no tasks run, so these three commands
  // must run their body before dispatching returns. The integer 150 arrives as the double 150.0.
  h.call("resize_capture_overlay", {{"height", 150}});
  EXPECT_EQ(height, 150.0);
  h.call("resize_capture_overlay", {{"height", 150.5}});
  EXPECT_EQ(height, 150.5);
  h.call("open_whisper_model_folder", {{"path", nullptr}});
  EXPECT_EQ(path, std::nullopt);
  h.call("open_whisper_model_folder", {{"path", "/tmp/a.bin"}});
  EXPECT_EQ(path, std::optional<std::string>("/tmp/a.bin"));
  h.call("preview_sound_effect", {{"kind", "start"}});
  EXPECT_EQ(file_name, std::nullopt);
  EXPECT_EQ(*h.replies.back(), json(nullptr));
}

TEST(CommandDispatcher, SettingsRecordIsReadByKeyOrPosition) {
  std::optional<AppSettings> seen;
  Harness h({{"save_settings", [&](const CommandArgs& a) -> JsonResult {
                seen = a.settings("settings");
                return json(nullptr);
              }}});
  AppSettings s = default_app_settings();
  s.shortcut = "Alt+Q";
  // The record goes out through settings_to_json and comes back through the decoder given to the
  // harness. The shortcut set to "Alt+Q" shows that the body got the values sent and not the
  // defaults.
  ASSERT_TRUE(h.call("save_settings", {{"settings", settings_to_json(s)}}));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->shortcut, "Alt+Q");

  json wrong = settings_to_json(s);
  // A single field of the wrong type, in a record otherwise complete, is enough to refuse the
  // whole record.
  wrong["historyEnabled"] = "yes";
  // Without the reset, the record from the first call would still be there and hide whether the
  // body ran again.
  seen.reset();
  ASSERT_TRUE(h.call("save_settings", {{"settings", wrong}}));
  EXPECT_FALSE(seen);
  // Only the start is compared, which pins the argument and the command but leaves the reason's
  // wording open.
  EXPECT_TRUE(h.error().starts_with("invalid args `settings` for command `save_settings`: ")) << h.error();
}

TEST(CommandDispatcher, BytesPayloadFailsEveryNamedArgument) {
  Harness h;
  // No body is wired in this harness, yet the reply is the argument error and not the not-wired
  // text: arguments are read first.
  ASSERT_TRUE(h.call_with_bytes("delete_history_entry"));
  h.run_tasks();
  EXPECT_EQ(h.error(),
            "invalid args `id` for command `delete_history_entry`: command delete_history_entry expected a value for "
            "key id but the IPC call used a bytes payload");
  // Optional arguments too: the bytes carry no value at all.
  ASSERT_TRUE(h.call_with_bytes("open_whisper_model_folder"));
  EXPECT_FALSE(h.replies.back().has_value());
}

TEST(CommandDispatcher, MissingBodiesAndFailingBodies) {
  Harness h;
  // A command without a body is still a command: the call returns true and the reply names what is
  // not wired, so the caller gets an answer instead of waiting.
  ASSERT_TRUE(h.call("get_history"));
  h.run_tasks();
  EXPECT_EQ(h.error(), not_wired_text("get_history"));
  // A body can fail in two ways, by returning an error or by throwing. Both reach the caller as an
  // error reply, with the returned text or the exception's what() unchanged, and the exception
  // does not escape from the task.
  Harness failing({{"clear_history",
                    [](const CommandArgs&) -> JsonResult {
                      return std::unexpected(std::string("履歴を保存できませんでした: disk full"));
                    }},
                   {"get_history", [](const CommandArgs&) -> JsonResult { throw std::runtime_error("boom"); }}});
  ASSERT_TRUE(failing.call("clear_history"));
  failing.run_tasks();
  EXPECT_EQ(failing.error(), "履歴を保存できませんでした: disk full");
  ASSERT_TRUE(failing.call("get_history"));
  failing.run_tasks();
  EXPECT_EQ(failing.error(), "boom");
}

TEST(CommandDispatcher, TaskCommandsReplyFromTheirTask) {
  Harness h(
      {{"download_whisper_model", [](const CommandArgs& a) -> JsonResult { return json{{"id", a.text("modelId")}}; }},
       {"get_history", [](const CommandArgs&) -> JsonResult { return json::array(); }}});
  ASSERT_TRUE(h.call("download_whisper_model", {{"modelId", "tiny"}}));
  ASSERT_TRUE(h.call("download_whisper_model", json::object()));
  EXPECT_TRUE(h.replies.empty());  // nothing before the task runs
  // Two calls of the same download command give two separate tasks, so they can finish in any
  // order; the second is run first below.
  ASSERT_EQ(h.tasks.size(), 2u);
  // Argument errors of task commands are read in the task, too.
  h.tasks[1]();
  EXPECT_EQ(h.error(),
            "invalid args `modelId` for command `download_whisper_model`: command download_whisper_model missing "
            "required key modelId");
  // Each task keeps the arguments of its own call: this one still answers "tiny" after the later
  // call has already failed.
  h.tasks[0]();
  EXPECT_EQ((*h.replies.back())["id"], "tiny");
}

// The history's commands read and rewrite up to the file's size limit: off
// the event loop, yet each sees what the ones called before it changed.
TEST(CommandDispatcher, InOrderCommandsRunOneAfterAnotherInTheOrderCalled) {
  std::vector<std::string> ran;
  // The bodies are made before the harness they call into, so they go through this pointer. It
  // must be set before the first call is dispatched.
  Harness* self = nullptr;
  // Makes a body that records its name. The name is copied into the inner lambda because the
  // parameter ends when this function returns; ran and self are locals of the test and can be held
  // by reference.
  auto body = [&](std::string name) {
    return [&, name](const CommandArgs&) -> JsonResult {
      ran.push_back(name);
      // Called while the queue is being worked through: taken next, by the
      // same task.
      if (name == "delete_history_entry") self->call("get_history");
      return json(name);
    };
  };
  Harness h({{"get_history", body("get_history")},
             {"delete_history_entry", body("delete_history_entry")},
             {"clear_history", body("clear_history")},
             {"download_whisper_model", body("download_whisper_model")}});
  self = &h;
  ASSERT_TRUE(h.call("get_history"));
  ASSERT_TRUE(h.call("delete_history_entry", {{"id", "a"}}));
  ASSERT_TRUE(h.call("download_whisper_model", {{"modelId", "tiny"}}));
  ASSERT_TRUE(h.call("clear_history"));
  ASSERT_TRUE(h.call("delete_history_entry", {{"id", 1}}));  // its argument error waits its turn too
  EXPECT_TRUE(h.replies.empty());
  // Five calls but two tasks: the four history calls share one, and the download, which is not
  // part of the queue, has its own and can run ahead of them.
  ASSERT_EQ(h.tasks.size(), 2u);  // one for the queue, one for the download
  h.tasks[1]();
  EXPECT_EQ(ran, (std::vector<std::string>{"download_whisper_model"}));
  h.tasks[0]();
  // The queue holds get_history, delete "a", clear_history and delete 1 when its task starts.
  // Running delete "a" adds another get_history at the end. Delete 1 fails on its argument and so
  // leaves no entry in ran, which is why clear_history is followed directly by the added call.
  EXPECT_EQ(ran, (std::vector<std::string>{"download_whisper_model", "get_history", "delete_history_entry",
                                           "clear_history", "get_history"}));
  // Five calls from the test plus the one made inside a body. The download replied first, at index
  // 0, so the queue's replies start at index 1 and its fourth call, the one with the bad id, is at
  // index 4.
  ASSERT_EQ(h.replies.size(), 6u);
  ASSERT_FALSE(h.replies[4].has_value());
  EXPECT_EQ(h.replies[4].error(),
            "invalid args `id` for command `delete_history_entry`: invalid type: integer `1`, expected a string");
  // Worked through, the queue starts a task again for the next call.
  h.tasks.clear();
  // The earlier task has returned, so a call that relied on it would get no reply. Exactly one new
  // task must be posted.
  ASSERT_TRUE(h.call("clear_history"));
  ASSERT_EQ(h.tasks.size(), 1u);
  h.run_tasks();
  EXPECT_EQ(ran.back(), "clear_history");
}

// On a pool of threads, too: never two at once, and in the order called.
TEST(CommandDispatcher, InOrderCommandsKeepTheirOrderOnManyThreads) {
  // Guards only the list of threads, which the posting callback fills and the end of the test
  // joins.
  std::mutex mutex;
  std::vector<std::thread> threads;
  // Has no lock of its own: the bodies append to it from different threads and rely on the
  // dispatcher running them one at a time. The test reads it only after all threads are joined.
  std::vector<std::string> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> replies{0};
  // No settings decoder is given, as the only command called here takes a text argument. Each
  // posted task gets its own thread, so successive tasks can land on different threads.
  CommandDispatcher dispatcher(nullptr, [&](std::function<void()> task) {
    std::lock_guard lock(mutex);
    threads.emplace_back(std::move(task));
  });
  testing::add_program_commands(dispatcher, {{"delete_history_entry", [&](const CommandArgs& a) -> JsonResult {
                                                // fetch_add returns the count before the addition,
                                                // so anything but 0 means another body is between
                                                // this line and the fetch_sub.
                                                if (inside.fetch_add(1) != 0) overlapped = true;
                                                // Gives other threads a chance to run while this
                                                // body counts as inside, which makes an overlap more
                                                // likely to show.
                                                std::this_thread::yield();
                                                order.push_back(a.text("id"));
                                                inside.fetch_sub(1);
                                                return json(nullptr);
                                              }}});
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    ids.push_back(std::to_string(i));
    ASSERT_TRUE(dispatcher.dispatch_command(
        CommandCall{"delete_history_entry", json{{"id", ids.back()}}, "settings", [&](JsonResult) { ++replies; }}));
  }
  // All 200 replies have to arrive before the threads are joined, so a lost call shows up as a
  // failed wait and not merely as a shorter list.
  ASSERT_TRUE(testing::eventually([&] { return replies == 200; }));
  {
    std::lock_guard lock(mutex);
    // Joining makes the workers' writes visible to the checks below and ends their use of the
    // test's locals. A std::thread destroyed while still joinable would terminate the program.
    for (auto& t : threads) t.join();
  }
  EXPECT_FALSE(overlapped);
  // Equality with the ids in call order proves three things at once: none was skipped, none ran
  // twice and none overtook another.
  EXPECT_EQ(order, ids);
}

// A room may name its command as long as it likes; names of no command,
// however long, are left to the shell and leave the table as it was.
TEST(CommandDispatcher, NamesOfAnyLengthAreLookedUpWhole) {
  Harness h({{"get_sound_effects_library", [](const CommandArgs&) -> JsonResult { return json("lib"); }}});
  const std::string long_command = "list_every_recorded_dictation";  // 29 bytes
  // Adds a command beyond the program's own table, with a name longer than any there; the longest
  // of those have 25 bytes.
  h.dispatcher.add(CommandSpec{long_command, {{"sinceDay", ArgKind::Text}}, CommandRuns::Sync},
                   [](const CommandArgs& a) -> JsonResult { return json(a.text("sinceDay")); });
  // Lengths just above the table's longest name, one far above it, and two near misses of the
  // added command: one byte longer, and its first 27 of 29 bytes. A lookup that cut names to a
  // fixed length could take one of these for a command.
  for (const std::string& unknown : {std::string(27, 'a'), std::string(26, 'b'), std::string(200, 'c'),
                                     long_command + "_", long_command.substr(0, 27)}) {
    EXPECT_FALSE(h.call(unknown)) << unknown;
  }
  EXPECT_TRUE(h.replies.empty());
  ASSERT_TRUE(h.call(long_command, {{"sinceDay", "2024-05-01"}}));
  EXPECT_EQ(*h.replies.back(), json("2024-05-01"));
  // Commands registered before the addition must still be found, both one answered inline and one
  // with a body.
  ASSERT_TRUE(h.call("get_platform"));
  EXPECT_EQ(*h.replies.back(), json(kBuildPlatform));
  ASSERT_TRUE(h.call("get_sound_effects_library"));
  EXPECT_EQ(*h.replies.back(), json("lib"));
}

TEST(CommandDispatcher, ANameIsRegisteredOnceAndABodyReadsOnlyItsOwnKeys) {
  Harness h;
  // A second registration is refused both for a command with a body slot and for one answered
  // inline, so a later add cannot silently replace either.
  EXPECT_THROW(h.dispatcher.add(CommandSpec{"get_history", {}, CommandRuns::Sync}, nullptr), std::logic_error);
  EXPECT_THROW(h.dispatcher.add(CommandSpec{"get_platform", {}, CommandRuns::Sync}, nullptr), std::logic_error);
  EXPECT_THROW(Harness({{"no_such_command", nullptr}}), std::out_of_range);
  // A body asking for a key its command does not declare answers with the
  // fault instead of reading another argument.
  Harness undeclared({{"save_secret", [](const CommandArgs& a) -> JsonResult { return json(a.text("id")); }}});
  // The payload does contain an id, but save_secret declares only key and value. What a body may
  // read follows from the declaration, not from what the caller sent.
  ASSERT_TRUE(undeclared.call("save_secret", {{"key", "soniox"}, {"value", "v"}, {"id", "x"}}));
  EXPECT_EQ(undeclared.error(), "no argument id is declared for this command");
  Harness other_kind({{"save_secret", [](const CommandArgs& a) -> JsonResult { return json(a.number("key")); }}});
  // The key is declared and its value is valid text; the refusal comes from asking for it as a
  // number, and it reaches the caller as an error reply.
  ASSERT_TRUE(other_kind.call("save_secret", {{"key", "soniox"}, {"value", "v"}}));
  EXPECT_EQ(other_kind.error(), "the argument key is read as another kind than declared");
}

}  // namespace
}  // namespace orvane
