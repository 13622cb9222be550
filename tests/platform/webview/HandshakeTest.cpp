// The page-ready handshake, the parameter descriptions and the pending-script queue.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/plugin/IPlugLogger.h"
#include "platform/webview/DelegateTestSupport.h"
#include "platform/webview/PageCall.h"
#include "support/LogCapture.h"

using namespace iplug;
using nlohmann::json;

namespace
{
constexpr const char* kReady = R"({"msg":"JSREADY"})";

// The decoded "params" message of a script, or null when it is something else.
json ParamsMessage(const std::string& script)
{
  const auto message = ParseArbitraryMessage(script);
  if (!message || message->msgTag != -1)
    return nullptr;
  return json::parse(message->payload);
}

} // namespace

TEST(Handshake, ScriptsWaitForTheFirstPageReadyAndFollowTheParameterList)
{
  HeadlessWebView view; // outlives the delegate, which detaches from it when it ends
  RecordingDelegate delegate;
  delegate.OpenWebView(view);
  delegate.SendControlValueFromDelegate(1, 1.0);
  delegate.SendControlValueFromDelegate(2, 2.0);
  delegate.SendControlValueFromDelegate(3, 3.0);
  EXPECT_TRUE(view.Scripts().empty());
  EXPECT_EQ(view.ShownAfterScripts(), -1);

  LogCapture log;
  view.PostMessageFromPage(kReady);
  const std::vector<std::string>& s = view.Scripts();
  ASSERT_EQ(s.size(), 5u);
  EXPECT_FALSE(ParamsMessage(s[0]).is_null());
  EXPECT_EQ(s[1], "SCVFD(1, 1.000000)");
  EXPECT_EQ(s[2], "SCVFD(2, 2.000000)");
  EXPECT_EQ(s[3], "SCVFD(3, 3.000000)");
  EXPECT_EQ(s[4], "SAMFD(7, 5, \"dWk=\")"); // what the test delegate's OnUIOpen sends
  EXPECT_EQ(delegate.uiOpenCount, 1);
  // The page is shown once it has been sent all of that, never before.
  EXPECT_EQ(view.ShownAfterScripts(), 5);
  const std::vector<std::string> lines = {"Received JSREADY message from JavaScript - DOM is ready!",
                                          "OnWebContentLoaded called!", "WebView is now ready!",
                                          "Sending params via SendJSONFromDelegate"};
  EXPECT_EQ(log.lines, lines);

  // From now on every script is evaluated at once.
  delegate.SendControlValueFromDelegate(4, 4.0);
  EXPECT_EQ(view.Scripts().back(), "SCVFD(4, 4.000000)");
}

TEST(Handshake, ASecondPageReadyRepeatsTheWholeSet)
{
  HeadlessWebView view; // outlives the delegate, which detaches from it when it ends
  RecordingDelegate delegate;
  delegate.OpenWebView(view);
  view.PostMessageFromPage(kReady);
  const std::vector<std::string> first = view.TakeScripts();
  view.PostMessageFromPage(kReady);
  EXPECT_EQ(view.Scripts(), first);
  EXPECT_EQ(delegate.uiOpenCount, 2);
}

TEST(Handshake, TheParameterListDescribesEachParameter)
{
  HeadlessWebView view; // outlives the delegate, which detaches from it when it ends
  RecordingDelegate delegate;
  delegate.OpenWebView(view);
  view.PostMessageFromPage(kReady);
  const json message = ParamsMessage(view.Scripts().at(0));
  const json expected = json::parse(R"({"id":"params","params":[
    {"default":-14.0,"displayType":0,"id":0,"label":"LUFS","max":-5.0,"min":-30.0,"name":"Target Loudness","rate":"control","step":0.1,"type":"float"},
    {"default":0.0,"displayType":0,"id":1,"label":"dB","max":6.0,"min":-6.0,"name":"Loudness Trim","rate":"control","step":0.1,"type":"float"},
    {"default":-0.1,"displayType":0,"id":2,"label":"dB","max":0.0,"min":-6.0,"name":"Ceiling","rate":"control","step":0.1,"type":"float"},
    {"default":0.0,"displayType":0,"id":3,"label":"","max":1.0,"min":0.0,"name":"Bypass","rate":"control","step":1.0,"type":"bool"}]})");
  EXPECT_EQ(message, expected);
  // The text itself is compact with keys in ascending order.
  const auto raw = ParseArbitraryMessage(view.Scripts().at(0));
  EXPECT_EQ(raw->payload.substr(0, 52), R"({"id":"params","params":[{"default":-14.0,"displayTy)");
}

TEST(Handshake, GetJSONWritesThePiecesInOrderAndAlwaysValidJSON)
{
  RecordingDelegate delegate;
  std::string text;
  delegate.GetJSON(text, 1);
  EXPECT_EQ(text, R"({"id":1, "name":"Loudness Trim", "type":"float", "min":-6.000000, "max":6.000000, )"
                  R"("default":0.000000, "step":0.100000, "rate":"control","displayType":0,"label":"dB"})");

  // Names holding quotes, backslashes, control characters or bytes that are not UTF-8.
  const char* names[] = {"Say \"hi\"", "back\\slash", "tab\there", "bad \xff\xfe bytes", "</script>"};
  for (const char* name : names)
  {
    SCOPED_TRACE(name);
    delegate.GetParam(1)->InitDouble(name, 0.0, -6.0, 6.0, 0.1, name);
    std::string description;
    delegate.GetJSON(description, 1);
    const json parsed = json::parse(description, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << description;
    if (std::string(name).find('\xff') == std::string::npos)
    {
      EXPECT_EQ(parsed["name"], name);
      EXPECT_EQ(parsed["label"], name);
    }
  }
  std::string none;
  delegate.GetJSON(none, 4);
  EXPECT_TRUE(none.empty());
}

TEST(Handshake, WithoutAWebViewScriptsAreDroppedAndClosingEmptiesTheQueue)
{
  HeadlessWebView view;
  HeadlessWebView second;
  RecordingDelegate delegate;
  delegate.SendControlValueFromDelegate(1, 1.0); // no view: dropped
  delegate.OpenWebView(view);
  delegate.SendControlValueFromDelegate(2, 2.0); // queued for this page
  delegate.CloseWebView();                       // the page never became ready
  delegate.OpenWebView(second);
  delegate.SendControlValueFromDelegate(3, 3.0);
  second.PostMessageFromPage(kReady);
  ASSERT_GE(second.Scripts().size(), 2u);
  EXPECT_EQ(second.Scripts()[1], "SCVFD(3, 3.000000)");
  EXPECT_TRUE(view.Scripts().empty());
  // The closed view no longer reaches the delegate.
  view.PostMessageFromPage(kReady);
  EXPECT_EQ(delegate.uiOpenCount, 1);
}

TEST(Handshake, OpeningAViewRunsTheEditorInitFunction)
{
  HeadlessWebView view; // outlives the delegate, which detaches from it when it ends
  RecordingDelegate delegate;
  int runs = 0;
  delegate.mEditorInitFunc = [&] {
    ++runs;
    delegate.LoadHTML("<p>page</p>");
  };
  delegate.OpenWebView(view);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(view.Document(), "<p>page</p>");
  EXPECT_EQ(view.WidthPx(), 800);
  EXPECT_EQ(view.HeightPx(), 600);
}
