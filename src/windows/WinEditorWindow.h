#pragma once
// The editor window of the Windows editions: opening the web view in the
// host's window, scaled once by that window's DPI, and the space bar handed
// back to the host's window so its transport keeps working while the page has
// the keyboard.
#include <functional>

#include "platform/plugin/WebViewEditorDelegate.h"
#include "platform/windows/WindowsApi.h"
#include "windows/IWebViewImpl.h"

namespace iplug
{
// The window's DPI over 96, or 1.0 where the system cannot say per window. [main thread]
float GetScaleForHWND(HWND window);

class WinEditorWindow
{
public:
  // The framework's editor resize: records the size and, when asked, resizes the host's view.
  using EditorResizeFromUIFunc = std::function<void(int widthPx, int heightPx, bool needsPlatformResize)>;

  // `editor` must outlive this window.
  WinEditorWindow(WebViewEditorDelegate& editor, EditorResizeFromUIFunc editorResizeFromUI);

  // [main thread] Opens the web view in `parent` at the editor's size; the first
  // opening of an instance first scales that size by the window's DPI. Returns
  // the window the web view lives in.
  HWND OpenWindow(HWND parent);
  // [main thread] Releases the web view; the sizes stay.
  void CloseWindow();
  // [main thread] The space bar goes to the host's window (true); other keys are not ours.
  bool OnKeyDown(const IKeyPress& key);

  bool IsFirstOpen() const { return mFirstOpen; }
  float GetDPIScale() const { return mDPIScale; }
  HWND GetWindow() const { return mWindow; }
  IWebViewImpl& GetWebView() { return mWebView; }

private:
  WebViewEditorDelegate& mEditor;
  EditorResizeFromUIFunc mEditorResizeFromUI;
  IWebViewImpl mWebView;
  bool mFirstOpen = true;
  float mDPIScale = 1.0f;
  HWND mWindow = nullptr;
};
} // namespace iplug
