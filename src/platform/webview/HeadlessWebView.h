#pragma once
// A web view without a page: it keeps the document it was given, records every
// script in arrival order, and lets its owner post messages as the page would.
// The tests and the offline host drive the editor through it.
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/IWebView.h"

namespace iplug
{
class HeadlessWebView final : public IWebView
{
public:
  // [main thread]
  void LoadHTML(std::string_view html) override;
  void EvaluateJavaScript(std::string_view script) override;
  void SetSize(int widthPx, int heightPx) override;
  bool ThinsRepeatedStates() const override { return mThinsRepeatedStates; }
  // Whether the view asks for repeated states to be left unsent, as the Linux view does. [main thread]
  void SetThinsRepeatedStates(bool thins) { mThinsRepeatedStates = thins; }
  void ShowPage() override { mShownAfterScripts = static_cast<int>(mScripts.size()); }

  // What the page's IPlugSendMsg would post: `json` goes to the editor at once. [main thread]
  void PostMessageFromPage(std::string_view json) const { DeliverMessage(json); }

  // [main thread]
  const std::string& Document() const { return mDocument; }
  int LoadCount() const { return mLoadCount; }
  const std::vector<std::string>& Scripts() const { return mScripts; }
  // The scripts recorded so far, which are forgotten.
  std::vector<std::string> TakeScripts();
  // How many scripts had arrived when the page was last shown; -1 before that.
  int ShownAfterScripts() const { return mShownAfterScripts; }
  int WidthPx() const { return mWidthPx; }
  int HeightPx() const { return mHeightPx; }

private:
  std::string mDocument;
  int mLoadCount = 0;
  std::vector<std::string> mScripts;
  int mWidthPx = 0;
  int mHeightPx = 0;
  bool mThinsRepeatedStates = false;
  int mShownAfterScripts = -1;
};
} // namespace iplug
