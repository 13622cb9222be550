#pragma once
// The editor's web view on Windows: a WebView2 controller and view inside the
// window the host gave the editor, seen by the editor delegate as its IWebView.
//
// Opening starts the asynchronous creation of the controller; when it arrives,
// OnWebViewControllerCreated configures the view (settings, the scripts every
// document gets, the event handlers, the bounds) and hands it to the delegate,
// whose editor-init function loads the page. The page's messages come back
// through OnWebMessageReceived.
//
// Decisions of this layer:
//  - A controller that arrives after the view was closed or destroyed, or
//    after a newer opening, is closed and released unused.
//  - Every navigation is allowed; downloads are left to the web view.
//  - A page's request for a new window opens the system browser only for an
//    http or https address without control characters; any other address is
//    left to the web view's own handling, so a page can never make the shell
//    run a program or open a local file.
//  - Texts the web view hands out are freed on every path, errors included.
#include <memory>
#include <string_view>

#include "platform/plugin/WebViewEditorDelegate.h"
#include "platform/webview/IWebView.h"
#include "platform/windows/ComPtr.h"
#include "platform/windows/WebView2.h"
#include "platform/windows/WindowsApi.h"

namespace iplug
{
class IWebViewImpl final : public IWebView
{
public:
  // The four scripts every document of the view runs at its creation, in order.
  static constexpr int kNumDocumentScripts = 4;
  static const char* const kDocumentScripts[kNumDocumentScripts];

  // `owner` receives the ready hook and the page's messages; it must outlive this view.
  explicit IWebViewImpl(WebViewEditorDelegate& owner) : mOwner(owner) {}
  ~IWebViewImpl() override;
  IWebViewImpl(const IWebViewImpl&) = delete;
  IWebViewImpl& operator=(const IWebViewImpl&) = delete;

  // --- The framework's side. [main thread]
  // Starts creating the view in `parent` with these bounds (times scale);
  // returns the window the view lives in, the parent itself.
  HWND OpenWebView(HWND parent, float x, float y, float w, float h, float scale);
  // Removes the handlers, closes and releases the controller and the view and
  // detaches the delegate.
  void CloseWebView();
  // The bounds to apply, and applied now when a controller exists.
  void SetWebViewBounds(float x, float y, float w, float h, float scale);

  // --- IWebView. [main thread] Nothing happens while there is no view.
  void LoadHTML(std::string_view html) override;
  void EvaluateJavaScript(std::string_view script) override;
  void SetSize(int widthPx, int heightPx) override;

  // --- The handlers. [main thread]
  HRESULT OnWebViewControllerCreated(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT OnWebMessageReceived(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT OnNewWindowRequested(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT OnNavigationStarting(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT OnNavigationCompleted(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT OnDownloadStarting(ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args);

  // Whether the page may navigate to `uri`: every address may. [main thread]
  bool CanNavigateToURL(std::string_view uri) const;

  // --- Read-outs. [main thread]
  HWND GetParentWindow() const { return mParentWnd; }
  ICoreWebView2Controller* GetController() const { return mWebViewCtrlr.get(); }
  ICoreWebView2* GetCoreWebView() const { return mCoreWebView.get(); }
  const RECT& GetWebViewBounds() const { return mWebViewBounds; }
  bool GetEnableDevTools() const { return mEnableDevTools; }

private:
  // The delegate takes this view: it attaches and runs its editor-init function.
  void OnWebViewReady();
  void RemoveHandlers();

  WebViewEditorDelegate& mOwner;
  HWND mParentWnd = nullptr;
  ComPtr<ICoreWebView2Controller> mWebViewCtrlr;
  ComPtr<ICoreWebView2> mCoreWebView;
  EventRegistrationToken mWebMessageReceivedToken;
  EventRegistrationToken mNavigationStartingToken;
  EventRegistrationToken mNavigationCompletedToken;
  EventRegistrationToken mNewWindowRequestedToken;
  EventRegistrationToken mDownloadStartingToken;
  bool mHandlersRegistered = false;
  bool mDownloadHandlerRegistered = false;
  bool mShowOnLoad = true;
  bool mEnableDevTools = false;
  RECT mWebViewBounds;
  // Which opening a controller creation belongs to; a closed view counts as a new one.
  // Alive from an opening until the view closes, re-opens or is destroyed; the
  // pending controller creation sees it only weakly.
  std::shared_ptr<IWebViewImpl*> mOpening;
};

// Whether an address a page asks to open may go to the system browser: http
// or https (letters in either case), nothing below U+0020. [any thread]
bool IsBrowserSafeAddress(std::u16string_view address);
} // namespace iplug
