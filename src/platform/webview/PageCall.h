#pragma once
// Reads back the script calls the editor sends to its page ("SCVFD(1001,
// -23.500000)", "SAMFD(-901, 25, \"eyJt...\")"): the headless view's owners use it
// to act as the page does.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace iplug
{
struct PageCall
{
  std::string function;
  // Arguments as written, quoted ones without their quotes.
  std::vector<std::string> args;
};

// The call in `script`, or nothing when it is not one name followed by a
// parenthesised list of numbers and quoted texts. [any thread]
std::optional<PageCall> ParsePageCall(std::string_view script);

// An SAMFD call read whole: its message tag and its payload, base64-decoded.
struct PageMessage
{
  int msgTag = 0;
  std::string payload;
};

// Nothing when the script is not a well-formed SAMFD call. [any thread]
std::optional<PageMessage> ParseArbitraryMessage(std::string_view script);
} // namespace iplug
