/*
 * Measures White_Space characters in UTF-8 text and builds trimming, blank tests, line search and
 * collapsing on that. One helper measures the character starting at a position, the other the one
 * ending before it; callers step by that length until it is 0. Trimmed results are views into the
 * caller's text and last only as long as it does.
 */
#include "base/unicode_text.h"

namespace orvane {
namespace {

// UTF-8 forms of the non-ASCII White_Space characters.
constexpr std::string_view kWide[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Byte length of the White_Space character that ends just before `end`, or 0.
std::size_t white_space_length_before(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  if (is_ascii_space(static_cast<unsigned char>(text[end - 1]))) return 1;
  for (auto w : kWide) {
    // The size test comes first because end - w.size() would wrap below zero.
    if (end >= w.size() && text.substr(end - w.size(), w.size()) == w) return w.size();
  }
  return 0;
}

}  // namespace

std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return is_ascii_space(c) ? 1 : 0;
  // The lead bytes found in kWide, so other characters skip the table; an entry with a new lead
  // byte must be added here too.
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  for (auto w : kWide) {
    // Near the end substr gives a shorter piece, so a cut-off character does not match.
    if (text.substr(pos, w.size()) == w) return w.size();
  }
  return 0;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (std::size_t n = white_space_length_at(text, pos)) pos += n;
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (std::size_t n = white_space_length_before(text, end)) end -= n;
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::optional<std::string_view> first_nonblank_line(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    auto line = trim(text.substr(start, end - start));
    if (!line.empty()) return line;
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return std::nullopt;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (std::size_t n = white_space_length_at(text, pos)) {
      while (std::size_t m = white_space_length_at(text, pos)) pos += m;
      (void)n;
      // A run at either end also leaves one blank: this does not trim.
      out.push_back(' ');
    } else {
      // Copying byte by byte is sound, as continuation bytes (80..BF) never match as white space.
      out.push_back(text[pos++]);
    }
  }
  return out;
}

}  // namespace orvane
