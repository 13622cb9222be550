#pragma once
// A plug-in instance with its editor open on a headless web view, in a private
// settings folder: what the page would be sent, decoded, and the page's commands.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/plugin/IPlugLogger.h"
#include "platform/plugin/TempFolder.h"
#include "platform/webview/Base64.h"
#include "platform/webview/HeadlessWebView.h"
#include "platform/webview/PageCall.h"
#include "support/PluginTestAccess.h"
#include "ui/MessageTags.h"

// One script as the page would take it: SAMFD calls decoded to "SAMFD <tag> <payload>".
inline std::string Describe(const std::string& script)
{
  if (const auto message = iplug::ParseArbitraryMessage(script))
    return "SAMFD " + std::to_string(message->msgTag) + " " + message->payload;
  return script;
}

inline std::vector<std::string> Describe(const std::vector<std::string>& scripts)
{
  std::vector<std::string> out;
  for (const std::string& s : scripts)
    out.push_back(Describe(s));
  return out;
}

// The page's SAMFUI message for a command with a text payload.
inline std::string CommandMessage(int msgTag, const std::string& text)
{
  return nlohmann::json{{"msg", "SAMFUI"}, {"msgTag", msgTag}, {"ctrlTag", -1},
                        {"data", iplug::Base64Encode(text.data(), text.size())}}
    .dump();
}

class EditorTest : public ::testing::Test
{
protected:
  EditorTest() : mXdg(mTemp.Path())
  {
    if (!std::getenv("TQ_TEST_LOG"))
      iplug::SetLogSink([](std::string_view) {});
  }
  ~EditorTest() override
  {
    if (plug)
      plug->CloseWebView();
    iplug::SetLogSink({});
  }

  void MakePlugin(double rate = 48000.0, int block = 512, int channels = 2)
  {
    if (plug)
      plug->CloseWebView();
    plug = MakePreparedPlug(rate, block, channels);
    access = std::make_unique<TavrinQuorvaneTestAccess>(*plug);
  }
  // Opens the editor and lets the page report ready; forgets what was sent so far.
  void OpenEditor()
  {
    if (!plug)
      MakePlugin();
    plug->OpenWebView(view);
    view.PostMessageFromPage(R"({"msg":"JSREADY"})");
    view.TakeScripts();
  }
  void Command(int msgTag, const std::string& text) { view.PostMessageFromPage(CommandMessage(msgTag, text)); }
  std::vector<std::string> Sent() { return Describe(view.TakeScripts()); }
  std::string SettingsPath() const { return mTemp.Path() + "/TavrinQuorvane"; }

  TempFolder mTemp;
  ScopedXdgDataHome mXdg;
  iplug::HeadlessWebView view;
  std::unique_ptr<TavrinQuorvane> plug;
  std::unique_ptr<TavrinQuorvaneTestAccess> access;
};
