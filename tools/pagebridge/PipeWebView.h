#pragma once
// A web view whose page lives in another process: a real browser driven by a
// test. Everything the editor does to its view goes out as one line of compact
// JSON on a stream, and the page's messages come back in through
// PostMessageFromPage:
//
//   {"load":"<!DOCTYPE ...>"}   LoadHTML: the document to show
//   {"eval":"SCVFD(1001, ...)"} EvaluateJavaScript: a script to run in the page
//   {"size":[800,600]}          SetSize: the editor's size in pixels
//
// Texts that are not UTF-8 are written with U+FFFD in their place, so every line
// parses. Lines are buffered; the owner flushes when it has nothing else to do,
// so a burst of scripts from one idle tick reaches the browser together.
#include <cstdio>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/webview/IWebView.h"

namespace tq::pagebridge
{
class PipeWebView final : public iplug::IWebView
{
public:
  // `out` stays the caller's; it must outlive the view. [main thread]
  explicit PipeWebView(std::FILE* out) : mOut(out) {}

  // [main thread]
  void LoadHTML(std::string_view html) override;
  void EvaluateJavaScript(std::string_view script) override;
  void SetSize(int widthPx, int heightPx) override;

  // One message the page posted through IPlugSendMsg, as the browser serialised
  // it: it goes to the editor at once. [main thread]
  void PostMessageFromPage(std::string_view json) const { DeliverMessage(json); }

  // Any other line of the conversation (the harness's answers). [main thread]
  void WriteLine(const nlohmann::json& line);
  void Flush();

private:
  std::FILE* mOut;
};
} // namespace tq::pagebridge
