#pragma once
// The Linux web view: the page runs in the editor helper, a WebKitGTK program
// shipped beside the plug-in's shared object, whose window is embedded into the
// host's X11 window. This object starts the helper, speaks to it over the
// editor channel, and ends it.
//
// Decisions of this layer:
//  - The helper gets a clean start: default signal handling and an empty signal
//    mask, only the channel open (as descriptor 3), and an environment without
//    the host's library paths, preloads, GTK modules and scale variables, which
//    would load the host's libraries into it or change the page's size.
//  - Nothing here blocks the caller except Stop, which waits a bounded time.
//  - One thread owns the view and its channel: the host's run loop thread,
//    which the editor also sends from. Nothing here locks; other threads reach
//    the page through the editor's hand-over.
//  - Meter readings waiting for the socket are replaced by newer readings of
//    the same meter (the editor names them); every other script waits its turn. When the
//    helper stops reading and the waiting bytes pass the outbox limit, the
//    helper is taken for hung: the view reports itself broken and its owner
//    ends it, rather than dropping a script that must not be lost.
//  - Every script the page runs costs a repaint in software, so the view asks
//    the editor to leave repeated states unsent (PageUpdateFilter); it carries
//    whatever it is given.
//  - Page messages are delivered only from OnReadable, never from inside a call
//    of the editor.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/webview/EditorChannel.h"
#include "platform/webview/IWebView.h"

namespace iplug
{
class HelperWebView final : public IWebView
{
public:
  // The file name of the helper beside the plug-in's shared object.
  static constexpr const char* kHelperName = "tavrinquorvane-editor";
  // Outbox limit: far above any burst the editor sends, far below what hurts the host.
  static constexpr size_t kOutboxLimitBytes = 64u << 20;

  HelperWebView() = default;
  ~HelperWebView() override;
  HelperWebView(const HelperWebView&) = delete;
  HelperWebView& operator=(const HelperWebView&) = delete;

  // The helper's path: beside the shared object (or program) that holds this
  // code, found through its own address. Empty when that cannot be found. [any thread]
  static std::string HelperPathBesideModule();
  // Whether `path` names an executable regular file. [any thread]
  static bool CanRun(const std::string& path);

  // Starts the helper for the X window `parent` at a size in physical pixels and
  // a content scale. False when the helper cannot be started. [main thread]
  bool Start(const std::string& helperPath, unsigned long parent, int widthPx, int heightPx, double scale);
  // Asks the helper to quit, closes the channel, waits up to `graceMs` for it to
  // exit, then kills and reaps it. [main thread]
  void Stop(int graceMs = 200);
  bool Running() const { return mPid > 0; }
  // The channel's descriptor (the host watches it), or -1. [main thread]
  int Fd() const { return mFd; }
  pid_t Pid() const { return mPid; }

  enum class ChannelState
  {
    kOpen,
    kClosed, // the helper closed the channel or died
    kBroken, // the channel failed or the helper stopped reading
  };
  // Reads everything waiting on the channel and delivers the page's messages. [main thread]
  ChannelState OnReadable();
  // Writes waiting frames. [main thread]
  ChannelState Flush();
  // The helper reported that its parent window is gone. [main thread]
  bool ParentGone() const { return mParentGone; }
  // The helper's own X window, once it has said (0 until then). [main thread]
  unsigned long HelperWindow() const { return mHelperWindow; }
  // Whether the page reported loaded since the start. [main thread]
  bool PageLoaded() const { return mPageLoaded; }

  // --- IWebView [main thread]
  void LoadHTML(std::string_view html) override;
  void EvaluateJavaScript(std::string_view script) override;
  void EvaluateMeterJavaScript(std::string_view script, int meterKey) override;
  bool ThinsRepeatedStates() const override { return true; }
  void SetSize(int widthPx, int heightPx) override;
  void ShowPage() override;
  // The host's content scale, shown as page zoom.
  void SetScale(double scale);

private:
  void Queue(editorchannel::Frame type, std::string_view payload, int key = editorchannel::Outbox::kNoKey);
  void CloseChannel();

  int mFd = -1;
  pid_t mPid = -1;
  bool mBroken = false;
  bool mParentGone = false;
  bool mPageLoaded = false;
  unsigned long mHelperWindow = 0;
  editorchannel::FrameReader mReader;
  editorchannel::Outbox mOutbox;
};
} // namespace iplug
