#pragma once
// Shared set-up of the Windows and AAX tests: a clean recording layer for each
// test, and an editor delegate that records what reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/aax/AAX.h"
#include "platform/plugin/WebViewEditorDelegate.h"
#include "platform/windows/WebView2Recording.h"
#include "platform/windows/WindowsRecorder.h"

class WindowsLayerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    winrec::Reset();
    webview2rec::PendingCreations().clear();
    AAX_CHostServices::ClearReports();
  }
  void TearDown() override
  {
    // Every text the web view handed out was freed.
    EXPECT_EQ(winrec::Get().taskMemAlive, 0);
    webview2rec::PendingCreations().clear();
  }

  static HWND HostWindow() { return FakeWindow(0x5150); }

  static std::vector<winrec::PostedMessage> KeyDownsTo(HWND window)
  {
    std::vector<winrec::PostedMessage> out;
    for (const winrec::PostedMessage& m : winrec::Get().posted)
      if (m.window == window && m.message == 0x0100)
        out.push_back(m);
    return out;
  }
};

// An editor with one parameter that counts the hooks the page reaches.
class RecordingEditor : public iplug::WebViewEditorDelegate
{
public:
  RecordingEditor() : WebViewEditorDelegate(1)
  {
    GetParam(0)->InitDouble("Gain", 0.0, -10.0, 10.0, 0.1, "dB");
    mEditorInitFunc = [this] {
      ++initRuns;
      LoadHTML("<html>page</html>");
    };
  }
  void OnUIOpen() override { ++uiOpens; }
  bool OnKeyDown(const iplug::IKeyPress& key) override
  {
    keyDowns.push_back(key.VK);
    return false;
  }
  bool OnMessage(int msgTag, int, int, const void*) override
  {
    messages.push_back(msgTag);
    return true;
  }

  int initRuns = 0;
  int uiOpens = 0;
  std::vector<int> keyDowns;
  std::vector<int> messages;
};
