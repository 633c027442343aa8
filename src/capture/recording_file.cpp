/*
 * Writes recorded samples to a 16-bit PCM WAV file and manages the names and folder of such files.
 * The sample count is known beforehand, so the header is complete from the start and never
 * patched; the samples follow in chunks. File names are built around a random UUID in a fixed
 * pattern, which lets remove_leftover_recordings recognise old recordings by name alone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "capture/capture_pipeline.h"
#include "capture/capture_texts.h"
#include "platform/atomic_file.h"

namespace orvane {
namespace {

// Low byte first, as WAV requires, whatever the byte order of the machine: 0x1234 is written as 34
// 12.
void put16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}
// Reads exactly four characters, so the tag must have at least that many; no terminator is
// written.
void put_tag(std::vector<unsigned char>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(tag[i]));
}

std::string errno_text(int err) { return std::system_category().message(err); }

// 0, or the errno that kept the folder from being there: a link to nowhere
// counts as the folder it names being missing.
int make_recording_folder(const std::filesystem::path& folder) {
  if (auto made = create_private_folders(folder); !made) return made.error();
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  // The path may exist and still not be a folder, so that case gets an error number of its own.
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

// Falls back in steps: the local data folder, then the system's temporary folder, then /tmp. A
// data folder function that is unset or fails leads to the second step, and its error text isn't
// passed on.
std::filesystem::path recording_folder(const CaptureApp& app) {
  std::filesystem::path folder;
  auto local = app.services.local_data_dir ? app.services.local_data_dir() : std::unexpected(std::string());
  if (local) {
    folder = *local;
  } else {
    std::error_code ec;
    folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
  }
  return folder;
}

std::string new_recording_file_name() {
  // One generator per thread, so no lock is needed and it isn't set up again for each name.
  static thread_local boost::uuids::random_generator generator;
  return "voice-" + boost::uuids::to_string(generator()) + ".wav";
}

// Must match what new_recording_file_name produces: 6 + 36 + 4 = 46 characters, with dashes at
// positions 8, 13, 18 and 23 of the UUID and lower-case hex digits elsewhere. Upper-case digits
// are refused.
bool is_recording_file_name(std::string_view name) {
  constexpr std::string_view prefix = "voice-", suffix = ".wav";
  if (name.size() != prefix.size() + 36 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  const std::string_view uuid = name.substr(prefix.size(), 36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool ok = i == 8 || i == 13 || i == 18 || i == 23 ? c == '-'
                                                            : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

// Removes matching files whatever their age, so run it only when no recording in the folder is
// still needed. A missing folder ends the loop at once, and files that can't be removed are
// skipped.
void remove_leftover_recordings(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    // symlink_status doesn't follow links, so a link with a matching name is left alone, as are
    // folders.
    if (it->symlink_status(ignored).type() != std::filesystem::file_type::regular) continue;
    if (is_recording_file_name(it->path().filename().string())) std::filesystem::remove(it->path(), ignored);
  }
}

// Gives 44 bytes for one or two channels and 68 for more, where the extensible form adds a channel
// mask and a subformat.
std::vector<unsigned char> wav_header(std::uint32_t rate, std::uint16_t channels, std::uint32_t data_bytes) {
  const bool extensible = channels > 2;
  const std::uint32_t fmt_size = extensible ? 40 : 16;
  std::vector<unsigned char> h;
  put_tag(h, "RIFF");
  // Counts everything after this field: 1000 data bytes with the short form give 4 + 24 + 1008 =
  // 1036, which is the file size of 1044 less 8.
  put32(h, 4 + (8 + fmt_size) + (8 + data_bytes));
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  put32(h, fmt_size);
  put16(h, extensible ? 0xFFFE : 1);
  put16(h, channels);
  put32(h, rate);
  // Bytes per second, at two bytes a sample: 48000 Hz in stereo gives 192000. The next field is
  // the size of one frame, here 4.
  put32(h, rate * channels * 2u);
  put16(h, static_cast<std::uint16_t>(channels * 2u));
  put16(h, 16);
  if (extensible) {
    // Size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of GUID.
    put16(h, 22);
    put16(h, 16);
    // The mask sets one low bit per channel, so 6 channels give 0x3F. Channels beyond 18 get no
    // bit.
    const unsigned bits = std::min<unsigned>(channels, 18);
    put32(h, bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u));
    // KSDATAFORMAT_SUBTYPE_PCM
    static const unsigned char kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    for (unsigned char b : kPcmGuid) h.push_back(b);
  }
  put_tag(h, "data");
  put32(h, data_bytes);
  return h;
}

std::int16_t to_pcm16(float sample) {
  // NaN would pass through the clamps, and converting it to an integer is undefined, so it becomes
  // silence. Otherwise 0.5 gives 16383 and -1.0 gives -32767.
  if (std::isnan(sample)) return 0;
  float v = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  v = std::clamp(v, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(v);  // truncates toward zero
}

std::expected<void, std::string> write_recording_file(const std::filesystem::path& path,
                                                      const std::vector<float>& samples, std::uint32_t sample_rate,
                                                      std::uint16_t channels) {
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(samples.size()) * 2u;
  // The sizes in the header are 32-bit. The 80 bytes held back cover the longest header, and the
  // check comes before a file is created.
  if (data_bytes > 0xFFFFFFFFu - 80u) return std::unexpected(std::string("recording too long for a WAV file"));
  // The folder holds what the user said: for this user only, as the data
  // folder is. Its own failure is the cause should the file fail too.
  const int folder_error = make_recording_folder(path.parent_path());
  // Only for this user, and never onto a file or link that is already there.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A folder error explains a failed open better than errno does. If the open succeeds, the
    // folder error is ignored.
    const int err = folder_error ? folder_error : errno;
    return std::unexpected(fmt::format(fmt::runtime(kCreateRecordingText), errno_text(err)));
  }
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(fd);
    // A partly written file is removed, so a failed call leaves no truncated recording behind.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(errno_text(err));
  };
  auto write_buffer = [fd](const std::vector<unsigned char>& bytes) {
    return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  // The header opens the first chunk, so a recording without samples still becomes a valid file of
  // header alone.
  std::vector<unsigned char> buffer = wav_header(sample_rate, channels, static_cast<std::uint32_t>(data_bytes));
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  buffer.reserve(kChunk + 64);
  for (float s : samples) {
    auto v = static_cast<std::uint16_t>(to_pcm16(s));
    buffer.push_back(static_cast<unsigned char>(v & 0xFF));
    buffer.push_back(static_cast<unsigned char>(v >> 8));
    if (buffer.size() >= kChunk) {
      if (int err = write_buffer(buffer)) return fail(err);
      buffer.clear();
    }
  }
  if (int err = write_buffer(buffer)) return fail(err);
  // close can report a write error that came late, so it counts as a failure. The descriptor must
  // not be closed again, which is why fail isn't used here.
  if (::close(fd) != 0) {
    int err = errno;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(errno_text(err));
  }
  return {};
}

}  // namespace orvane
