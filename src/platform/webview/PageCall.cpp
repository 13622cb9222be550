/*
 * Parses the narrow script syntax the editor emits: an alphanumeric name, then parentheses around
 * arguments separated by exactly a comma and a space. Each argument is either bare text up to the
 * next comma or a quoted text. ParseArbitraryMessage builds on it for SAMFD calls, reading the tag
 * from the first argument and base64-decoding the third.
 */
#include "platform/webview/PageCall.h"

#include <cctype>
#include <charconv>

#include "platform/webview/Base64.h"

namespace iplug
{
std::optional<PageCall> ParsePageCall(std::string_view script)
{
  const size_t open = script.find('(');
  // A non-empty name and a closing ')' as the last character are required, so "(1)" and "f(1" are
  // both rejected.
  if (open == std::string_view::npos || open == 0 || script.empty() || script.back() != ')')
    return std::nullopt;
  PageCall call;
  call.function.assign(script.substr(0, open));
  for (const char c : call.function)
  {
    if (!std::isalnum(static_cast<unsigned char>(c)))
      return std::nullopt;
  }
  std::string_view rest = script.substr(open + 1, script.size() - open - 2);
  while (!rest.empty())
  {
    if (rest.front() == '"')
    {
      const size_t close = rest.find('"', 1);
      if (close == std::string_view::npos)
        return std::nullopt;
      call.args.emplace_back(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
    }
    else
    {
      const size_t comma = rest.find(',');
      call.args.emplace_back(rest.substr(0, comma));
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma);
    }
    if (rest.empty())
      break;
    // After each argument only ", " or the end may follow: "f(1,2)" fails, while "f(1, 2)" gives
    // "1" and "2".
    if (rest.substr(0, 2) != ", ")
      return std::nullopt;
    rest.remove_prefix(2);
  }
  return call;
}

std::optional<PageMessage> ParseArbitraryMessage(std::string_view script)
{
  const std::optional<PageCall> call = ParsePageCall(script);
  if (!call || call->function != "SAMFD" || call->args.size() != 3)
    return std::nullopt;
  PageMessage message;
  const std::string& tag = call->args[0];
  if (std::from_chars(tag.data(), tag.data() + tag.size(), message.msgTag).ec != std::errc{})
    return std::nullopt;
  const std::string& text = call->args[2];
  // This leaves room for the decoded bytes. For example, 8 base64 characters give 8/4*3+3 = 9
  // bytes of space before the trim.
  message.payload.resize(text.size() / 4 * 3 + 3);
  const size_t n = Base64DecodeInto(text, reinterpret_cast<uint8_t*>(message.payload.data()), message.payload.size());
  // Decoding stops at the padding, so n counts the payload's bytes only.
  message.payload.resize(n);
  return message;
}
} // namespace iplug
