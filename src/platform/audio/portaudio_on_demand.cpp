// PortAudio's functions that the microphone and the sound output call,
// opened on first use (see base/on_demand_library.h), which is once the
// settings window is up: the library and JACK's would otherwise be loaded
// before it.
#include <portaudio.h>

#include "platform/audio/portaudio_on_demand.h"

namespace {
ORVANE_ON_DEMAND_LIBRARY(g_portaudio, "libportaudio.so.2");
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_Initialize);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_Terminate);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_GetErrorText);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_GetDeviceCount);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_GetDefaultInputDevice);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_GetDefaultOutputDevice);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_GetDeviceInfo);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_IsFormatSupported);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_OpenStream);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_StartStream);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_StopStream);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_AbortStream);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_CloseStream);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_IsStreamActive);
ORVANE_ON_DEMAND_FUNCTION(g_portaudio, Pa_WriteStream);
}  // namespace

namespace orvane {
OnDemandLibrary& portaudio_library() { return g_portaudio; }
}  // namespace orvane

// Hidden: the program is linked with --export-dynamic (the web view's link
// line asks for it), and an exported stand-in would stand in for the library
// in every library the process loads.
#pragma GCC visibility push(hidden)
extern "C" {

PaError Pa_Initialize(void) { return Pa_Initialize_from_library.call_or(paInternalError); }

PaError Pa_Terminate(void) { return Pa_Terminate_from_library.call_or(paNotInitialized); }

const char* Pa_GetErrorText(PaError code) {
  return Pa_GetErrorText_from_library.call_or("libportaudio.so.2 could not be opened", code);
}

// Without the library, Pa_Initialize fails and the callers stop there; the
// calls below answer as an uninitialised library does all the same.
PaDeviceIndex Pa_GetDeviceCount(void) { return Pa_GetDeviceCount_from_library.call_or(paNotInitialized); }

PaDeviceIndex Pa_GetDefaultInputDevice(void) { return Pa_GetDefaultInputDevice_from_library.call_or(paNoDevice); }

PaDeviceIndex Pa_GetDefaultOutputDevice(void) { return Pa_GetDefaultOutputDevice_from_library.call_or(paNoDevice); }

const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex device) {
  return Pa_GetDeviceInfo_from_library.call_or(nullptr, device);
}

PaError Pa_IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output, double sample_rate) {
  return Pa_IsFormatSupported_from_library.call_or(paNotInitialized, input, output, sample_rate);
}

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                      double sample_rate, unsigned long frames_per_buffer, PaStreamFlags flags,
                      PaStreamCallback* callback, void* user_data) {
  return Pa_OpenStream_from_library.call_or(paNotInitialized, stream, input, output, sample_rate, frames_per_buffer,
                                            flags, callback, user_data);
}

PaError Pa_StartStream(PaStream* stream) { return Pa_StartStream_from_library.call_or(paNotInitialized, stream); }

PaError Pa_StopStream(PaStream* stream) { return Pa_StopStream_from_library.call_or(paNotInitialized, stream); }

PaError Pa_AbortStream(PaStream* stream) { return Pa_AbortStream_from_library.call_or(paNotInitialized, stream); }

PaError Pa_CloseStream(PaStream* stream) { return Pa_CloseStream_from_library.call_or(paNotInitialized, stream); }

PaError Pa_IsStreamActive(PaStream* stream) { return Pa_IsStreamActive_from_library.call_or(paNotInitialized, stream); }

PaError Pa_WriteStream(PaStream* stream, const void* buffer, unsigned long frames) {
  return Pa_WriteStream_from_library.call_or(paNotInitialized, stream, buffer, frames);
}

}  // extern "C"
#pragma GCC visibility pop
