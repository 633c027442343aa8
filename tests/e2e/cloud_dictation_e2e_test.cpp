// Whole dictations with the built program and the cloud speech providers'
// stand-ins: OpenRouter answering the recorded file, and the Soniox real-time
// WebSocket answering the microphone's stream while the user still records.
// The program keeps its own endpoints and the system's trust store; each test
// runs again inside a private network where those host names lead to the
// fakes on loopback and the system bundle also trusts the test's CA.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <openssl/x509.h>

#include <atomic>
#include <mutex>

// Before Xlib, whose macros (Success, ...) would break cpp-httplib's names.
#include "fakes/fake_provider_server.h"

#include "base/base64.h"
#include "e2e/dictation_session.h"
#include "e2e/private_network.h"
#include "services/api_key_store.h"
#include "services/key_protector.h"
#include "support/test_certificates.h"

namespace orvane {
namespace {

using namespace e2e;
using fakes::FakeReply;
using fakes::RecordedRequest;
using fakes::WsAction;
using fakes::WsFrameRecord;
using testing::eventually;
using testing::run_capture;

// HTTP and WebSocket each at an address of their own, so both get port 443.
constexpr const char* kHttpAddress = "127.0.0.2";
constexpr const char* kWsAddress = "127.0.0.3";
const std::vector<HostAddress> kProviderHosts = {{"openrouter.ai", kHttpAddress},
                                                 {"api.soniox.com", kHttpAddress},
                                                 {"stt-rt.soniox.com", kWsAddress}};

constexpr const char* kOpenRouterKey = "sk-or-v1-e2e-7f3a9c";
constexpr const char* kSonioxKey = "soniox-e2e-91c2d4";
constexpr const char* kTranscriptionModel = "openai/gpt-4o-mini-transcribe";
constexpr const char* kSonioxModel = "stt-rt-v4";

// What the real-time stand-in says while the user speaks ("今日は良い" shown
// live), and at the end: together the spoken answer.
constexpr const char* kLiveTokens =
    R"({"tokens":[{"text":"今日は","is_final":true},{"text":"良い","is_final":false}]})";
constexpr const char* kFinalTokens = R"({"tokens":[{"text":"良い天気ですね。","is_final":true}],"finished":true})";

const char* inner(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string fmt_geometry(const std::optional<Geometry>& g) {
  return g ? std::to_string(g->width) + "x" + std::to_string(g->height) : std::string("none");
}

class CloudDictation : public Dictation {
 protected:
  // Outside the private network: the same test, run again inside it.
  void run_inside_private_network() {
    std::vector<std::string> names;
    for (const auto& host : kProviderHosts) names.push_back("DNS:" + host.name);
    testing::TestCertificates certs(names);
    ASSERT_TRUE(certs.ok) << "openssl could not make the test certificates";
    auto status = rerun_in_private_network(
        {kProviderHosts,
         certs.ca(),
         {"ORVANE_E2E_CA=" + certs.ca().string(), "ORVANE_E2E_CERTIFICATE=" + certs.cert().string(),
          "ORVANE_E2E_KEY=" + certs.key().string()}});
    if (!status) GTEST_SKIP() << status.error();
    EXPECT_EQ(*status, 0) << "the run inside the private network failed (its output is above)";
  }

  // The X server is reached through its socket file (its abstract socket
  // belongs to the outer network), and both of the program's TLS stacks read
  // the bundle that now holds the CA.
  static void check_private_network() {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X server inside the private network: is the socket file of display "
                                << std::getenv("DISPLAY") << " under /tmp/.X11-unix still there?";
    XCloseDisplay(display);
    const std::string ca = read_file(inner("ORVANE_E2E_CA"));
    ASSERT_FALSE(ca.empty());
    // OpenSSL reads a file the environment names in place of its own.
    const char* named = std::getenv(X509_get_default_cert_file_env());
    const std::string openssl_file = named && *named ? named : X509_get_default_cert_file();
    EXPECT_NE(read_file(openssl_file).find(ca), std::string::npos)
        << "OpenSSL's default CA file " << openssl_file << " lacks the test CA";
    const char* curl_bundle = curl_version_info(CURLVERSION_NOW)->cainfo;
    ASSERT_NE(curl_bundle, nullptr) << "libcurl names no built-in CA bundle";
    EXPECT_NE(read_file(curl_bundle).find(ca), std::string::npos)
        << "libcurl's CA bundle " << curl_bundle << " lacks the test CA";
  }

  // The providers' stand-in at their real host names' addresses.
  static std::unique_ptr<fakes::FakeProviderServer> providers() {
    return std::make_unique<fakes::FakeProviderServer>(fakes::TlsFiles{inner("ORVANE_E2E_CERTIFICATE"),
                                                                       inner("ORVANE_E2E_KEY")},
                                                       fakes::FakeListen{kHttpAddress, 443, kWsAddress, 443});
  }

  // Stored the way the settings window stores it: encrypted under the
  // program's own key file, in the folders the program will use.
  static void seed_key(const DictationSession& session, const char* provider, const char* key) {
    const AppPaths paths = session.paths();
    auto key_file = user_key_file_path(paths);
    ASSERT_TRUE(key_file) << key_file.error();
    SodiumKeyProtector protector(*key_file);
    auto saved = save_api_key(paths, protector, provider, key);
    ASSERT_TRUE(saved) << saved.error();
  }

  // The recording overlay, its card drawn: also for the first recording of
  // a freshly started program, whose page may not have listened yet.
  std::optional<std::string> start_drawn_recording(DictationSession& session) {
    auto recording = start_recording(session);
    if (recording && !eventually([&] { return window_has_drawing(*recording); })) {
      ADD_FAILURE() << "the recording overlay stayed empty\n" << session.log_tail();
      return std::nullopt;
    }
    return recording;
  }

  static std::filesystem::path artifact(const std::string& name) {
    return std::filesystem::path(ORVANE_ARTIFACT_DIR) / name;
  }
};

TEST_F(CloudDictation, OpenRouterTranscribesTheSpokenSentenceIntoTheReviewedNote) {
  if (!inside_private_network()) return run_inside_private_network();
  ASSERT_NO_FATAL_FAILURE(check_private_network());
  auto fake = providers();
  std::mutex mutex;
  std::optional<RecordedRequest> upload;
  fake->on("POST", "/api/v1/audio/transcriptions", [&](const RecordedRequest& request) {
    {
      std::lock_guard lock(mutex);
      upload = request;
    }
    return FakeReply{200, nlohmann::json{{"text", kSpokenAnswer}}.dump()};
  });

  DictationSession session;
  auto microphone = microphone_for(session);
  ASSERT_TRUE(microphone);
  AppSettings settings = session.base_settings();
  settings.transcriptionProvider = "openrouter";
  settings.transcriptionModel = kTranscriptionModel;
  session.write_settings(settings);
  ASSERT_NO_FATAL_FAILURE(seed_key(session, "openrouter", kOpenRouterKey));

  auto recording = start_recording(session);
  ASSERT_TRUE(recording);
  microphone->speak();
  ASSERT_TRUE(eventually([&] { return microphone->spoken_with_silence(1s); }));
  step("spoken");

  auto review = stop_for_review(session);
  ASSERT_TRUE(review);
  step("review shown");
  EXPECT_TRUE(save_settled_window_png(*review, artifact("e2e-openrouter-review.png")));

  // One request, with the stored key, the settings' model and language, and
  // a WAV file of the spoken sentence.
  ASSERT_EQ(fake->requests().size(), 1u);
  RecordedRequest sent;
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(upload);
    sent = *upload;
  }
  EXPECT_EQ(sent.header("authorization"), std::string("Bearer ") + kOpenRouterKey);
  EXPECT_EQ(sent.header("host"), "openrouter.ai");
  auto body = nlohmann::json::parse(sent.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << sent.body.substr(0, 200);
  EXPECT_EQ(body.value("model", ""), kTranscriptionModel);
  EXPECT_EQ(body.value("language", ""), "ja");
  ASSERT_TRUE(body.contains("input_audio") && body["input_audio"].is_object());
  EXPECT_EQ(body["input_audio"].value("format", ""), "wav");
  auto wav = base64_decode(body["input_audio"].value("data", ""));
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_GT(wav->size(), 16000u * 2);
  EXPECT_GT(wav_peak(*wav), 1000) << "the upload holds " << wav->size() << " bytes of silence";

  ASSERT_NO_FATAL_FAILURE(approve_into_note_and_history(session, kSpokenAnswer));
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

TEST_F(CloudDictation, SonioxRealtimeShowsLiveTextWhileRecordingAndReviewsTheFinalText) {
  if (!inside_private_network()) return run_inside_private_network();
  ASSERT_NO_FATAL_FAILURE(check_private_network());
  auto fake = providers();
  // Live tokens once speech arrives; at the empty frame that ends the audio,
  // the final tokens (none for a recording without speech) and the end.
  std::atomic<bool> live_sent{false};
  std::atomic<bool> ended{false};
  fake->set_ws_script([&](const WsFrameRecord* frame, std::size_t index) -> std::vector<WsAction> {
    if (!frame || index == 0) return {};
    if (frame->binary) {
      if (!live_sent && pcm16_peak(frame->data) > 1000) {
        live_sent = true;
        return {WsAction::text(kLiveTokens)};
      }
      return {};
    }
    if (!frame->data.empty()) return {};
    if (!live_sent) return {WsAction::text(R"({"tokens":[],"finished":true})")};
    ended = true;
    return {WsAction::text(kFinalTokens)};
  });

  DictationSession session;
  auto microphone = microphone_for(session);
  ASSERT_TRUE(microphone);
  AppSettings settings = session.base_settings();
  settings.transcriptionProvider = "soniox";
  settings.sonioxMode = "realtime";
  settings.sonioxModel = kSonioxModel;
  session.write_settings(settings);
  ASSERT_NO_FATAL_FAILURE(seed_key(session, "soniox", kSonioxKey));

  auto recording = start_drawn_recording(session);
  ASSERT_TRUE(recording);
  const auto compact_size = geometry(*recording);
  ASSERT_TRUE(compact_size);
  EXPECT_TRUE(save_settled_window_png(*recording, artifact("e2e-soniox-recording.png")));

  microphone->speak();
  step("speaking");
  // Still recording: the speech streams, the live tokens come back, and the
  // compact overlay grows to show their text.
  ASSERT_TRUE(eventually([&] { return live_sent.load(); }, 30s)) << "no speech reached the WebSocket";
  std::optional<std::string> live;
  ASSERT_TRUE(eventually(
      [&] {
        live = shown_window(session.program(),
                            [&](const Geometry& g) { return compact(g) && g.height > compact_size->height; });
        return live.has_value();
      },
      30s))
      << "the recording overlay never grew for the live text: " <<
      [&] {
        const auto now = geometry(*recording);
        (void)save_window_png(*recording, artifact("e2e-soniox-live-missing.png"));
        return fmt_geometry(compact_size) + " then " + fmt_geometry(now);
      }()
      << "\n"
      << session.log_tail();
  EXPECT_FALSE(ended) << "the audio ended before the stop";
  EXPECT_TRUE(save_settled_window_png(*live, artifact("e2e-soniox-live.png")));
  step("live text shown");
  ASSERT_TRUE(eventually([&] { return microphone->spoken_with_silence(1s); }));
  const auto stop_pressed = std::chrono::steady_clock::now();

  auto review = stop_for_review(session);
  ASSERT_TRUE(review) << "frames: " << fake->frames().size() << ", audio ended: " << ended.load();
  step("review shown");
  EXPECT_TRUE(save_settled_window_png(*review, artifact("e2e-soniox-review.png")));

  // Every session opened with the configuration and the stored key; the
  // speech frames came before the stop, the empty end frame after it; no
  // file went anywhere else.
  const auto frames = fake->frames();
  std::size_t configs = 0, speech_frames = 0;
  for (const auto& frame : frames) {
    if (frame.binary) {
      if (frame.at < stop_pressed && pcm16_peak(frame.data) > 1000) ++speech_frames;
      continue;
    }
    if (frame.data.empty()) continue;
    ++configs;
    auto config = nlohmann::json::parse(frame.data, nullptr, false);
    ASSERT_TRUE(config.is_object()) << frame.data;
    EXPECT_EQ(config.value("api_key", ""), kSonioxKey);
    EXPECT_EQ(config.value("model", ""), kSonioxModel);
    EXPECT_EQ(config.value("audio_format", ""), "pcm_s16le");
    EXPECT_EQ(config.value("language_hints", nlohmann::json()), nlohmann::json::array({"ja"}));
    EXPECT_GT(config.value("sample_rate", 0), 0);
    EXPECT_GE(config.value("num_channels", 0), 1);
  }
  EXPECT_EQ(configs, 1u);
  EXPECT_EQ(fake->ws_connections(), 1u);
  EXPECT_GT(speech_frames, 2u);
  ASSERT_TRUE(ended.load());
  const auto end =
      std::find_if(frames.rbegin(), frames.rend(), [](const WsFrameRecord& f) { return !f.binary && f.data.empty(); });
  ASSERT_NE(end, frames.rend());
  EXPECT_GE(end->at, stop_pressed);
  EXPECT_TRUE(fake->requests().empty());

  ASSERT_NO_FATAL_FAILURE(approve_into_note_and_history(session, kSpokenAnswer));
  EXPECT_EQ(session.stop(), 128 + SIGTERM);
}

}  // namespace
}  // namespace orvane
