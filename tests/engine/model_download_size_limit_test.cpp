// A model download in a process under a file-size limit, as the program
// starts its process: the write past the limit fails and is reported, where
// the signal's default would end the whole program.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/whisper_model_commands.h"
#include "engine_fixture.h"
#include "platform/process_environment.h"

namespace orvane {
namespace {

constexpr rlim_t kLimit = 64 * 1024;

void set_file_size_limit(rlim_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Runs in the death test's own process: prints the command's outcome and
// exits 0 when what it left on disk and in the events is as the failure says.
[[noreturn]] void download_past_the_limit() {
  int code = 0;
  {
    testing::EngineFixture f;
    const std::string body = testing::model_bytes(std::string(300000, 'm'));
    f.host.server().Get("/models/ggml-tiny.bin", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    set_file_size_signal_aside();
    set_file_size_limit(kLimit);
    auto result = download_whisper_model(f.engine(), f.state, "tiny");
    set_file_size_limit(RLIM_INFINITY);  // what follows writes freely

    std::fprintf(stderr, "outcome: %s\n", result ? "downloaded" : result.error().c_str());
    auto partial = testing::read_whole_file(f.models() / "ggml-tiny.bin.download");
    auto events = f.progress();
    if (std::filesystem::exists(f.models() / "ggml-tiny.bin")) {
      std::fprintf(stderr, "a model file was put in place\n");
      code = 1;
    }
    if (!partial || partial->size() > kLimit || body.compare(0, partial->size(), *partial) != 0) {
      std::fprintf(stderr, "the .download file does not hold the bytes written before the limit\n");
      code = 1;
    }
    if (result || events.empty() || events.back()["phase"] != "error" || events.back()["error"] != result.error()) {
      std::fprintf(stderr, "no error event with the command's message\n");
      code = 1;
    }
  }
  std::fflush(stderr);
  std::exit(code);
}

TEST(ModelDownloadUnderAFileSizeLimit, FailsWithTheSaveMessageAndTheProgramLivesOn) {
  // A process of its own, started afresh: the limit and the signal's
  // disposition stay out of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(download_past_the_limit(), ::testing::ExitedWithCode(0),
              "outcome: モデルを保存できませんでした: File too large");
}

}  // namespace
}  // namespace orvane
