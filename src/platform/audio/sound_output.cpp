/*
 * Mixes sounds of differing rates and channel counts into one float stream. add() queues a source
 * as a voice; mix() walks the voices, has fill() pull source frames into a small sliding window,
 * interpolates between neighbouring frames and sums the result. One mutex guards the voice list,
 * and mix() holds it while reading from the sources, so a slow source delays add() and idle().
 */
#include "platform/audio/sound_output.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {
constexpr std::size_t kReadChunk = 1024;
}

SoundMixer::SoundMixer(int sample_rate, int channels) : rate_(sample_rate), channels_(channels) {}

void SoundMixer::add(std::unique_ptr<SoundSource> source, float gain) {
  if (!source || source->sample_rate() <= 0 || source->channels() <= 0) return;
  // The negated test catches NaN, which `gain <= 0` would let through.
  if (!(gain > 0.0f)) gain = 0.0f;  // NaN too
  gain = std::min(gain, 1.0f);
  Voice voice;
  voice.source = std::move(source);
  voice.gain = gain;
  // A 24000 Hz source on a 48000 Hz output gives 0.5, so every second output frame falls halfway
  // between two source frames.
  voice.step = static_cast<double>(voice.source->sample_rate()) / rate_;
  std::lock_guard lock(mutex_);
  voices_.push_back(std::move(voice));
}

bool SoundMixer::idle() const {
  std::lock_guard lock(mutex_);
  return voices_.empty();
}

// Makes source frame `upto` available unless the source ends before it.
bool SoundMixer::fill(Voice& voice, std::size_t upto) {
  const auto ch = static_cast<std::size_t>(voice.source->channels());
  while (upto >= voice.first + voice.frames) {
    if (voice.ended) return false;
    // Keep only the last frame, which interpolation may still need.
    if (voice.frames > 1) {
      // With first 0 and 1024 frames held, 1023 are dropped and first becomes 1023.
      std::size_t drop = voice.frames - 1;
      voice.buffer.erase(voice.buffer.begin(), voice.buffer.begin() + static_cast<std::ptrdiff_t>(drop * ch));
      voice.first += drop;
      voice.frames = 1;
    }
    voice.buffer.resize((voice.frames + kReadChunk) * ch);
    std::size_t got = voice.source->read(voice.buffer.data() + voice.frames * ch, kReadChunk);
    voice.frames += got;
    // Trims the unfilled part after a short read; only a read of 0 marks the end.
    voice.buffer.resize(voice.frames * ch);
    if (got == 0) voice.ended = true;
  }
  return true;
}

float SoundMixer::sample(const Voice& voice, std::size_t frame, int out_channel) const {
  const int in_channels = voice.source->channels();
  const float* f = voice.buffer.data() + (frame - voice.first) * static_cast<std::size_t>(in_channels);
  if (in_channels == 1) return f[0];
  if (channels_ == 1) {
    float sum = 0;
    for (int c = 0; c < in_channels; ++c) sum += f[c];
    return sum / static_cast<float>(in_channels);
  }
  // Extra output channels repeat the source's last one; extra source channels are left out.
  return f[std::min(out_channel, in_channels - 1)];
}

std::size_t SoundMixer::mix(float* out, std::size_t frames) {
  std::fill(out, out + frames * static_cast<std::size_t>(channels_), 0.0f);
  std::lock_guard lock(mutex_);
  for (auto& voice : voices_) {
    for (std::size_t i = 0; i < frames; ++i) {
      // Positions are relative to the buffer window, which fill() may move.
      double frac = voice.position - std::floor(voice.position);
      // Taken as an absolute index before fill() can shift the window.
      std::size_t absolute = voice.first + static_cast<std::size_t>(voice.position);
      if (!fill(voice, absolute)) {
        voice.position = -1;  // ended
        break;
      }
      // At the source's last frame there is no next one, so that frame's value is held.
      bool next = frac > 0 && fill(voice, absolute + 1);
      for (int c = 0; c < channels_; ++c) {
        float a = sample(voice, absolute, c);
        float v = next ? a + static_cast<float>(frac) * (sample(voice, absolute + 1, c) - a) : a;
        out[i * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(c)] += voice.gain * v;
      }
      // Rebased on the window's present start: absolute 1023, first 1023, frac 0.5 and step 0.5
      // give 1.0, which is frame 1024.
      voice.position = static_cast<double>(absolute - voice.first) + frac + voice.step;
    }
  }
  std::erase_if(voices_, [](const Voice& v) { return v.position < 0; });
  // Clamped after summing, since several voices together can exceed full scale.
  for (std::size_t i = 0; i < frames * static_cast<std::size_t>(channels_); ++i)
    out[i] = std::clamp(out[i], -1.0f, 1.0f);
  return voices_.size();
}

}  // namespace orvane
