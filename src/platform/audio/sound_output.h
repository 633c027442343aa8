#pragma once
// Sound playback as the services see it: a decoded source pulled frame by
// frame, a sink that plays sources to their end (fire and forget), and the
// mixer that every sink uses to bring sources of any rate and channel count
// to its own and add them up.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane {

class SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual int sample_rate() const = 0;
  virtual int channels() const = 0;
  // Fills up to `frames` interleaved float frames (-1..1); 0 at the end.
  virtual std::size_t read(float* interleaved, std::size_t frames) = 0;
};

class SoundSink {
 public:
  virtual ~SoundSink() = default;
  // Opens the output on the first call (once, whatever the thread); false
  // when there is none, then and for the rest of the run.
  virtual bool ensure_open() = 0;
  // Queues the source at a linear gain (clamped to 0..1) and returns at once.
  virtual void play(std::unique_ptr<SoundSource> source, float gain) = 0;
};

// Thread-safe: play() may add while another thread mixes.
class SoundMixer {
 public:
  SoundMixer(int sample_rate, int channels);
  int sample_rate() const { return rate_; }
  int channels() const { return channels_; }

  void add(std::unique_ptr<SoundSource> source, float gain);
  bool idle() const;
  // Writes `frames` interleaved frames (silence where nothing plays) and
  // drops sources that have ended. Returns the number of sources still playing.
  std::size_t mix(float* out, std::size_t frames);

 private:
  struct Voice {
    std::unique_ptr<SoundSource> source;
    float gain = 0;
    double step = 1;      // source frames per output frame
    double position = 0;  // in source frames, from `first`
    std::vector<float> buffer;
    std::size_t first = 0;   // source frame index of buffer[0]
    std::size_t frames = 0;  // frames held in buffer
    bool ended = false;
  };
  bool fill(Voice& voice, std::size_t upto);
  float sample(const Voice& voice, std::size_t frame, int out_channel) const;

  int rate_;
  int channels_;
  mutable std::mutex mutex_;
  std::vector<Voice> voices_;
};

}  // namespace orvane
