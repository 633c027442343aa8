#include "base/utf8_text.h"

namespace orvane {
namespace {

// Bounds of the second byte for a lead byte; later continuation bytes are 80..BF.
void second_byte_bounds(unsigned char lead, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (lead == 0xE0) lo = 0xA0;
  if (lead == 0xED) hi = 0x9F;
  if (lead == 0xF0) lo = 0x90;
  if (lead == 0xF4) hi = 0x8F;
}

std::size_t expected_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many bytes at `pos` follow the rules for the sequence their lead starts
// (at least 1); equals expected_length() exactly when the sequence is valid.
std::size_t matching_prefix(std::string_view s, std::size_t pos) {
  auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t n = expected_length(lead);
  if (n <= 1) return 1;
  std::size_t k = 1;
  while (k < n && pos + k < s.size()) {
    auto d = static_cast<unsigned char>(s[pos + k]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (k == 1) second_byte_bounds(lead, lo, hi);
    if (d < lo || d > hi) break;
    ++k;
  }
  return k;
}

// Length of the valid sequence at `pos`, or 0.
std::size_t valid_sequence_at(std::string_view s, std::size_t pos) {
  std::size_t n = expected_length(static_cast<unsigned char>(s[pos]));
  if (n == 0) return 0;
  return matching_prefix(s, pos) == n ? n : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = valid_sequence_at(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (std::size_t n = valid_sequence_at(bytes, i)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += matching_prefix(bytes, i);
    }
  }
  return out;
}

}  // namespace orvane
