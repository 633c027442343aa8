#pragma once
// Fixed names of the local speech engine on this platform: the server
// executable, the CUDA back end's folder and archive, and the hosts that
// models and the back end are fetched from.
#include <array>
#include <optional>
#include <string_view>

namespace orvane {

#ifdef _WIN32
inline constexpr std::string_view kServerExecutableName = "whisper-server.exe";
#else
inline constexpr std::string_view kServerExecutableName = "whisper-server";
#endif
inline constexpr std::string_view kCliExecutableName = "whisper-cli";

inline constexpr std::string_view kBackendId = "cuda-12.4-windows-x64";
inline constexpr std::string_view kBackendArchiveName = "whisper-cublas-12.4.0-bin-x64.zip";
// The server and the two libraries without which the CUDA build cannot start.
inline constexpr std::array<std::string_view, 3> kBackendRequiredFiles = {"whisper-server", "libggml-cuda.so",
                                                                          "libcublas.so.12"};

inline constexpr std::string_view kDefaultModelBase = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";
inline constexpr std::string_view kDefaultReleaseBase = "https://github.com/ggml-org/";
// The speech engine project publishes its CUDA server as a Windows archive
// only. A build for another platform has nothing to fetch: it uses a CUDA
// server only when one ships with it or lies complete in the back-end folder.
inline constexpr std::string_view kWindowsBackendArchivePath =
    "whisper.cpp/releases/latest/download/whisper-cublas-12.4.0-bin-x64.zip";
#ifdef _WIN32
inline constexpr std::optional<std::string_view> kPlatformBackendArchivePath = kWindowsBackendArchivePath;
#else
inline constexpr std::optional<std::string_view> kPlatformBackendArchivePath = std::nullopt;
#endif

inline constexpr std::string_view kDownloadSuffix = ".download";

}  // namespace orvane
