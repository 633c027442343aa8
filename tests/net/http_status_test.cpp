/*
 * Checks http_status_text against a table of codes: the result is the number, a space and a
 * phrase, and codes without a phrase, such as 306 and 599, get "<unknown status code>" in its
 * place.
 */
#include "net/http_status.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(HttpStatus, RegistryPhrasesInOurForms) {
  struct Case {
    long status;
    const char* text;
  };
  const Case cases[] = {
      {103, "103 Early Hints"},           {203, "203 Non Authoritative Information"},
      {401, "401 Unauthorized"},          {404, "404 Not Found"},
      {413, "413 Payload Too Large"},     {418, "418 I'm a teapot"},
      {422, "422 Unprocessable Entity"},  {425, "425 Too Early"},
      {306, "306 <unknown status code>"}, {599, "599 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_status_text(c.status), c.text);
}

}  // namespace
}  // namespace orvane
