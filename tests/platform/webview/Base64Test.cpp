/*
 * Checks Base64Encode against known vectors and all 256 byte values, and checks where
 * Base64DecodeInto stops. Also checks the page-call parsers, whose SAMFD form carries a base64
 * payload that ParseArbitraryMessage decodes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/webview/Base64.h"
#include "platform/webview/PageCall.h"

using namespace iplug;

TEST(Base64, EncodesTheStandardVectors)
{
  // RFC 4648, section 10.
  const std::pair<const char*, const char*> cases[] = {
    {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases)
  {
    SCOPED_TRACE(plain);
    EXPECT_EQ(Base64Encode(plain, std::string(plain).size()), encoded);
  }
  const unsigned char high[] = {0xFB, 0xFF, 0xBF};
  // The bits split into 111110 111111 111110 111111, which gives indices 62 and 63, the alphabet's
  // two non-alphanumeric characters.
  EXPECT_EQ(Base64Encode(high, 3), "+/+/");
}

TEST(Base64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabetOrAFullBuffer)
{
  struct Case
  {
    const char* name;
    std::string text;
    size_t capacity;
    std::vector<unsigned char> expected; // the whole buffer afterwards, started as 0xEE
  };
  // Bytes still 0xEE afterwards were never written. "YWJjZGVm" decodes to six bytes, but capacity
  // 4 keeps only "abcd". "YW*j" stops at '*' after the 'a' from "YW".
  const Case cases[] = {
    {"whole", "YWJj", 3, {'a', 'b', 'c'}},
    {"padding stops it", "YQ==", 3, {'a', 0xEE, 0xEE}},
    {"one pad", "YWI=", 3, {'a', 'b', 0xEE}},
    {"bad character", "YW*j", 3, {'a', 0xEE, 0xEE}},
    {"full buffer", "YWJjZGVm", 4, {'a', 'b', 'c', 'd'}},
    {"empty", "", 2, {0xEE, 0xEE}},
    {"text after padding is not read", "YQ==YWJj", 3, {'a', 0xEE, 0xEE}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> buffer(c.capacity, 0xEE);
    const size_t n = Base64DecodeInto(c.text, buffer.data(), buffer.size());
    EXPECT_EQ(buffer, c.expected);
    size_t written = 0;
    // Counting the leading non-sentinel bytes gives the expected write count; no decoded byte in
    // these cases is 0xEE.
    while (written < c.expected.size() && c.expected[written] != 0xEE)
      ++written;
    EXPECT_EQ(n, written);
  }
}

TEST(Base64, RoundTripsEveryByte)
{
  std::vector<unsigned char> bytes(256);
  for (int i = 0; i < 256; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
  const std::string text = Base64Encode(bytes.data(), bytes.size());
  // 256 = 85 × 3 + 1, so the last group holds one byte and ends in "==", which the decode below
  // must also accept.
  EXPECT_EQ(text.size(), 344u); // 4 * ceil(256 / 3)
  std::vector<unsigned char> back(256);
  EXPECT_EQ(Base64DecodeInto(text, back.data(), back.size()), 256u);
  EXPECT_EQ(back, bytes);
}

TEST(PageCall, ReadsCallsBack)
{
  // Quotes are stripped from the arguments, and "-1" stays text.
  const auto call = ParsePageCall("SCMFD(3, -1, 5, \"YWJj\")");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->function, "SCMFD");
  EXPECT_EQ(call->args, (std::vector<std::string>{"3", "-1", "5", "YWJj"}));

  const auto message = ParseArbitraryMessage("SAMFD(-901, 5, \"YWJj\")");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->msgTag, -901);
  // The quoted "YWJj" is decoded to "abc".
  EXPECT_EQ(message->payload, "abc");

  // Empty text, no argument list, an unclosed quote, text after the closing parenthesis, a
  // different function and a malformed name each yield nothing.
  for (const char* bad : {"", "SAMFD", "SAMFD(1, 1, \"x)", "SAMFD(1,1,\"\")x", "SCVFD(1, 2)", "S-X(1)"})
  {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseArbitraryMessage(bad));
  }
}
