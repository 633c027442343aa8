#pragma once
// A SoundSink without a device: it mixes like the real output (48 kHz
// stereo) and lets the test render the result.
#include <vector>

#include "platform/audio/sound_output.h"

namespace orvane::testing {

class RecordingSoundSink : public SoundSink {
 public:
  struct Play {
    int rate;
    int channels;
    float gain;
  };
  bool ensure_open() override {
    ++open_calls;
    return available;
  }
  void play(std::unique_ptr<SoundSource> source, float gain) override {
    plays.push_back({source->sample_rate(), source->channels(), gain});
    mixer.add(std::move(source), gain);
  }
  // Every sound queued so far, mixed to its end (interleaved stereo).
  std::vector<float> render() {
    std::vector<float> out;
    std::vector<float> block(512 * 2);
    while (!mixer.idle()) {
      mixer.mix(block.data(), 512);
      out.insert(out.end(), block.begin(), block.end());
    }
    return out;
  }

  bool available = true;
  int open_calls = 0;
  std::vector<Play> plays;
  SoundMixer mixer{48000, 2};
};

}  // namespace orvane::testing
