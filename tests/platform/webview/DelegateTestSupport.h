/*
 * Provides RecordingDelegate, a web-view editor delegate with four parameters. Its overrides push
 * each call that the page's messages reach into public vectors for the tests to inspect, and they
 * answer true wherever a result is asked for. ReceivedMessage keeps one OnMessage call together
 * with its raw payload bytes. OnUIOpen also sends one arbitrary message, so each page-ready adds
 * one more script after the rest.
 */
#pragma once
// A web-view editor delegate with the plug-in's four kinds of parameter, which
// records everything the page's messages reach, attached to a headless view.
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/plugin/WebViewEditorDelegate.h"
#include "platform/webview/HeadlessWebView.h"

struct ReceivedMessage
{
  int msgTag = 0;
  int ctrlTag = 0;
  int dataSize = 0;
  std::vector<unsigned char> bytes; // dataSize bytes and the one after them
  // When this is set, bytes stays empty.
  bool nullPointer = false;
};

class RecordingDelegate : public iplug::WebViewEditorDelegate
{
public:
  // 4 is the parameter count, matching GetParam(0) to GetParam(3).
  RecordingDelegate() : WebViewEditorDelegate(4)
  {
    GetParam(0)->InitDouble("Target Loudness", -14.0, -30.0, -5.0, 0.1, "LUFS");
    GetParam(1)->InitDouble("Loudness Trim", 0.0, -6.0, 6.0, 0.1, "dB");
    GetParam(2)->InitDouble("Ceiling", -0.1, -6.0, 0.0, 0.1, "dB");
    GetParam(3)->InitBool("Bypass", false, "", 0, "", "off", "on");
    // Puts each value at its default, so tests see the defaults listed in the parameter
    // descriptions.
    for (int i = 0; i < NParams(); ++i)
      GetParam(i)->SetToDefault();
    // The handshake tests expect a newly opened view to be 800 by 600.
    SetEditorSize(800, 600);
  }

  bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData) override
  {
    ReceivedMessage m;
    m.msgTag = msgTag;
    m.ctrlTag = ctrlTag;
    m.dataSize = dataSize;
    m.nullPointer = pData == nullptr;
    if (pData)
    {
      const auto* p = static_cast<const unsigned char*>(pData);
      // The caller's data must hold at least dataSize + 1 bytes.
      m.bytes.assign(p, p + dataSize + 1);
    }
    messages.push_back(m);
    // The message is recorded before the throw, so a test still sees a call whose handler failed.
    if (throwFromOnMessage)
      throw std::runtime_error("a handler that fails");
    return true;
  }
  void OnUIOpen() override
  {
    ++uiOpenCount;
    SendArbitraryMsgFromDelegate(7, 2, "ui");
  }
  void SendParameterValueFromUI(int paramIdx, double value) override { uiValues.emplace_back(paramIdx, value); }
  void BeginInformHostOfParamChangeFromUI(int paramIdx) override { gestures.push_back("begin " + std::to_string(paramIdx)); }
  void EndInformHostOfParamChangeFromUI(int paramIdx) override { gestures.push_back("end " + std::to_string(paramIdx)); }
  void SendMidiMsgFromUI(const iplug::IMidiMsg& msg) override { midi.push_back(msg); }
  bool OnKeyDown(const iplug::IKeyPress& key) override
  {
    keys.push_back(key);
    // keyUps runs parallel to keys: the entry at the same index tells whether that press was a
    // key-up.
    keyUps.push_back(false);
    return true;
  }
  bool OnKeyUp(const iplug::IKeyPress& key) override
  {
    keys.push_back(key);
    keyUps.push_back(true);
    return true;
  }

  struct Menu
  {
    int paramIdx;
    double x, y;
  };
  std::vector<Menu> menus;
  std::vector<std::pair<int, int>> hostResizes;
  std::vector<ReceivedMessage> messages;
  std::vector<std::pair<int, double>> uiValues;
  std::vector<std::string> gestures;
  std::vector<iplug::IMidiMsg> midi;
  std::vector<iplug::IKeyPress> keys;
  std::vector<bool> keyUps;
  int uiOpenCount = 0;
  bool throwFromOnMessage = false;

protected:
  // These record the host-side requests and report success.
  bool OpenHostContextMenu(int paramIdx, double x, double y) override
  {
    menus.push_back({paramIdx, x, y});
    return true;
  }
  bool EditorResizeFromDelegate(int w, int h) override
  {
    hostResizes.emplace_back(w, h);
    return true;
  }
};
