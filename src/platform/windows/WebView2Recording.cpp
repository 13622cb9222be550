/*
 * Implements the WebView2 interfaces as recording objects that store what the editor code asks of
 * them and answer from their own members. Setters store flags, NavigateToString and ExecuteScript
 * append to lists, and event registrations go into per-event maps keyed by token. The Fire
 * functions run those registered handlers on demand. Controller creation is split in two:
 * CreateCoreWebView2Controller only queues the request, and CompleteCreation later runs the oldest
 * queued handler with a chosen result.
 */
#include "platform/windows/WebView2Recording.h"

#include <cstring>

namespace webview2rec
{
namespace
{
// The object's answer to a query: only the interfaces it lists.
template <typename Self>
HRESULT Answer(Self* self, void* asked, void** object)
{
  // A null out-pointer is refused before anything is written. Otherwise *object is always set, to
  // null when the interface is not offered, and a reference is added only on success.
  if (!object)
    return E_POINTER;
  *object = asked;
  if (!asked)
    return E_NOINTERFACE;
  self->AddRef();
  return S_OK;
}

BOOL AsBOOL(bool b) { return b ? TRUE : FALSE; }
} // namespace

LPWSTR TaskMemText(std::u16string_view text)
{
  // Room for the terminator is included: a 5-unit text takes 12 bytes, the last two being the
  // zero.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (!out)
    return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
  out[text.size()] = 0;
  return out;
}

// --- Settings
HRESULT Settings::QueryInterface(IID, void** object) { return Answer(this, nullptr, object); }
HRESULT Settings::put_IsScriptEnabled(BOOL enabled)
{
  isScriptEnabled = enabled != FALSE;
  return S_OK;
}
HRESULT Settings::put_AreDefaultScriptDialogsEnabled(BOOL enabled)
{
  areDefaultScriptDialogsEnabled = enabled != FALSE;
  return S_OK;
}
HRESULT Settings::put_IsWebMessageEnabled(BOOL enabled)
{
  isWebMessageEnabled = enabled != FALSE;
  return S_OK;
}
HRESULT Settings::put_AreDefaultContextMenusEnabled(BOOL enabled)
{
  areDefaultContextMenusEnabled = enabled != FALSE;
  return S_OK;
}
HRESULT Settings::put_AreDevToolsEnabled(BOOL enabled)
{
  areDevToolsEnabled = enabled != FALSE;
  return S_OK;
}

// --- Event arguments
HRESULT WebMessageArgs::QueryInterface(IID, void** object) { return Answer(this, nullptr, object); }
HRESULT WebMessageArgs::get_WebMessageAsJson(LPWSTR* json)
{
  if (!json)
    return E_POINTER;
  *json = TaskMemText(mJson);
  // A failed allocation leaves *json null and reports E_FAIL.
  return *json ? S_OK : E_FAIL;
}

HRESULT NewWindowArgs::QueryInterface(IID iid, void** object)
{
  void* asked = nullptr;
  // The address interface is answered only when mOffersUri is set; every other IID gets
  // E_NOINTERFACE.
  if (iid == IID::ICoreWebView2NewWindowRequestedEventArgsUri && mOffersUri)
    asked = static_cast<ICoreWebView2NewWindowRequestedEventArgsUri*>(this);
  return Answer(this, asked, object);
}
HRESULT NewWindowArgs::put_Handled(BOOL value)
{
  handled = value != FALSE;
  // handledWrites counts every call, including one that writes the current value again.
  ++handledWrites;
  return S_OK;
}
HRESULT NewWindowArgs::get_Handled(BOOL* value)
{
  if (!value)
    return E_POINTER;
  *value = AsBOOL(handled);
  return S_OK;
}
HRESULT NewWindowArgs::get_Uri(LPWSTR* uri)
{
  if (!uri)
    return E_POINTER;
  *uri = TaskMemText(mUri);
  return *uri ? S_OK : E_FAIL;
}

HRESULT NavigationStartingArgs::QueryInterface(IID, void** object) { return Answer(this, nullptr, object); }
HRESULT NavigationStartingArgs::get_Uri(LPWSTR* uri)
{
  if (!uri)
    return E_POINTER;
  *uri = TaskMemText(mUri);
  return *uri ? S_OK : E_FAIL;
}
HRESULT NavigationStartingArgs::put_Cancel(BOOL value)
{
  cancel = value != FALSE;
  return S_OK;
}

HRESULT NavigationCompletedArgs::QueryInterface(IID, void** object) { return Answer(this, nullptr, object); }
HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* success)
{
  if (!success)
    return E_POINTER;
  *success = AsBOOL(mSuccess);
  return S_OK;
}

HRESULT DownloadStartingArgs::QueryInterface(IID, void** object) { return Answer(this, nullptr, object); }
HRESULT DownloadStartingArgs::put_Cancel(BOOL value)
{
  cancel = value != FALSE;
  return S_OK;
}
HRESULT DownloadStartingArgs::put_Handled(BOOL value)
{
  handled = value != FALSE;
  return S_OK;
}

// --- WebView
WebView::WebView(bool offersDownloads) : mOffersDownloads(offersDownloads), mSettings(ComPtr<Settings>::Attach(new Settings)) {}

HRESULT WebView::QueryInterface(IID iid, void** object)
{
  void* asked = nullptr;
  // ICoreWebView2Downloads is answered only when the view was built with offersDownloads set, as
  // an older runtime would behave.
  if (iid == IID::ICoreWebView2Downloads && mOffersDownloads)
    asked = static_cast<ICoreWebView2Downloads*>(this);
  return Answer(this, asked, object);
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings)
{
  if (!settings)
    return E_POINTER;
  // The caller gets its own reference to the shared settings object, so releasing it leaves
  // mSettings alive for the next call.
  mSettings->AddRef();
  *settings = mSettings.get();
  return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(LPCWSTR script, AddScriptCompletedHandler completed)
{
  if (!script)
    return E_POINTER;
  documentScripts.emplace_back(script);
  if (completed)
  {
    // Ids use only the last decimal digit of the count: the 3rd script gets "script-3" and the
    // 12th gets "script-2". The handler runs before this call returns.
    const std::u16string id = u"script-" + std::u16string(1, static_cast<char16_t>(u'0' + documentScripts.size() % 10));
    completed(S_OK, id.c_str());
  }
  return S_OK;
}

template <typename H>
HRESULT WebView::Add(const char* name, std::map<int64_t, H>& handlers, H handler, EventRegistrationToken* token)
{
  // Refusing before the increment means a failed registration uses up no token.
  if (!token || !handler)
    return E_POINTER;
  token->value = mNextToken++;
  handlers.emplace(token->value, std::move(handler));
  // Remove does not trim this list, so it keeps every registration made, in order.
  registrations.emplace_back(name);
  return S_OK;
}

template <typename H>
HRESULT WebView::Remove(std::map<int64_t, H>& handlers, EventRegistrationToken token)
{
  // Every removal is logged, even of a token never registered or already removed; in that case
  // erase does nothing.
  removedTokens.push_back(token.value);
  handlers.erase(token.value);
  return S_OK;
}

HRESULT WebView::add_WebMessageReceived(WebMessageReceivedHandler h, EventRegistrationToken* t)
{
  return Add("WebMessageReceived", mMessageHandlers, std::move(h), t);
}
HRESULT WebView::remove_WebMessageReceived(EventRegistrationToken t) { return Remove(mMessageHandlers, t); }
HRESULT WebView::add_NavigationStarting(NavigationStartingHandler h, EventRegistrationToken* t)
{
  return Add("NavigationStarting", mStartingHandlers, std::move(h), t);
}
HRESULT WebView::remove_NavigationStarting(EventRegistrationToken t) { return Remove(mStartingHandlers, t); }
HRESULT WebView::add_NavigationCompleted(NavigationCompletedHandler h, EventRegistrationToken* t)
{
  return Add("NavigationCompleted", mCompletedHandlers, std::move(h), t);
}
HRESULT WebView::remove_NavigationCompleted(EventRegistrationToken t) { return Remove(mCompletedHandlers, t); }
HRESULT WebView::add_NewWindowRequested(NewWindowRequestedHandler h, EventRegistrationToken* t)
{
  return Add("NewWindowRequested", mNewWindowHandlers, std::move(h), t);
}
HRESULT WebView::remove_NewWindowRequested(EventRegistrationToken t) { return Remove(mNewWindowHandlers, t); }
HRESULT WebView::add_DownloadStarting(DownloadStartingHandler h, EventRegistrationToken* t)
{
  return Add("DownloadStarting", mDownloadHandlers, std::move(h), t);
}
HRESULT WebView::remove_DownloadStarting(EventRegistrationToken t) { return Remove(mDownloadHandlers, t); }

HRESULT WebView::NavigateToString(LPCWSTR html)
{
  if (!html)
    return E_POINTER;
  navigations.emplace_back(html);
  return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script, ExecuteScriptCompletedHandler completed)
{
  if (!script)
    return E_POINTER;
  executedScripts.emplace_back(script);
  if (completed)
    completed(S_OK, u"null");
  return S_OK;
}

int WebView::liveHandlers() const
{
  return static_cast<int>(mMessageHandlers.size() + mStartingHandlers.size() + mCompletedHandlers.size() +
                          mNewWindowHandlers.size() + mDownloadHandlers.size());
}

namespace
{
// A copy of the handlers: one may remove itself while it runs.
template <typename Map, typename... Args>
HRESULT FireAll(const Map& handlers, Args... args)
{
  // With no handlers the result is S_OK. Otherwise it is the result of the last handler in token
  // order, and earlier results are lost.
  HRESULT result = S_OK;
  // A handler added during firing waits for the next Fire, while one removed during firing still
  // runs this time.
  const Map copy = handlers;
  for (const auto& entry : copy)
    result = entry.second(args...);
  return result;
}
} // namespace

HRESULT WebView::FireWebMessage(std::u16string json)
{
  // args adopts the new object through Attach and releases it when this returns, so a handler that
  // keeps the arguments must add its own reference.
  ComPtr<WebMessageArgs> args = ComPtr<WebMessageArgs>::Attach(new WebMessageArgs(std::move(json)));
  return FireAll(mMessageHandlers, static_cast<ICoreWebView2*>(this),
                 static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
}

// The caller owns these arguments and can read what the handlers wrote into them afterwards.
HRESULT WebView::FireNewWindowRequested(NewWindowArgs& args)
{
  return FireAll(mNewWindowHandlers, static_cast<ICoreWebView2*>(this),
                 static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(&args));
}

HRESULT WebView::FireNavigationStarting(NavigationStartingArgs& args)
{
  return FireAll(mStartingHandlers, static_cast<ICoreWebView2*>(this),
                 static_cast<ICoreWebView2NavigationStartingEventArgs*>(&args));
}

HRESULT WebView::FireNavigationCompleted(bool success)
{
  ComPtr<NavigationCompletedArgs> args = ComPtr<NavigationCompletedArgs>::Attach(new NavigationCompletedArgs(success));
  return FireAll(mCompletedHandlers, static_cast<ICoreWebView2*>(this),
                 static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.get()));
}

HRESULT WebView::FireDownloadStarting(DownloadStartingArgs& args)
{
  return FireAll(mDownloadHandlers, static_cast<ICoreWebView2*>(this),
                 static_cast<ICoreWebView2DownloadStartingEventArgs*>(&args));
}

// --- Controller
HRESULT Controller::QueryInterface(IID, void** object) { return Answer(this, nullptr, object); }
HRESULT Controller::put_IsVisible(BOOL value)
{
  visible = value != FALSE;
  return S_OK;
}
HRESULT Controller::get_CoreWebView2(ICoreWebView2** webView)
{
  if (!webView)
    return E_POINTER;
  *webView = mView.get();
  // *webView was already written, so a controller without a view hands back null along with
  // E_FAIL.
  if (!mView)
    return E_FAIL;
  mView->AddRef();
  return S_OK;
}
HRESULT Controller::put_Bounds(RECT value)
{
  // Every bounds change is kept, in order, so the whole resize history can be read back.
  bounds.push_back(value);
  return S_OK;
}
HRESULT Controller::Close()
{
  closed = true;
  return S_OK;
}

// --- Creation
std::vector<PendingCreation>& PendingCreations()
{
  // This function-local static is created on first use and shared by every creation request.
  static std::vector<PendingCreation> pending;
  return pending;
}

HRESULT CompleteCreation(HRESULT result, ICoreWebView2Controller* controller)
{
  std::vector<PendingCreation>& pending = PendingCreations();
  if (pending.empty())
    return E_FAIL;
  // Requests complete first in, first out, and with none pending nothing runs. The request is
  // removed before its handler runs, so the handler may queue another creation.
  PendingCreation next = std::move(pending.front());
  pending.erase(pending.begin());
  return next.completed ? next.completed(result, controller) : S_OK;
}
} // namespace webview2rec

HRESULT CreateCoreWebView2Controller(HWND parent, CreateControllerCompletedHandler completed)
{
  // The request is only queued; its handler runs when CompleteCreation reaches it.
  if (!completed)
    return E_POINTER;
  webview2rec::PendingCreations().push_back({parent, std::move(completed)});
  return S_OK;
}
