/*
 * Checks the helpers that turn a raw HTTP exchange into a usable reply or a message for the user:
 * status phrases, shortened error bodies, extra headers, JSON reading with limits, and body
 * decoding. Nearly all of it feeds strings straight to one function and compares the result. The
 * body cap test is the exception: it sends a real request to a local fake peer through
 * success_body, where the status phrase and the shortened body meet in one message.
 */
#include <gtest/gtest.h>

#include "providers/provider_http.h"

#include <string>
#include <vector>

#include "fakes/fake_provider_server.h"

namespace orvane {
namespace {

// The number is followed by its registered phrase, written without a hyphen for 203. Codes that
// have none, such as 306 and 599, still give a text in a fixed form instead of an empty one.
TEST(StatusText, RegistryPhrasesAndTheUnknownForm) {
  struct Case {
    long code;
    const char* text;
  };
  for (auto c :
       {Case{200, "200 OK"}, Case{203, "203 Non Authoritative Information"}, Case{401, "401 Unauthorized"},
        Case{413, "413 Payload Too Large"}, Case{418, "418 I'm a teapot"}, Case{422, "422 Unprocessable Entity"},
        Case{503, "503 Service Unavailable"}, Case{511, "511 Network Authentication Required"},
        Case{306, "306 <unknown status code>"}, Case{599, "599 <unknown status code>"}}) {
    EXPECT_EQ(status_text(c.code), c.text) << c.code;
  }
}

// Each run of white space becomes one space and the ends are dropped, so a body of blanks alone
// ends up empty.
TEST(CondenseErrorBody, CollapsesWhiteSpaceAndCutsAtCharacters) {
  EXPECT_EQ(condense_error_body("  Bad\n\nrequest\t "), "Bad request");
  EXPECT_EQ(condense_error_body("\u3000\u3000\u3000"), "");
  EXPECT_EQ(condense_error_body(""), "");
  // The no-break space, line separator and next-line character take several bytes each in UTF-8,
  // so a test on single ASCII bytes would miss them.
  EXPECT_EQ(condense_error_body("a\u00a0b\u2028c\u0085d"), "a b c d");
  // The cut counts characters, not bytes: 300 characters of three bytes are 900 bytes, and the 240
  // that are kept make 720. No character is split.
  std::string japanese;
  for (int i = 0; i < 300; ++i) japanese += "あ";
  std::string cut = condense_error_body(japanese);
  EXPECT_EQ(cut.size(), 720u);
  EXPECT_EQ(cut, japanese.substr(0, 720));
}

// The whole text must be one object whose values are all strings. Names come out in lower case,
// and a repeated name keeps its last value. A tab and non-ASCII characters may stand in a value, a
// line break or DEL may not. The error for a bad name quotes it, the one for a bad value does not.
TEST(ParseExtraHeaders, AcceptsObjectsOfStringsAndRefusesTheRest) {
  const std::string kNotObject = "追加HTTPヘッダーはJSONオブジェクトで入力してください。";
  struct Case {
    std::string text;
    std::optional<HeaderMap> headers;
    std::string error;
  };
  std::vector<Case> cases = {
      {"{}", HeaderMap{}, ""},
      {"  {\"X-Title\": \"A\"}\n", HeaderMap{{"x-title", "A"}}, ""},
      {R"({"x-tab": "a\tb"})", HeaderMap{{"x-tab", "a\tb"}}, ""},
      {R"({"x-high": "caf\u00e9"})", HeaderMap{{"x-high", "caf\xC3\xA9"}}, ""},
      {R"({"a": "1", "a": "2"})", HeaderMap{{"a", "2"}}, ""},
      {"", std::nullopt, kNotObject},
      {"   ", std::nullopt, kNotObject},
      {"[]", std::nullopt, kNotObject},
      {R"({"x": 1})", std::nullopt, kNotObject},
      {R"({"x": "1"} trailing)", std::nullopt, kNotObject},
      {R"({"bad name": "v"})", std::nullopt, "HTTPヘッダー名が正しくありません: bad name"},
      {R"({"": "v"})", std::nullopt, "HTTPヘッダー名が正しくありません: "},
      {R"({"x-a": "line\nbreak"})", std::nullopt, "HTTPヘッダー値が正しくありません。"},
      {R"({"x-a": "del\u007f"})", std::nullopt, "HTTPヘッダー値が正しくありません。"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_extra_headers(c.text);
    if (c.headers) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.headers) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

// Accepts an object with exactly one string "text", or an array of exactly one string. The text is
// returned untrimmed, as " x " shows, so trimming is left to the caller.
TEST(TranscriptionResponse, ReadsTextOnceAndTheOneStringArray) {
  struct Case {
    std::string body;
    std::optional<std::string> text;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"text":"hi"})", "hi"},
           {R"({"text":" x ","extra":[1,2]})", " x "},
           {R"(["alone"])", "alone"},
           {R"({})", std::nullopt},
           {R"({"text":1})", std::nullopt},
           {R"({"text":"a","text":"b"})", std::nullopt},
           {R"(not json)", std::nullopt},
           {R"(["a","b"])", std::nullopt},
       }) {
    auto read = read_transcription_response(c.body);
    if (c.text) {
      ASSERT_TRUE(read.has_value()) << c.body;
      EXPECT_EQ(*read, *c.text);
    } else {
      EXPECT_FALSE(read.has_value()) << c.body;
    }
  }
}

TEST(ReplyJson, RefusesTheFirstRepeatedNameOfOneObjectAndDeepNesting) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A name may return in a child, a parent or a sibling object, since each object has its own set
  // of names. In x, y, x, y the error names x, the first to come round again. The outer "a" must
  // still be remembered after the nested objects have closed.
  for (auto c : {Case{R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", nullptr}, Case{R"({"a":{"b":1},"b":2})", nullptr},
                 Case{R"([{"k":1},{"k":2}])", nullptr}, Case{R"({"x":1,"y":1,"x":2,"y":2})", "duplicate field `x`"},
                 Case{R"({"a":{"b":1,"c":{}},"a":1})", "duplicate field `a`"},
                 Case{R"({"o":[{"q":1,"q":2}]})", "duplicate field `q`"}}) {
    auto parsed = parse_json_unique_keys(c.text);
    if (!c.error) {
      EXPECT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
  // Nesting: as deep as the limit reads, one level more is refused by both
  // readers, in arrays and objects alike.
  auto nested = [](std::size_t depth, bool objects) {
    // Puts the number 1 inside depth containers: depth 2 gives [[1]] or {"a":{"a":1}}.
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
  };
  for (bool objects : {false, true}) {
    EXPECT_TRUE(parse_json_unique_keys(nested(kReplyNestingLimit, objects)).has_value());
    EXPECT_TRUE(parse_json_nesting_limited(nested(kReplyNestingLimit, objects)).has_value());
    // The second depth is far beyond the limit: it must come back as an ordinary error and not
    // exhaust the call stack.
    for (std::size_t depth : {kReplyNestingLimit + 1, std::size_t{500000}}) {
      EXPECT_EQ(parse_json_unique_keys(nested(depth, objects)).error(), "recursion limit exceeded") << depth;
      EXPECT_EQ(parse_json_nesting_limited(nested(depth, objects)).error(), "recursion limit exceeded") << depth;
    }
  }
  // The plain reader lets a repeated name through; the last one counts.
  EXPECT_EQ((*parse_json_nesting_limited(R"({"a":1,"a":2})"))["a"], 2);

  // Many members: all kept, the repeat at the end still found.
  std::string many = "{";
  // Names k0 to k49999 and then "last" make 50001 members. The string ends in a comma, so each use
  // below has to add a final member.
  for (int i = 0; i < 50000; ++i) many += "\"k" + std::to_string(i) + "\":0,";
  auto parsed = parse_json_unique_keys(many + "\"last\":0}");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->size(), 50001u);
  EXPECT_EQ(parse_json_unique_keys(many + "\"k49999\":1}").error(), "duplicate field `k49999`");
}

TEST(ReplyBodyCap, ReadsUpToTheCapAndRefusesALargerReply) {
  // The three templates cover a failed connection, a refusal with its status and body, and a reply
  // that cannot be read.
  static constexpr ProviderMessages kMessages{"テストへ接続できませんでした: {}", "テストに失敗しました（{}）: {}",
                                              "テスト結果を解釈できませんでした: {}"};
  struct Case {
    int status;
    std::size_t size;
    std::string outcome;
  };
  const std::string cut = std::string(240, 'x');
  // A reply of exactly the cap is read and one byte more is refused as unreadable. With an error
  // status the size is not the fault reported: the status is, with the body's first 240
  // characters.
  for (const auto& c : std::vector<Case>{
           {200, kMaxReplyBody, "body"},
           {200, kMaxReplyBody + 1, "テスト結果を解釈できませんでした: response body larger than 16 MiB"},
           {500, kMaxReplyBody + 4096, "テストに失敗しました（500 Internal Server Error）: " + cut},
       }) {
    fakes::FakeProviderServer peer;
    peer.on("POST", "/reply", {fakes::FakeReply{c.status, std::string(c.size, 'x'), "text/plain"}});
    HttpRequest request;
    request.method = "POST";
    request.url = peer.http_url("/reply");
    request.body = "{}";
    auto body = success_body(HttpClient{}, request, kMessages);
    if (c.outcome == "body") {
      ASSERT_TRUE(body.has_value()) << c.size << ": " << body.error();
      EXPECT_EQ(body->size(), c.size);
    } else {
      ASSERT_FALSE(body.has_value()) << c.size;
      EXPECT_EQ(body.error(), c.outcome);
    }
  }
}

// Without a content type the body is read as UTF-8, and each bad byte becomes its own U+FFFD, so
// FF FE gives two. With ISO-8859-1 named, the single byte E9 is é and becomes C3 A9.
TEST(ReplyBodyText, DecodesTheNamedCharsetAndReplacesBadBytes) {
  HttpResponse r;
  r.body = "ok\xFF\xFEthen";
  EXPECT_EQ(reply_body_text(r), "ok\xEF\xBF\xBD\xEF\xBF\xBDthen");
  r.headers = {{"Content-Type", "text/plain; charset=ISO-8859-1"}};
  r.body = "caf\xE9";
  EXPECT_EQ(reply_body_text(r), "caf\xC3\xA9");
}

}  // namespace
}  // namespace orvane
