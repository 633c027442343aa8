// A harness as a plain program, for builds without libFuzzer: it runs each
// input file named (a folder: every file in it) once as it is, then a fixed
// number of variations of each made by a seeded generator, so a run always
// tries the same inputs. An input that ends the process (an abort, a crash)
// is written to "replay-crash" in the working folder first.
//
//   NAME_replay [--variations N] FILE_OR_FOLDER...
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// What the harness is working on, for the signal handler.
const std::string* g_current = nullptr;

void write_current_and_die(int signal) {
  if (g_current) {
    const int fd = ::open("replay-crash", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      for (std::size_t done = 0; done < g_current->size();) {
        const ssize_t n = ::write(fd, g_current->data() + done, g_current->size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
    constexpr std::string_view note = "replay: the input that ended the run is in replay-crash\n";
    (void)!::write(2, note.data(), note.size());
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void run(const std::string& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  g_current = nullptr;
}

// One small change of the kinds that find parser faults: a byte replaced or
// put in, a stretch dropped, repeated or cut off, or bytes from another input.
std::string vary(std::string input, const std::vector<std::string>& inputs, std::mt19937& random) {
  auto below = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  static constexpr char kByteText[] = "{}[]\",:\\0-9eE.+ \n\x00\xff\xc3\xa9truefalsenull";
  static constexpr std::string_view kBytes(kByteText, sizeof kByteText - 1);
  const int changes = 1 + static_cast<int>(below(4));
  for (int c = 0; c < changes; ++c) {
    const std::size_t at = below(input.size() + 1);
    switch (below(6)) {
      case 0:
        if (!input.empty()) input[below(input.size())] = kBytes[below(kBytes.size())];
        break;
      case 1: input.insert(at, 1, static_cast<char>(below(256))); break;
      case 2: input.erase(at, below(16) + 1); break;
      case 3: input.insert(at, input.substr(at, below(64) + 1)); break;
      case 4: input.resize(at); break;
      default: {
        const std::string& other = inputs[below(inputs.size())];
        const std::size_t from = below(other.size() + 1);
        input.insert(at, other.substr(from, below(64) + 1));
      }
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  long variations = 0;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--variations" && i + 1 < argc) {
      variations = std::strtol(argv[++i], nullptr, 10);
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.emplace_back(arg);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> inputs;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
      return 2;
    }
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s [--variations N] FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(signal, write_current_and_die);

  for (const auto& input : inputs) run(input);
  std::mt19937 random(20240601);
  for (long i = 0; i < variations; ++i) run(vary(inputs[i % inputs.size()], inputs, random));
  std::printf("%zu inputs and %ld variations, no fault\n", inputs.size(), variations);
  return 0;
}
