#pragma once
// The editor delegate of a plug-in whose editor is a web page: the script calls
// that reach the page, the page's messages, the page-ready handshake and the
// scripts held until the page is ready.
//
// Decisions of this layer:
//  - Numbers in scripts are written as C's "%f" writes them in the "C" locale
//    (six decimals), whatever the process locale. A control or parameter value
//    that is not finite is never sent: its script is dropped.
//  - Scripts wait in the pending queue only while a web view is attached and
//    its page has not yet reported ready for the first time (the macOS build's
//    queue, which the Linux build follows). With no web view attached they are
//    dropped, and closing the view empties the queue: the next page is sent every
//    value by OnUIOpen, so nothing is lost, and a host that automates for hours
//    without an editor cannot grow the queue without bound.
//  - The web view belongs to the editor thread, the thread that opened it: only
//    that thread touches it. A script sent from any other thread (a state
//    restore on the host's state thread, a parameter the host sets) is handed
//    over under mPendingScriptsMutex and goes to the view from the editor
//    thread, on its next script or at DeliverScriptsFromOtherThreads, in the
//    order the scripts were sent.
//  - Which scripts may be left unsent is decided here, per call and tag, for
//    every view (PageUpdates); a view only says whether it wants repeated states
//    thinned at all. Events always go.
//  - Page messages are read defensively: a parameter index outside the
//    parameters is dropped, a normalised value is clamped to 0..1, a number that
//    does not fit the integer it stands for drops the message, and no exception
//    leaves OnMessageFromWebView.
//  - Every text written into a JSON record is escaped, and bytes that are not
//    UTF-8 are replaced by U+FFFD, so what the page receives always parses.
//  - A web view must not deliver a page message from inside LoadHTML or
//    EvaluateJavaScript: the editor is in the middle of sending.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <atomic>

#include <nlohmann/json_fwd.hpp>

#include "platform/plugin/IEditorDelegate.h"
#include "platform/webview/PageUpdateFilter.h"

namespace iplug
{
class IWebView;

// A MIDI message as the page sends and receives it; frame offset 0 from the page.
struct IMidiMsg
{
  int mOffset = 0;
  uint8_t mStatus = 0;
  uint8_t mData1 = 0;
  uint8_t mData2 = 0;
};

// A key the page reports: virtual key code, its text (at most four bytes and a
// terminating zero) and the modifier flags.
struct IKeyPress
{
  int VK = 0;
  char utf8[5] = {};
  bool S = false;
  bool C = false;
  bool A = false;
};

// The virtual key code of a page key code. Page key codes are the Windows
// virtual-key numbers for every key that has one (letters, digits, function
// keys, arrows, space, return...), so codes 1..254 map to themselves and every
// other code to 0, no key. [any thread]
int PageKeyCodeToVK(int keyCode);

// The compact text of a JSON value: no blanks, keys in ascending order, doubles
// in the shortest form that reads back; invalid UTF-8 inside strings replaced by
// U+FFFD, so it never throws a JSON error. [any thread]
std::string CompactJSONText(const nlohmann::json& value);

// A JSON value read as a 32-bit integer: an integer's low 32 bits, a float
// truncated toward zero when the result fits, false and true as 0 and 1. False
// for everything else (strings, null, arrays, objects, floats out of range). [any thread]
bool ReadJSONInt(const nlohmann::json& value, int32_t& out);
// A JSON number or boolean as a double. [any thread]
bool ReadJSONDouble(const nlohmann::json& value, double& out);

// `value` as "%f" writes it in the "C" locale: six decimals, "-" for negatives.
// The value must be finite. [any thread]
std::string FixedNumberText(double value);

class WebViewEditorDelegate : public IEditorDelegate
{
public:
  explicit WebViewEditorDelegate(int nParams) : IEditorDelegate(nParams) {}
  ~WebViewEditorDelegate() override;

  // --- Plug-in to page. [any thread; other threads hand over to the editor thread]
  void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) override;
  void SendControlValueFromDelegate(int ctrlTag, double value) override;
  void SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize = 0, const void* pData = nullptr) override;
  void SendArbitraryMsgFromDelegate(int msgTag, int dataSize = 0, const void* pData = nullptr) override;
  void SendMidiMsgFromDelegate(const IMidiMsg& msg);
  // The value's compact text as an arbitrary message with tag kNoTag.
  void SendJSONFromDelegate(const nlohmann::json& value);

  // --- Page to plug-in. [main thread]
  // One message of the page, as UTF-8 JSON text. Never throws.
  void OnMessageFromWebView(std::string_view json) noexcept;
  // The page-ready handshake: parameter descriptions, queued scripts, OnUIOpen;
  // then the web view may show the page.
  void OnWebContentLoaded();
  // Appends the description of parameter `paramIdx` as one JSON object;
  // appends nothing for an index outside the parameters.
  void GetJSON(std::string& buffer, int paramIdx) const;

  // What the page's messages call; a plug-in format overrides the first three.
  // Indices are in range and values in 0..1 when these are reached from the page.
  virtual void SendParameterValueFromUI(int /*paramIdx*/, double /*normalizedValue*/) {}
  virtual void BeginInformHostOfParamChangeFromUI(int /*paramIdx*/) {}
  virtual void EndInformHostOfParamChangeFromUI(int /*paramIdx*/) {}
  // Calls OnMessage at once on this thread; pData is never null.
  void SendArbitraryMsgFromUI(int msgTag, int ctrlTag, int dataSize, const void* pData);
  virtual void SendMidiMsgFromUI(const IMidiMsg& /*msg*/) {}
  virtual bool OnKeyDown(const IKeyPress& /*key*/) { return false; }
  virtual bool OnKeyUp(const IKeyPress& /*key*/) { return false; }
  // Asks the host for its menu of parameter `paramIdx` at (x * dpr, y * dpr)
  // device pixels. Indices outside the parameters and positions that are not
  // finite are dropped.
  void ShowHostContextMenu(int paramIdx, float x, float y, float dpr);

  // --- The editor and its web view. [editor thread]
  // The editor window's web view exists: it is attached (its messages come here)
  // and the editor-init function runs (the page loader). The view must outlive
  // its attachment, which ends with CloseWebView or with this delegate. The
  // calling thread becomes the editor thread.
  void OpenWebView(IWebView& view);
  // Sends what other threads handed over; the editor thread's tick calls it.
  void DeliverScriptsFromOtherThreads();
  // What is left unsent: the rules the plug-in sets (at construction) and the
  // clock, which tests set.
  PageUpdateFilter& PageUpdates() { return mPageUpdates; }
  // The editor window closed: the view is released and scripts waiting for its
  // page are dropped. OnUIClose is not called; nothing of this system calls it.
  void CloseWebView();
  bool HasWebView() const; // [any thread]
  // Forwarded to the attached view; nothing happens without one. A script from
  // another thread is handed over as the senders' are.
  void LoadHTML(std::string_view html);
  void EvaluateJavaScript(std::string_view script); // [any thread]
  // Sizes the editor as the page asks, with no limits of its own (the page
  // keeps to its minimum and maximum), and asks the host to resize its window.
  void Resize(int widthPx, int heightPx);
  int GetEditorWidth() const { return mEditorWidth; }
  int GetEditorHeight() const { return mEditorHeight; }
  // The size the editor opens at.
  void SetEditorSize(int widthPx, int heightPx);
  bool IsPageReady() const { return mPageReady.load(); }

  // Runs when the web view has been created; the plug-in installs its page loader here.
  std::function<void()> mEditorInitFunc;
  // Longest script text, in bytes with a terminating zero: longer scripts are cut.
  int mMaxJSStringLength = 1048576;

protected:
  // The host's context menu for a parameter at a position in device pixels; a
  // format wrapper whose host offers one implements it. [main thread]
  virtual bool OpenHostContextMenu(int /*paramIdx*/, double /*xPx*/, double /*yPx*/) { return false; }
  // Asks the host to give the editor window this size. [main thread]
  virtual bool EditorResizeFromDelegate(int /*widthPx*/, int /*heightPx*/) { return false; }

private:
  struct Script
  {
    std::string text;
    PageUpdate update;
  };

  void HandleMessageFromWebView(std::string_view json);
  // Cuts the script to the length limit, and sends it on the editor thread or
  // hands it over to that thread. [any thread]
  void SendScript(std::string script, PageUpdate update);
  // Whether the caller is the editor thread, with a view attached, after sending
  // what other threads handed over. On another thread `script` is handed over
  // (or dropped, without a view) and the answer is false. [any thread]
  bool OnEditorThread(Script& script);
  // [editor thread]
  void QueueOrEvaluateScript(const Script& script);
  void Evaluate(const Script& script);
  void FlushPendingScripts();

  std::atomic<bool> mPageReady{false};
  // Guards mWebView's writes and every other thread's reads of it, the editor
  // thread's identity and the scripts handed over. The editor thread reads
  // mWebView without it (no other thread writes it) and calls the view unlocked.
  mutable std::mutex mPendingScriptsMutex;
  IWebView* mWebView = nullptr;
  std::thread::id mEditorThread;
  std::deque<Script> mHandedOver;
  // [editor thread]
  std::deque<Script> mPendingScripts;
  PageUpdateFilter mPageUpdates;
  bool mThinRepeatedStates = false;

  int mEditorWidth = 0;
  int mEditorHeight = 0;
};
} // namespace iplug
