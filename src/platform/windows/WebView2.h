#pragma once
// The web view the Windows editions show their page in, as far as the editor
// code uses it: the controller that places the view in a window, the view with
// its settings, scripts, events and navigation, and the argument objects of its
// events. Only the shapes are declared here; the recording objects of
// WebView2Recording.h implement them.
//
// Decisions of this layer:
//  - Event handlers and completion handlers are plain functions rather than
//    callback objects.
//  - Texts handed out through LPWSTR* are allocated with CoTaskMemAlloc and
//    belong to the caller, who frees them with CoTaskMemFree.
//  - The controller is created by CreateCoreWebView2Controller, which finishes
//    later, on the same thread, by calling its completion handler.
#include <cstdint>
#include <functional>

#include "platform/windows/ComPtr.h"
#include "platform/windows/WindowsApi.h"

struct EventRegistrationToken
{
  int64_t value = 0;
};

class ICoreWebView2;
class ICoreWebView2Controller;

class ICoreWebView2Settings : public virtual IUnknown
{
public:
  virtual HRESULT put_IsScriptEnabled(BOOL enabled) = 0;
  virtual HRESULT put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
  virtual HRESULT put_IsWebMessageEnabled(BOOL enabled) = 0;
  virtual HRESULT put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  virtual HRESULT put_AreDevToolsEnabled(BOOL enabled) = 0;
};

class ICoreWebView2WebMessageReceivedEventArgs : public virtual IUnknown
{
public:
  // The posted message as JSON text.
  virtual HRESULT get_WebMessageAsJson(LPWSTR* json) = 0;
};

class ICoreWebView2NewWindowRequestedEventArgs : public virtual IUnknown
{
public:
  // Handled: the view opens no window of its own.
  virtual HRESULT put_Handled(BOOL handled) = 0;
  virtual HRESULT get_Handled(BOOL* handled) = 0;
};

// The further interface of the new-window arguments that gives the address.
class ICoreWebView2NewWindowRequestedEventArgsUri : public virtual IUnknown
{
public:
  virtual HRESULT get_Uri(LPWSTR* uri) = 0;
};

class ICoreWebView2NavigationStartingEventArgs : public virtual IUnknown
{
public:
  virtual HRESULT get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT put_Cancel(BOOL cancel) = 0;
};

class ICoreWebView2NavigationCompletedEventArgs : public virtual IUnknown
{
public:
  virtual HRESULT get_IsSuccess(BOOL* success) = 0;
};

class ICoreWebView2DownloadStartingEventArgs : public virtual IUnknown
{
public:
  virtual HRESULT put_Cancel(BOOL cancel) = 0;
  virtual HRESULT put_Handled(BOOL handled) = 0;
};

using WebMessageReceivedHandler = std::function<HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)>;
using NavigationStartingHandler = std::function<HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)>;
using NavigationCompletedHandler = std::function<HRESULT(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*)>;
using NewWindowRequestedHandler = std::function<HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>;
using DownloadStartingHandler = std::function<HRESULT(ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*)>;
using AddScriptCompletedHandler = std::function<HRESULT(HRESULT result, LPCWSTR id)>;
using ExecuteScriptCompletedHandler = std::function<HRESULT(HRESULT result, LPCWSTR resultJson)>;
using CreateControllerCompletedHandler = std::function<HRESULT(HRESULT result, ICoreWebView2Controller* controller)>;

class ICoreWebView2 : public virtual IUnknown
{
public:
  virtual HRESULT get_Settings(ICoreWebView2Settings** settings) = 0;
  // The script runs at the creation of every later document of this view.
  virtual HRESULT AddScriptToExecuteOnDocumentCreated(LPCWSTR script, AddScriptCompletedHandler completed) = 0;
  virtual HRESULT add_WebMessageReceived(WebMessageReceivedHandler handler, EventRegistrationToken* token) = 0;
  virtual HRESULT remove_WebMessageReceived(EventRegistrationToken token) = 0;
  virtual HRESULT add_NavigationStarting(NavigationStartingHandler handler, EventRegistrationToken* token) = 0;
  virtual HRESULT remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT add_NavigationCompleted(NavigationCompletedHandler handler, EventRegistrationToken* token) = 0;
  virtual HRESULT remove_NavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT add_NewWindowRequested(NewWindowRequestedHandler handler, EventRegistrationToken* token) = 0;
  virtual HRESULT remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT NavigateToString(LPCWSTR html) = 0;
  virtual HRESULT ExecuteScript(LPCWSTR script, ExecuteScriptCompletedHandler completed) = 0;
};

// The later interface of the view that carries download events; older
// runtimes do not offer it.
class ICoreWebView2Downloads : public virtual IUnknown
{
public:
  virtual HRESULT add_DownloadStarting(DownloadStartingHandler handler, EventRegistrationToken* token) = 0;
  virtual HRESULT remove_DownloadStarting(EventRegistrationToken token) = 0;
};

class ICoreWebView2Controller : public virtual IUnknown
{
public:
  virtual HRESULT put_IsVisible(BOOL visible) = 0;
  virtual HRESULT get_CoreWebView2(ICoreWebView2** webView) = 0;
  virtual HRESULT put_Bounds(RECT bounds) = 0;
  virtual HRESULT Close() = 0;
};

// Starts creating a controller whose view fills a child of `parent`; the
// completion handler runs later on this thread. [main thread]
HRESULT CreateCoreWebView2Controller(HWND parent, CreateControllerCompletedHandler completed);
