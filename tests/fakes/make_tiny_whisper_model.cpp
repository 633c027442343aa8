// Writes a tiny multilingual whisper.cpp model with random weights: enough to
// load, answer and run /inference (it transcribes nonsense). Usage: OUT.bin
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

// The small state size and single layers keep the file small. The vocabulary is still full size,
// so the token embedding dominates: 64 x 51865 half floats are 6,638,720 bytes.
constexpr std::int32_t kVocab = 51865, kAudioCtx = 1500, kState = 64, kHeads = 1, kLayers = 1, kTextCtx = 448,
                       kMels = 80;
constexpr std::int32_t kFtypeF16 = 1;
// Columns in each row of the filter table that main writes.
constexpr std::int32_t kFft = 201;

// Converts by moving the exponent from bias 127 to bias 15 and cutting the mantissa from 23 bits
// to 10, without rounding. For 0.05f (0x3D4CCCCD) the exponent field 122 becomes 10 and the
// mantissa 0x266, giving 0x2A66.
std::uint16_t to_half(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  std::uint32_t sign = (x >> 16) & 0x8000;
  std::int32_t exp = static_cast<std::int32_t>((x >> 23) & 0xFF) - 127 + 15;
  std::uint32_t mant = (x >> 13) & 0x3FF;
  // Magnitudes below 2^-14 become a zero of the same sign; no subnormals are produced.
  if (exp <= 0) return static_cast<std::uint16_t>(sign);
  // Magnitudes from 65536 up become infinity, and so does a NaN, since its mantissa is dropped.
  if (exp >= 31) return static_cast<std::uint16_t>(sign | 0x7C00);
  return static_cast<std::uint16_t>(sign | (exp << 10) | mant);
}

// Writes values one after another in the machine's own byte order, with no padding or index. The
// order of calls therefore is the file layout.
struct Writer {
  std::ofstream out;
  // Fixed seed, shared by all tensors: adding or reordering a random tensor changes the weights of
  // those after it.
  std::mt19937 rng{12345};
  void i32(std::int32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }
  void u32(std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { out.write(reinterpret_cast<const char*>(&v), 4); }

  // ne in the loader's order (fastest dimension first); f16 or f32 data.
  void tensor(const std::string& name, std::vector<std::int32_t> ne, bool half, float fill = NAN) {
    // The header is the dimension count, name length and data type, then the dimensions and the
    // name bytes; the data follows directly.
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(half ? 1 : 0);
    std::int64_t n = 1;
    for (auto d : ne) {
      i32(d);
      n *= d;
    }
    out.write(name.data(), static_cast<std::streamsize>(name.size()));
    std::uniform_real_distribution<float> dist(-0.05f, 0.05f);
    for (std::int64_t i = 0; i < n; ++i) {
      // NaN means that no fill was given. Zero could not serve for that, because the normalisation
      // biases ask for a fill of 0.
      float v = std::isnan(fill) ? dist(rng) : fill;
      if (half) {
        std::uint16_t h = to_half(v);
        out.write(reinterpret_cast<const char*>(&h), 2);
      } else {
        f32(v);
      }
    }
  }

  // Writes the tensors of one layer. The decoder's layers pass cross = true and get a second
  // attention group with its own normalisation.
  void block(const std::string& prefix, bool cross) {
    // Scale 1 and bias 0 leave the normalised values unchanged.
    auto ln = [&](const std::string& n) {
      tensor(prefix + n + ".weight", {kState}, false, 1.0f);
      tensor(prefix + n + ".bias", {kState}, false, 0.0f);
    };
    // The key projection has a weight but no bias, unlike query, value and out. Weight matrices
    // are half floats, biases full floats.
    auto attn = [&](const std::string& n) {
      tensor(prefix + n + ".query.weight", {kState, kState}, true);
      tensor(prefix + n + ".query.bias", {kState}, false);
      tensor(prefix + n + ".key.weight", {kState, kState}, true);
      tensor(prefix + n + ".value.weight", {kState, kState}, true);
      tensor(prefix + n + ".value.bias", {kState}, false);
      tensor(prefix + n + ".out.weight", {kState, kState}, true);
      tensor(prefix + n + ".out.bias", {kState}, false);
    };
    ln("mlp_ln");
    // The feed-forward part widens the state from 64 to 256 and the second matrix brings it back
    // to 64.
    tensor(prefix + "mlp.0.weight", {kState, 4 * kState}, true);
    tensor(prefix + "mlp.0.bias", {4 * kState}, false);
    tensor(prefix + "mlp.2.weight", {4 * kState, kState}, true);
    tensor(prefix + "mlp.2.bias", {kState}, false);
    ln("attn_ln");
    attn("attn");
    if (cross) {
      ln("cross_attn_ln");
      attn("cross_attn");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_tiny_whisper_model OUT.bin\n";
    return 2;
  }
  Writer w;
  w.out.open(argv[1], std::ios::binary | std::ios::trunc);
  if (!w.out) return 1;
  w.u32(0x67676d6c);  // "ggml"
  // These fields carry no names, so their order is their meaning. State, heads and layers appear
  // twice, first for the audio side and then for the text side.
  for (std::int32_t v :
       {kVocab, kAudioCtx, kState, kHeads, kLayers, kTextCtx, kState, kHeads, kLayers, kMels, kFtypeF16})
    w.i32(v);

  w.i32(kMels);
  w.i32(kFft);
  // Puts a 1 on the diagonal of an 80 x 201 table stored row by row: i = 202 is row 1, column 1.
  // Each row thus picks one column, and columns 80 to 200 stay zero.
  for (int i = 0; i < kMels * kFft; ++i) w.f32((i % kFft) == (i / kFft) ? 1.0f : 0.0f);

  // The base vocabulary; the loader adds the special tokens after it. The
  // decoder looks up " ", " -" and " '" by text.
  constexpr std::int32_t kBaseTokens = 50257;
  w.i32(kBaseTokens);
  for (std::int32_t i = 0; i < kBaseTokens; ++i) {
    std::string word = i == 0 ? " " : i == 1 ? " -" : i == 2 ? " '" : "w" + std::to_string(i);
    // Each token is its byte length followed by its bytes, without a terminator. Words from index
    // 3 on carry their index ("w3", "w4"), so no two tokens share a text.
    w.u32(static_cast<std::uint32_t>(word.size()));
    w.out.write(word.data(), static_cast<std::streamsize>(word.size()));
  }

  w.tensor("encoder.positional_embedding", {kState, kAudioCtx}, false);
  // Kernel width 3, then input and output channels. The convolution biases are written as {1, 64}
  // rather than {64}.
  w.tensor("encoder.conv1.weight", {3, kMels, kState}, true);
  w.tensor("encoder.conv1.bias", {1, kState}, false);
  w.tensor("encoder.conv2.weight", {3, kState, kState}, true);
  w.tensor("encoder.conv2.bias", {1, kState}, false);
  w.tensor("encoder.ln_post.weight", {kState}, false, 1.0f);
  w.tensor("encoder.ln_post.bias", {kState}, false, 0.0f);
  for (int i = 0; i < kLayers; ++i) w.block("encoder.blocks." + std::to_string(i) + ".", false);
  w.tensor("decoder.positional_embedding", {kState, kTextCtx}, false);
  w.tensor("decoder.token_embedding.weight", {kState, kVocab}, true);
  w.tensor("decoder.ln.weight", {kState}, false, 1.0f);
  w.tensor("decoder.ln.bias", {kState}, false, 0.0f);
  for (int i = 0; i < kLayers; ++i) w.block("decoder.blocks." + std::to_string(i) + ".", true);
  // A stream's error state sticks, so one check here covers the writes before it.
  return w.out.good() ? 0 : 1;
}
