#pragma once
// Recording web-view objects: each remembers what it was told, in order, and
// lets a test raise the events a page would (a message, a navigation, a request
// for a new window). Everything runs on the test's thread.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/WebView2.h"

namespace webview2rec
{
// A copy of `text` in task memory, zero-terminated; the receiver frees it. [any thread]
LPWSTR TaskMemText(std::u16string_view text);

class Settings final : public ComObject<ICoreWebView2Settings>
{
public:
  HRESULT QueryInterface(IID iid, void** object) override;
  HRESULT put_IsScriptEnabled(BOOL enabled) override;
  HRESULT put_AreDefaultScriptDialogsEnabled(BOOL enabled) override;
  HRESULT put_IsWebMessageEnabled(BOOL enabled) override;
  HRESULT put_AreDefaultContextMenusEnabled(BOOL enabled) override;
  HRESULT put_AreDevToolsEnabled(BOOL enabled) override;

  std::optional<bool> isScriptEnabled, areDefaultScriptDialogsEnabled, isWebMessageEnabled,
    areDefaultContextMenusEnabled, areDevToolsEnabled;
};

class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs>
{
public:
  explicit WebMessageArgs(std::u16string json) : mJson(std::move(json)) {}
  HRESULT QueryInterface(IID iid, void** object) override;
  HRESULT get_WebMessageAsJson(LPWSTR* json) override;

private:
  std::u16string mJson;
};

// New-window arguments; `offersUri` false makes the address interface unavailable.
class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs>,
                            public ICoreWebView2NewWindowRequestedEventArgsUri
{
public:
  NewWindowArgs(std::u16string uri, bool offersUri) : mUri(std::move(uri)), mOffersUri(offersUri) {}
  HRESULT QueryInterface(IID iid, void** object) override;
  HRESULT put_Handled(BOOL handled) override;
  HRESULT get_Handled(BOOL* handled) override;
  HRESULT get_Uri(LPWSTR* uri) override;

  bool handled = false;
  int handledWrites = 0;

private:
  std::u16string mUri;
  bool mOffersUri;
};

class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs>
{
public:
  explicit NavigationStartingArgs(std::u16string uri) : mUri(std::move(uri)) {}
  HRESULT QueryInterface(IID iid, void** object) override;
  HRESULT get_Uri(LPWSTR* uri) override;
  HRESULT put_Cancel(BOOL cancel) override;
  bool cancel = false;

private:
  std::u16string mUri;
};

class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs>
{
public:
  explicit NavigationCompletedArgs(bool success) : mSuccess(success) {}
  HRESULT QueryInterface(IID iid, void** object) override;
  HRESULT get_IsSuccess(BOOL* success) override;

private:
  bool mSuccess;
};

class DownloadStartingArgs final : public ComObject<ICoreWebView2DownloadStartingEventArgs>
{
public:
  HRESULT QueryInterface(IID iid, void** object) override;
  HRESULT put_Cancel(BOOL cancel) override;
  HRESULT put_Handled(BOOL handled) override;
  bool cancel = false;
  bool handled = false;
};

// A view; `offersDownloads` false plays an older runtime without the later interface.
class WebView final : public ComObject<ICoreWebView2>, public ICoreWebView2Downloads
{
public:
  explicit WebView(bool offersDownloads = true);
  HRESULT QueryInterface(IID iid, void** object) override;
  HRESULT get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT AddScriptToExecuteOnDocumentCreated(LPCWSTR script, AddScriptCompletedHandler completed) override;
  HRESULT add_WebMessageReceived(WebMessageReceivedHandler handler, EventRegistrationToken* token) override;
  HRESULT remove_WebMessageReceived(EventRegistrationToken token) override;
  HRESULT add_NavigationStarting(NavigationStartingHandler handler, EventRegistrationToken* token) override;
  HRESULT remove_NavigationStarting(EventRegistrationToken token) override;
  HRESULT add_NavigationCompleted(NavigationCompletedHandler handler, EventRegistrationToken* token) override;
  HRESULT remove_NavigationCompleted(EventRegistrationToken token) override;
  HRESULT add_NewWindowRequested(NewWindowRequestedHandler handler, EventRegistrationToken* token) override;
  HRESULT remove_NewWindowRequested(EventRegistrationToken token) override;
  HRESULT add_DownloadStarting(DownloadStartingHandler handler, EventRegistrationToken* token) override;
  HRESULT remove_DownloadStarting(EventRegistrationToken token) override;
  HRESULT NavigateToString(LPCWSTR html) override;
  HRESULT ExecuteScript(LPCWSTR script, ExecuteScriptCompletedHandler completed) override;

  // The page's side: raise an event to every handler registered for it.
  // Each returns the last handler's result (S_OK when none is registered).
  HRESULT FireWebMessage(std::u16string json);
  HRESULT FireNewWindowRequested(NewWindowArgs& args);
  HRESULT FireNavigationStarting(NavigationStartingArgs& args);
  HRESULT FireNavigationCompleted(bool success);
  HRESULT FireDownloadStarting(DownloadStartingArgs& args);

  Settings& GetRecordedSettings() { return *mSettings.get(); }
  // Scripts for document creation, in the order they were added.
  std::vector<std::u16string> documentScripts;
  // Every registration, by event name, in order ("WebMessageReceived", ...).
  std::vector<std::string> registrations;
  std::vector<int64_t> removedTokens;
  std::vector<std::u16string> navigations;
  std::vector<std::u16string> executedScripts;
  int liveHandlers() const;

private:
  template <typename H>
  HRESULT Add(const char* name, std::map<int64_t, H>& handlers, H handler, EventRegistrationToken* token);
  template <typename H>
  HRESULT Remove(std::map<int64_t, H>& handlers, EventRegistrationToken token);

  bool mOffersDownloads;
  ComPtr<Settings> mSettings;
  int64_t mNextToken = 1;
  std::map<int64_t, WebMessageReceivedHandler> mMessageHandlers;
  std::map<int64_t, NavigationStartingHandler> mStartingHandlers;
  std::map<int64_t, NavigationCompletedHandler> mCompletedHandlers;
  std::map<int64_t, NewWindowRequestedHandler> mNewWindowHandlers;
  std::map<int64_t, DownloadStartingHandler> mDownloadHandlers;
};

// A controller; a null view plays a controller whose view could not be made.
class Controller final : public ComObject<ICoreWebView2Controller>
{
public:
  explicit Controller(ComPtr<WebView> view) : mView(std::move(view)) {}
  HRESULT QueryInterface(IID iid, void** object) override;
  HRESULT put_IsVisible(BOOL visible) override;
  HRESULT get_CoreWebView2(ICoreWebView2** webView) override;
  HRESULT put_Bounds(RECT bounds) override;
  HRESULT Close() override;

  WebView* View() const { return mView.get(); }
  std::optional<bool> visible;
  std::vector<RECT> bounds;
  bool closed = false;

private:
  ComPtr<WebView> mView;
};

// Controller creations started and not yet finished, oldest first. [test thread]
struct PendingCreation
{
  HWND parent = nullptr;
  CreateControllerCompletedHandler completed;
};
std::vector<PendingCreation>& PendingCreations();
// Finishes the oldest pending creation with `result` and `controller` (which
// may be null); returns the handler's result, or E_FAIL when none is pending.
HRESULT CompleteCreation(HRESULT result, ICoreWebView2Controller* controller);
} // namespace webview2rec
