#pragma once
// The VST3 editor view on Linux: the page in the editor helper's window,
// embedded (XEmbed) into the X11 window the host attaches the view to.
//
// Decisions of this layer:
//  - Creating the view starts nothing: hosts create and drop views to probe.
//  - attached() starts the helper, registers the channel and a 20 ms timer with
//    the host's run loop (asked of the host's frame) and returns at once. The
//    timer drives the plug-in's idle hook and writes what waits for the channel;
//    its first tick hands the web view to the editor, which loads the page.
//  - The run loop's thread owns the channel: the descriptor's and the timer's
//    handlers are its only users. Scripts other threads send reach it through
//    the editor's hand-over, which each tick empties.
//  - When the helper ends while the view is attached, its channel is
//    unregistered at once (a descriptor at its end would keep the host's loop
//    busy), the helper is reaped, and it is started once more, unless it said
//    that its parent window is gone. The page loads again and its handshake
//    gives it its state back.
//  - removed() is bounded: ask the helper to quit, wait briefly, kill and reap.
//  - Sizes are physical pixels; the host's content scale is the page's zoom.
//  - The editor is resizable, within the plug-in's minimum and maximum: from
//    the host (onSize) and from the page's resize corner, which asks the host's
//    frame (resizeView); either way the helper's window and the page follow.
#include <atomic>
#include <string>

#include "platform/linux/HelperWebView.h"
#include "platform/vst3/VST3Interfaces.h"

namespace iplug
{
class IPlugVST3;

class VST3EditorView final : public vst3::IPlugView,
                             public vst3::IPlugViewContentScaleSupport,
                             public vst3::Linux::IEventHandler,
                             public vst3::Linux::ITimerHandler
{
public:
  static constexpr vst3::uint64 kIdleIntervalMs = 20;

  // A view for `plug`, or null when the helper cannot run here (the host then
  // shows its own editor). [main thread]
  static VST3EditorView* Create(IPlugVST3& plug);

  // --- FUnknown [any thread]
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
  vst3::uint32 addRef() override;
  vst3::uint32 release() override;

  // --- IPlugView [main thread]
  vst3::tresult isPlatformTypeSupported(vst3::FIDString type) override;
  vst3::tresult attached(void* parent, vst3::FIDString type) override;
  vst3::tresult removed() override;
  vst3::tresult onWheel(float distance) override;
  vst3::tresult onKeyDown(vst3::char16 key, vst3::int16 keyCode, vst3::int16 modifiers) override;
  vst3::tresult onKeyUp(vst3::char16 key, vst3::int16 keyCode, vst3::int16 modifiers) override;
  vst3::tresult getSize(vst3::ViewRect* size) override;
  vst3::tresult onSize(vst3::ViewRect* newSize) override;
  vst3::tresult onFocus(vst3::TBool state) override;
  vst3::tresult setFrame(vst3::IPlugFrame* frame) override;
  vst3::tresult canResize() override;
  vst3::tresult checkSizeConstraint(vst3::ViewRect* rect) override;

  // --- IPlugViewContentScaleSupport [main thread]
  vst3::tresult setContentScaleFactor(float factor) override;

  // --- The host's run loop [main thread]
  void onFDIsSet(int fd) override;
  void onTimer() override;

  // The page asked for a new size: the host's frame resizes its window. [main thread]
  bool RequestResize(int widthPx, int heightPx);

private:
  VST3EditorView(IPlugVST3& plug, std::string helperPath);
  ~VST3EditorView();

  bool StartHelper();
  void StopHelper(int graceMs);
  // The helper ended or stopped reading while attached.
  void HelperEnded(bool hung);
  void Detach();
  // The rectangle's size brought within the editor's minimum and maximum; its
  // top left corner stays.
  void KeepWithinLimits(vst3::ViewRect& rect) const;

  IPlugVST3& mPlug;
  std::string mHelperPath;
  std::atomic<vst3::uint32> mRefCount{1};
  vst3::IPlugFrame* mFrame = nullptr;
  vst3::Linux::IRunLoop* mRunLoop = nullptr;
  HelperWebView mWebView;
  unsigned long mParent = 0;
  bool mAttached = false;
  bool mFdRegistered = false;
  bool mTimerRegistered = false;
  // The helper runs; the page goes to it on the next tick.
  bool mPagePending = false;
  int mRestartsLeft = 0;
  float mScale = 1.0f;
};
} // namespace iplug
