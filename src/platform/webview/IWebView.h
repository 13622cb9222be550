#pragma once
// The platform web view as the editor uses it: load a document, run a script in
// it, and hear the messages its page posts through IPlugSendMsg. A real view
// (WebKit, WebView2, a browser at the end of a pipe) and the headless view of the
// tests and the offline host implement it.
#include <functional>
#include <string>
#include <string_view>

namespace iplug
{
class IWebView
{
public:
  // Receives one page message as UTF-8 JSON text. [main thread]
  using MessageHandler = std::function<void(std::string_view json)>;

  virtual ~IWebView() = default;

  // Replaces the document by `html`; the view keeps its own copy. [main thread]
  virtual void LoadHTML(std::string_view html) = 0;
  // Runs `script` in the page and returns at once; no result, no error comes
  // back. Must not deliver a page message from inside the call: the editor holds
  // its script lock while it evaluates. [main thread]
  virtual void EvaluateJavaScript(std::string_view script) = 0;
  // A meter reading, run as EvaluateJavaScript runs it; a view whose scripts
  // wait for a busy page may put it in the place of an older reading with the
  // same `meterKey` that is still waiting. [main thread]
  virtual void EvaluateMeterJavaScript(std::string_view script, int /*meterKey*/) { EvaluateJavaScript(script); }
  // Whether the editor leaves repeated states unsent (PageUpdateFilter): a view
  // where every script the page runs costs says so. [main thread]
  virtual bool ThinsRepeatedStates() const { return false; }
  // The editor's size in pixels at scale 1.0. [main thread]
  virtual void SetSize(int /*widthPx*/, int /*heightPx*/) {}
  // The page has been sent everything it shows first (values, theme, workflow
  // state). A view that keeps a loading page out of sight shows it now, so its
  // first paint is never the bare markup. [main thread]
  virtual void ShowPage() {}

  // Where the page's messages go; an empty handler disconnects. [main thread]
  void SetMessageHandler(MessageHandler handler) { mHandler = std::move(handler); }

protected:
  // Hands a message of the page to the editor. [main thread]
  void DeliverMessage(std::string_view json) const
  {
    // A copy: the handler may detach this view while it runs.
    if (MessageHandler handler = mHandler)
      handler(json);
  }

private:
  MessageHandler mHandler;
};
} // namespace iplug
