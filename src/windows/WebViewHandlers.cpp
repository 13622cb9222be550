// What the Windows editions do when the web view's controller arrives, when the
// page posts a message and when the page asks for a new window.
#include <string>

#include "platform/windows/Utf16.h"
#include "windows/IWebViewImpl.h"

namespace iplug
{
// Order matters: the first script defines IPlugSendMsg, which the later three call. Each key
// script skips events while a text input has focus, so typing into a field stays in the page.
const char* const IWebViewImpl::kDocumentScripts[kNumDocumentScripts] = {
  // The page's sender of messages to the plug-in.
  "function IPlugSendMsg(m) {window.chrome.webview.postMessage(m)};",
  // Key presses outside text fields reach the plug-in; the second script also
  // posts kp32 for every such key-down, which becomes the host's space bar.
  "document.addEventListener('keydown', function(e) { if(document.activeElement.type != \"text\") { "
  "IPlugSendMsg({'msg': 'SKPFUI', 'keyCode': e.keyCode, 'utf8': e.key, 'S': e.shiftKey, 'C': e.ctrlKey, 'A': "
  "e.altKey, 'isUp': false}); }});",
  "document.addEventListener('keydown', function(e) { if(document.activeElement.type != \"text\") { "
  "IPlugSendMsg('kp32'); }});",
  "document.addEventListener('keyup', function(e) { if(document.activeElement.type != \"text\") { "
  "IPlugSendMsg({'msg': 'SKPFUI', 'keyCode': e.keyCode, 'utf8': e.key, 'S': e.shiftKey, 'C': e.ctrlKey, 'A': "
  "e.altKey, 'isUp': true}); }});",
};

namespace
{
// The JSON text of the string kp32: what the third document script posts.
constexpr std::string_view kSpaceBarMessage = "\"kp32\"";

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view lowerPrefix)
{
  if (text.size() < lowerPrefix.size())
    return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i)
  {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != lowerPrefix[i])
      return false;
  }
  return true;
}
} // namespace

bool IsBrowserSafeAddress(std::u16string_view address)
{
  // Rejects any other scheme, such as "file:" or "mailto:", before the character scan. A control
  // character or DEL anywhere, such as a line break inside the address, also rejects it.
  if (!StartsWithIgnoringCase(address, u"http://") && !StartsWithIgnoringCase(address, u"https://"))
    return false;
  for (char16_t c : address)
    if (c < 0x20 || c == 0x7F)
      return false;
  return true;
}

HRESULT IWebViewImpl::OnWebViewControllerCreated(HRESULT /*result*/, ICoreWebView2Controller* controller)
{
  // A null controller skips the replacement and keeps the current view, if there is one. With no
  // view, the method returns below.
  if (controller)
  {
    // A later controller replaces the earlier one with everything attached to it.
    RemoveHandlers();
    mWebViewCtrlr = ComPtr<ICoreWebView2Controller>::Copy(controller);
    mCoreWebView.reset();
    // On failure mCoreWebView is cleared, so no partial result is used and the method stops at the
    // check below.
    if (FAILED(mWebViewCtrlr->get_CoreWebView2(mCoreWebView.put())))
      mCoreWebView.reset();
  }
  if (!mCoreWebView)
    return S_OK;

  mWebViewCtrlr->put_IsVisible(mShowOnLoad ? TRUE : FALSE);

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(mCoreWebView->get_Settings(settings.put())) && settings)
  {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    // Context menus follow the same flag as the developer tools.
    settings->put_AreDefaultContextMenusEnabled(mEnableDevTools ? TRUE : FALSE);
    settings->put_AreDevToolsEnabled(mEnableDevTools ? TRUE : FALSE);
  }

  // Added before the page loads, so every document runs them, the first one included. The
  // completion results are ignored.
  for (const char* script : kDocumentScripts)
    mCoreWebView->AddScriptToExecuteOnDocumentCreated(UTF8AsUTF16(script).c_str(),
                                                      [](HRESULT, LPCWSTR) { return S_OK; });

  // The handlers capture this. CloseWebView and the destructor remove them through RemoveHandlers
  // before the object goes away.
  mCoreWebView->add_WebMessageReceived(
    [this](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
      return OnWebMessageReceived(sender, args);
    },
    &mWebMessageReceivedToken);
  mCoreWebView->add_NavigationStarting(
    [this](ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) {
      return OnNavigationStarting(sender, args);
    },
    &mNavigationStartingToken);
  mCoreWebView->add_NavigationCompleted(
    [this](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
      return OnNavigationCompleted(sender, args);
    },
    &mNavigationCompletedToken);
  mCoreWebView->add_NewWindowRequested(
    [this](ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) {
      return OnNewWindowRequested(sender, args);
    },
    &mNewWindowRequestedToken);
  // Set after the four registrations so RemoveHandlers knows their tokens are live. The download
  // handler has its own flag because the Downloads interface may be absent.
  mHandlersRegistered = true;
  if (ComPtr<ICoreWebView2Downloads> downloads = mCoreWebView.try_query<ICoreWebView2Downloads>(IID::ICoreWebView2Downloads))
  {
    downloads->add_DownloadStarting(
      [this](ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) {
        return OnDownloadStarting(sender, args);
      },
      &mDownloadStartingToken);
    mDownloadHandlerRegistered = true;
  }

  mWebViewCtrlr->put_Bounds(mWebViewBounds);
  // This comes last so the delegate's page load finds the settings, scripts, handlers and bounds
  // already in place.
  OnWebViewReady();
  return S_OK;
}

HRESULT IWebViewImpl::OnWebMessageReceived(ICoreWebView2* /*sender*/, ICoreWebView2WebMessageReceivedEventArgs* args)
{
  LPWSTR json = nullptr;
  if (args && SUCCEEDED(args->get_WebMessageAsJson(&json)) && json)
  {
    const std::string text = UTF16AsUTF8(json);
    // A posted string arrives as its JSON text, quotes included, hence the quoted constant. A
    // match becomes a space-bar key-down posted to the host's window.
    if (text == kSpaceBarMessage)
      PostMessageA(mParentWnd, WM_KEYDOWN, VK_SPACE, 0);
    else
      DeliverMessage(text);
  }
  // Freed whatever the outcome; freeing null does nothing.
  CoTaskMemFree(json);
  return S_OK;
}

HRESULT IWebViewImpl::OnNewWindowRequested(ICoreWebView2* /*sender*/, ICoreWebView2NewWindowRequestedEventArgs* args)
{
  if (!args)
    return S_OK;
  const ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request =
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::Copy(args);
  const ComPtr<ICoreWebView2NewWindowRequestedEventArgsUri> withUri =
    request.try_query<ICoreWebView2NewWindowRequestedEventArgsUri>(IID::ICoreWebView2NewWindowRequestedEventArgsUri);
  // Without the address interface, or when offline, the request is left to the web view.
  if (!withUri)
    return S_OK;

  DWORD flags = 0;
  if (!InternetGetConnectedState(&flags, 0))
    return S_OK;

  LPWSTR uri = nullptr;
  if (SUCCEEDED(withUri->get_Uri(&uri)) && uri && IsBrowserSafeAddress(uri))
  {
    const HINSTANCE result = ShellExecuteW(mParentWnd, u"open", uri, nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success with a value above 32. Only then is the request marked
    // handled; otherwise the web view handles it itself.
    if (reinterpret_cast<intptr_t>(result) > 32)
      request->put_Handled(TRUE);
  }
  CoTaskMemFree(uri);
  return S_OK;
}
} // namespace iplug
