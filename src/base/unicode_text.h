#pragma once
// Unicode White_Space handling shared by every subsystem: blank tests,
// trimming and the first non-blank line of a program's output.
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Byte length of the White_Space character that starts at `pos`, or 0.
std::size_t white_space_length_at(std::string_view text, std::size_t pos);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// Empty after trimming. An empty text is blank; so is white space only.
bool is_blank(std::string_view text);

// The first line (split at LF, a CR before it belongs to the line end) that is
// not blank, trimmed; none when every line is blank.
std::optional<std::string_view> first_nonblank_line(std::string_view text);

// Every run of White_Space collapsed to one ASCII blank.
std::string collapse_white_space(std::string_view text);

}  // namespace orvane
