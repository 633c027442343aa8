#pragma once
// The recording in progress: its stream, the samples the stream's callback
// appends, the level of the latest buffer and the capture's live session.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/poisonable_mutex.h"
#include "capture/live_session_channel.h"
#include "platform/audio/audio_input.h"
#include "state/capture_state.h"

namespace orvane {

// Shared between the stream's data callback and the recording's owner.
struct RecordingBuffers {
  PoisonableMutex<std::vector<float>> samples;  // -1..1, interleaved as recorded
  std::atomic<float> rms{0};
  std::atomic<float> peak{0};
  std::mutex live_mutex;
  std::shared_ptr<LiveSessionChannel> live_chunks;  // under live_mutex
};

struct ActiveRecording {
  std::unique_ptr<AudioInputStream> stream;  // dropping it stops the microphone
  std::shared_ptr<RecordingBuffers> buffers;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  // The capture side of the live session, when one runs.
  std::shared_ptr<LiveSessionChannel> live_session;
  std::uint64_t id = 0;
  std::chrono::steady_clock::time_point started;
};

ActiveRecordingSlot make_recording_slot(std::unique_ptr<ActiveRecording> recording);

// The data callbacks, one per accepted sample format (driver's thread).
void ingest_samples_i16(RecordingBuffers& buffers, const std::int16_t* data, std::size_t n);
void ingest_samples_u16(RecordingBuffers& buffers, const std::uint16_t* data, std::size_t n);
void ingest_samples_f32(RecordingBuffers& buffers, const float* data, std::size_t n);

}  // namespace orvane
