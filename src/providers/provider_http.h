#pragma once
// The rules every provider request shares: status texts, the condensed error
// body, the user's extra headers, the three message forms and the strict
// readers of JSON replies.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/utf8_text.h"
#include "net/http_client.h"

namespace orvane {

// "401 Unauthorized"; codes without a registered phrase read "<unknown status code>".
std::string status_text(long status);

// The cause quoted in a failure message: white-space runs collapsed to one
// blank, trimmed, cut to 240 characters (scalar values).
std::string condense_error_body(std::string_view body);

// Request headers keyed by lower-case name; setting a name replaces it.
using HeaderMap = std::map<std::string, std::string>;

std::expected<HeaderMap, std::string> parse_extra_headers(std::string_view text);

// A token of RFC 9110 (the characters a header name may hold).
bool is_http_token(std::string_view name);

// The body of a failed reply as text: decoded with the charset of its
// Content-Type (UTF-8 when none), invalid sequences replaced by U+FFFD.
std::string reply_body_text(const HttpResponse& response);

// The three message texts of one provider operation.
struct ProviderMessages {
  std::string_view connect;  // "…できませんでした: {}"
  std::string_view status;   // "…（{}）: {}"
  std::string_view decode;   // "…を解釈できませんでした: {}"
  // When set, a peer that was reached and then fell silent before its reply
  // ("…に失敗しました: {}"); without it that counts as form 1.
  std::string_view silent = {};

  std::string connect_failed(const HttpError& error) const;
  std::string status_failed(const HttpResponse& response) const;
  std::string decode_failed(std::string_view cause) const;
};

// Sorts one exchange by the request rules: the body of a 2xx reply, or the
// finished message (form 1 without a reply, form 2 for another status, form 3
// when a 2xx body broke off).
std::expected<std::string, std::string> success_body(std::expected<HttpResponse, HttpError> exchange,
                                                     const ProviderMessages& messages);

// No provider reply comes near this; a larger body is not read to its end.
inline constexpr std::size_t kMaxReplyBody = std::size_t{16} << 20;

// Sends the request and sorts the exchange as above, reading at most
// kMaxReplyBody bytes of the reply: a larger success body gives form 3, a
// larger error body is quoted from its start.
std::expected<std::string, std::string> success_body(const HttpClient& client, HttpRequest request,
                                                     const ProviderMessages& messages);

// What the HTTP layer says when a success body cannot be decoded; the
// reader's own details stay behind it.
inline constexpr std::string_view kDecodeBodyError = "error decoding response body";

// Replies nest far less; deeper ones are refused before anything recurses
// through them.
inline constexpr std::size_t kReplyNestingLimit = 128;

// Parses JSON nested at most kReplyNestingLimit deep.
std::expected<nlohmann::json, std::string> parse_json_nesting_limited(std::string_view text);

// As above, and refuses an object that names a member twice.
std::expected<nlohmann::json, std::string> parse_json_unique_keys(std::string_view text);

// The "text" of a transcription reply: an object with a string "text" (named
// once) or an array holding that one string.
std::expected<std::string, std::string> read_transcription_response(std::string_view body);

}  // namespace orvane
