#pragma once
// Soniox real-time transcription over a WebSocket: the live session that the
// microphone feeds while recording, and the streaming of a recorded file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/app_settings.h"
#include "providers/live_transcription.h"
#include "providers/provider_context.h"
#include "providers/transcribe_request.h"

namespace orvane {

// Each sample clamped, scaled by 32767, truncated: two bytes little-endian.
std::string encode_pcm16le(std::span<const float> samples);

// Every "<end>" removed (marker exactly "remove") or made a line feed.
std::string apply_end_marker(std::string_view text, std::string_view end_marker);

// Whether a recording with these settings streams to Soniox while it runs.
bool soniox_streams_live(const AppSettings& settings);

// What a live session is started with.
struct RealtimeSessionInputs {
  std::optional<std::string> api_key;
  std::string model;       // sonioxModel trimmed, or "stt-rt-v5"
  std::string language;    // transcriptionLanguage trimmed
  std::string end_marker;  // sonioxEndMarker as stored
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// The inputs start_recording derives from the settings and the stream.
RealtimeSessionInputs realtime_inputs_from_settings(const AppSettings& settings, std::optional<std::string> api_key,
                                                    std::uint32_t sample_rate, std::uint16_t channels);

// The configuration frames, compact JSON in key order.
std::string live_config_frame(const RealtimeSessionInputs& inputs);
std::string file_config_frame(const AppSettings& settings, std::string_view api_key);

// Creates the channels and starts the session as a detached task on the run
// time. The capture side keeps the returned ends; a copy of `audio` feeds the
// microphone callbacks. `ctx` must outlive the session.
SonioxRealtimeSession start_soniox_realtime_session(const ProviderContext& ctx, RealtimeSessionInputs inputs);

// The recorded WAV file streamed over the real-time endpoint. A failure
// after replies came keeps the text they carried.
Task<TranscriptResult> transcribe_file_with_soniox_realtime(const ProviderContext& ctx, AppSettings settings,
                                                            std::filesystem::path recording,
                                                            std::optional<std::string> soniox_key);

// Bytes per second named by a WAV header; none when the header holds none.
std::optional<std::uint32_t> wav_byte_rate(std::string_view wav);

// The pause after each 3840-byte slice, so the file streams at its own rate
// (120 ms for 16 kHz mono 16-bit; the same when the header names no rate).
std::chrono::microseconds soniox_slice_pause(std::string_view wav);

inline constexpr std::size_t kSonioxSliceBytes = 3840;

}  // namespace orvane
