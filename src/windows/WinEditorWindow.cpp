/*
 * Opens the web view inside the host's window at the editor's size. On the first opening it scales
 * that size once by the window's DPI and reports it through the resize callback. It also passes
 * the space bar to that window.
 */
#include "windows/WinEditorWindow.h"

namespace iplug
{
float GetScaleForHWND(HWND window)
{
  if (!HasGetDpiForWindow())
    return 1.0f;
  // 96 DPI is the unscaled baseline, so 144 DPI gives 1.5.
  return static_cast<float>(GetDpiForWindow(window)) / 96.0f;
}

WinEditorWindow::WinEditorWindow(WebViewEditorDelegate& editor, EditorResizeFromUIFunc editorResizeFromUI)
  : mEditor(editor)
  , mEditorResizeFromUI(std::move(editorResizeFromUI))
  , mWebView(editor)
{
}

HWND WinEditorWindow::OpenWindow(HWND parent)
{
  if (mFirstOpen)
  {
    // Once per instance: later openings keep the size reached since (scaled,
    // or as the page resized it).
    const float scale = GetScaleForHWND(parent);
    mDPIScale = scale;
    // Truncated, not rounded: width 401 at scale 1.25 gives 501.
    const int w = static_cast<int>(static_cast<float>(mEditor.GetEditorWidth()) * scale);
    const int h = static_cast<int>(static_cast<float>(mEditor.GetEditorHeight()) * scale);
    mWebView.SetWebViewBounds(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 1.0f);
    if (mEditorResizeFromUI)
      mEditorResizeFromUI(w, h, true);
    mFirstOpen = false;
  }
  mWindow = mWebView.OpenWebView(parent, 0.0f, 0.0f, static_cast<float>(mEditor.GetEditorWidth()),
                                 static_cast<float>(mEditor.GetEditorHeight()), 1.0f);
  return mWindow;
}

void WinEditorWindow::CloseWindow() { mWebView.CloseWebView(); }

bool WinEditorWindow::OnKeyDown(const IKeyPress& key)
{
  if (key.VK != static_cast<int>(VK_SPACE))
    return false;
  // mWindow is the parent window that OpenWebView returned.
  PostMessageA(mWindow, WM_KEYDOWN, VK_SPACE, 0);
  return true;
}
} // namespace iplug
