/*
 * Stores each call's effect for its owner to read back: the last document with a load count, the
 * scripts in order, and the size.
 */
#include "platform/webview/HeadlessWebView.h"

#include <utility>

namespace iplug
{
void HeadlessWebView::LoadHTML(std::string_view html)
{
  mDocument.assign(html);
  ++mLoadCount;
}

void HeadlessWebView::EvaluateJavaScript(std::string_view script) { mScripts.emplace_back(script); }

void HeadlessWebView::SetSize(int widthPx, int heightPx)
{
  mWidthPx = widthPx;
  mHeightPx = heightPx;
}

std::vector<std::string> HeadlessWebView::TakeScripts() { return std::exchange(mScripts, {}); }
} // namespace iplug
