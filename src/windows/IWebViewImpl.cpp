// The framework's side of the Windows web view: opening, closing, bounds,
// documents and scripts, navigation events. The handlers the editions add are
// in WebViewHandlers.cpp.
#include "windows/IWebViewImpl.h"

#include <cmath>

#include "platform/windows/Utf16.h"

namespace iplug
{
namespace
{
// Rounds half away from zero, so 12.5 becomes 13.
int32_t Pixels(float v) { return static_cast<int32_t>(std::lround(static_cast<double>(v))); }
} // namespace

// Closing here expires the opening token, so a controller still being created is closed on arrival
// instead of reaching a destroyed object.
IWebViewImpl::~IWebViewImpl() { CloseWebView(); }

HWND IWebViewImpl::OpenWebView(HWND parent, float x, float y, float w, float h, float scale)
{
  mParentWnd = parent;
  SetWebViewBounds(x, y, w, h, scale);
  // The creation may complete after this view was closed, re-opened or
  // destroyed: the handler holds only a weak token of this opening.
  mOpening = std::make_shared<IWebViewImpl*>(this);
  // The assignment above released the previous token, so only this opening's creation can lock it
  // successfully.
  CreateCoreWebView2Controller(parent, [opening = std::weak_ptr<IWebViewImpl*>(mOpening)](
                                         HRESULT result, ICoreWebView2Controller* controller) {
    const std::shared_ptr<IWebViewImpl*> self = opening.lock();
    if (!self)
    {
      // This controller has no window to live in.
      if (controller)
        controller->Close();
      return S_OK;
    }
    return (*self)->OnWebViewControllerCreated(result, controller);
  });
  return parent;
}

void IWebViewImpl::RemoveHandlers()
{
  // Removal needs the view that issued the tokens. The flags are cleared either way, so a later
  // registration starts from a clean state.
  if (mCoreWebView && mHandlersRegistered)
  {
    mCoreWebView->remove_WebMessageReceived(mWebMessageReceivedToken);
    mCoreWebView->remove_NavigationStarting(mNavigationStartingToken);
    mCoreWebView->remove_NavigationCompleted(mNavigationCompletedToken);
    mCoreWebView->remove_NewWindowRequested(mNewWindowRequestedToken);
    if (mDownloadHandlerRegistered)
      if (ComPtr<ICoreWebView2Downloads> downloads = mCoreWebView.try_query<ICoreWebView2Downloads>(IID::ICoreWebView2Downloads))
        downloads->remove_DownloadStarting(mDownloadStartingToken);
  }
  mHandlersRegistered = false;
  mDownloadHandlerRegistered = false;
}

void IWebViewImpl::CloseWebView()
{
  // The token goes first so that a creation completing after the close discards its controller.
  // Handlers are removed while mCoreWebView still exists, and the pointers are released only after
  // the controller is closed.
  mOpening.reset();
  mOwner.CloseWebView();
  RemoveHandlers();
  if (mWebViewCtrlr)
    mWebViewCtrlr->Close();
  mCoreWebView.reset();
  mWebViewCtrlr.reset();
}

void IWebViewImpl::SetWebViewBounds(float x, float y, float w, float h, float scale)
{
  mWebViewBounds.left = Pixels(x * scale);
  mWebViewBounds.top = Pixels(y * scale);
  // Right and bottom are rounded from the scaled far edge, not from a rounded width: x 10, w 100,
  // scale 1.25 gives left 13 and right 138.
  mWebViewBounds.right = Pixels((x + w) * scale);
  mWebViewBounds.bottom = Pixels((y + h) * scale);
  if (mWebViewCtrlr)
    mWebViewCtrlr->put_Bounds(mWebViewBounds);
}

void IWebViewImpl::LoadHTML(std::string_view html)
{
  if (mCoreWebView)
    mCoreWebView->NavigateToString(UTF8AsUTF16(html).c_str());
}

void IWebViewImpl::EvaluateJavaScript(std::string_view script)
{
  if (mCoreWebView)
    mCoreWebView->ExecuteScript(UTF8AsUTF16(script).c_str(), nullptr);
}

void IWebViewImpl::SetSize(int widthPx, int heightPx)
{
  SetWebViewBounds(0.0f, 0.0f, static_cast<float>(widthPx), static_cast<float>(heightPx), 1.0f);
}

void IWebViewImpl::OnWebViewReady() { mOwner.OpenWebView(*this); }

bool IWebViewImpl::CanNavigateToURL(std::string_view /*uri*/) const { return true; }

HRESULT IWebViewImpl::OnNavigationStarting(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args)
{
  if (!args)
    return S_OK;
  LPWSTR uri = nullptr;
  if (SUCCEEDED(args->get_Uri(&uri)) && uri)
  {
    if (!CanNavigateToURL(UTF16AsUTF8(uri)))
      args->put_Cancel(TRUE);
  }
  // Freed on every path. Freeing a null pointer does nothing, so a failed get_Uri needs no
  // separate branch.
  CoTaskMemFree(uri);
  return S_OK;
}

HRESULT IWebViewImpl::OnNavigationCompleted(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args)
{
  BOOL success = FALSE;
  // Only a successful load tells the owner. Failed loads and missing arguments are acknowledged
  // silently.
  if (args && SUCCEEDED(args->get_IsSuccess(&success)) && success)
    mOwner.OnWebContentLoaded();
  return S_OK;
}

HRESULT IWebViewImpl::OnDownloadStarting(ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*) { return S_OK; }
} // namespace iplug
