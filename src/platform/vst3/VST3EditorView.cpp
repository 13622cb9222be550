#include "platform/vst3/VST3EditorView.h"

#include <algorithm>
#include <cstring>

#include "platform/plugin/IPlugLogger.h"
#include "platform/vst3/IPlugVST3.h"

using namespace vst3;

namespace iplug
{
VST3EditorView* VST3EditorView::Create(IPlugVST3& plug)
{
  std::string path = HelperWebView::HelperPathBesideModule();
  if (!HelperWebView::CanRun(path))
    return nullptr;
  return new VST3EditorView(plug, std::move(path));
}

VST3EditorView::VST3EditorView(IPlugVST3& plug, std::string helperPath) : mPlug(plug), mHelperPath(std::move(helperPath))
{
  static_cast<IEditController&>(mPlug).addRef();
}

VST3EditorView::~VST3EditorView()
{
  // A host that drops an attached view without removed() still ends the helper.
  Detach();
  static_cast<IEditController&>(mPlug).release();
}

tresult VST3EditorView::queryInterface(const TUID iid, void** obj)
{
  if (!obj)
    return kInvalidArgument;
  *obj = nullptr;
  if (!iid)
    return kInvalidArgument;
  if (FUnknown::kIid.Matches(iid) || IPlugView::kIid.Matches(iid))
    *obj = static_cast<IPlugView*>(this);
  else if (IPlugViewContentScaleSupport::kIid.Matches(iid))
    *obj = static_cast<IPlugViewContentScaleSupport*>(this);
  else if (Linux::IEventHandler::kIid.Matches(iid))
    *obj = static_cast<Linux::IEventHandler*>(this);
  else if (Linux::ITimerHandler::kIid.Matches(iid))
    *obj = static_cast<Linux::ITimerHandler*>(this);
  else
    return kNoInterface;
  addRef();
  return kResultOk;
}

uint32 VST3EditorView::addRef() { return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 VST3EditorView::release()
{
  const uint32 before = mRefCount.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1)
  {
    delete this;
    return 0;
  }
  return before - 1;
}

tresult VST3EditorView::isPlatformTypeSupported(FIDString type)
{
  return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult VST3EditorView::attached(void* parent, FIDString type)
{
  if (!parent || isPlatformTypeSupported(type) != kResultTrue)
    return kInvalidArgument;
  if (mAttached || !mFrame)
    return kResultFalse;
  // Hosts offer their run loop through the frame; without it nothing would
  // ever read the page's messages.
  void* loop = nullptr;
  if (mFrame->queryInterface(Linux::IRunLoop::kIid.bytes, &loop) != kResultOk || !loop)
    return kResultFalse;
  mRunLoop = static_cast<Linux::IRunLoop*>(loop);
  mParent = reinterpret_cast<unsigned long>(parent);
  mAttached = true;
  mRestartsLeft = 1;
  if (!StartHelper())
  {
    Detach();
    return kResultFalse;
  }
  mTimerRegistered = mRunLoop->registerTimer(static_cast<Linux::ITimerHandler*>(this), kIdleIntervalMs) == kResultOk;
  mPlug.SetEditorView(this);
  // Without a timer there is no first tick to send the page on.
  if (!mTimerRegistered && mPagePending)
  {
    mPagePending = false;
    mPlug.OpenWebView(mWebView);
  }
  return kResultOk;
}

bool VST3EditorView::StartHelper()
{
  if (!mWebView.Start(mHelperPath, mParent, mPlug.GetEditorWidth(), mPlug.GetEditorHeight(), mScale))
    return false;
  mFdRegistered =
    mRunLoop->registerEventHandler(static_cast<Linux::IEventHandler*>(this), mWebView.Fd()) == kResultOk;
  if (!mFdRegistered)
  {
    mWebView.Stop(0);
    return false;
  }
  if (mScale != 1.0f)
    mWebView.SetScale(mScale);
  // The page is decoded and sent on the first tick, not here: attached()
  // returns at once, and the helper needs a quarter of a second to start
  // before it can use the document anyway.
  mPagePending = true;
  return true;
}

void VST3EditorView::StopHelper(int graceMs)
{
  if (mFdRegistered && mRunLoop)
    mRunLoop->unregisterEventHandler(static_cast<Linux::IEventHandler*>(this));
  mFdRegistered = false;
  mPagePending = false;
  mPlug.CloseWebView();
  mWebView.Stop(graceMs);
}

void VST3EditorView::HelperEnded(bool hung)
{
  const bool parentGone = mWebView.ParentGone();
  StopHelper(hung ? 0 : 200);
  if (!parentGone && mRestartsLeft > 0)
  {
    --mRestartsLeft;
    LogLine("Editor helper ended; starting it again");
    if (StartHelper())
      return;
  }
  LogLine(parentGone ? "Editor helper ended: the host's window is gone" : "Editor helper ended");
}

void VST3EditorView::Detach()
{
  if (!mAttached)
    return;
  if (mTimerRegistered && mRunLoop)
    mRunLoop->unregisterTimer(static_cast<Linux::ITimerHandler*>(this));
  mTimerRegistered = false;
  StopHelper(200);
  mPlug.SetEditorView(nullptr);
  if (mRunLoop)
    mRunLoop->release();
  mRunLoop = nullptr;
  mAttached = false;
}

tresult VST3EditorView::removed()
{
  if (!mAttached)
    return kResultFalse;
  Detach();
  return kResultOk;
}

void VST3EditorView::onFDIsSet(int)
{
  if (!mFdRegistered)
    return;
  HelperWebView::ChannelState status = mWebView.OnReadable();
  // The helper has read and answered: room for what waits, without waiting for the tick.
  if (status == HelperWebView::ChannelState::kOpen && mFdRegistered)
    status = mWebView.Flush();
  if (status != HelperWebView::ChannelState::kOpen && mFdRegistered)
    HelperEnded(status == HelperWebView::ChannelState::kBroken);
}

void VST3EditorView::onTimer()
{
  if (!mAttached)
    return;
  if (mPagePending && mFdRegistered)
  {
    mPagePending = false;
    // The page loader runs here: the document goes into the channel's outbox.
    mPlug.OpenWebView(mWebView);
  }
  // The channel is this thread's alone: scripts of other threads (a restore on
  // the host's state thread) wait in the editor's hand-over until now.
  mPlug.DeliverScriptsFromOtherThreads();
  mPlug.OnIdle();
  if (mFdRegistered && mWebView.Flush() == HelperWebView::ChannelState::kBroken)
    HelperEnded(true);
}

tresult VST3EditorView::onWheel(float) { return kResultFalse; }

tresult VST3EditorView::onKeyDown(char16, int16, int16) { return kResultFalse; }

tresult VST3EditorView::onKeyUp(char16, int16, int16) { return kResultFalse; }

tresult VST3EditorView::getSize(ViewRect* size)
{
  if (!size)
    return kInvalidArgument;
  *size = ViewRect{0, 0, mPlug.GetEditorWidth(), mPlug.GetEditorHeight()};
  return kResultOk;
}

void VST3EditorView::KeepWithinLimits(ViewRect& rect) const
{
  const Config& config = mPlug.GetConfig();
  const int width = std::clamp(rect.right - rect.left, config.plugMinWidth, config.plugMaxWidth);
  const int height = std::clamp(rect.bottom - rect.top, config.plugMinHeight, config.plugMaxHeight);
  rect.right = rect.left + width;
  rect.bottom = rect.top + height;
}

tresult VST3EditorView::onSize(ViewRect* newSize)
{
  if (!newSize)
    return kInvalidArgument;
  if (newSize->right - newSize->left <= 0 || newSize->bottom - newSize->top <= 0)
    return kInvalidArgument;
  // A host that never asks checkSizeConstraint (Ardour 7.3 does not) may give
  // any size: the page keeps to the editor's limits and the host's window
  // shows its own background around it.
  ViewRect size = *newSize;
  KeepWithinLimits(size);
  const int width = size.right - size.left;
  const int height = size.bottom - size.top;
  mPlug.SetEditorSize(width, height);
  mWebView.SetSize(width, height);
  return kResultOk;
}

tresult VST3EditorView::onFocus(TBool) { return kResultOk; }

tresult VST3EditorView::setFrame(IPlugFrame* frame)
{
  mFrame = frame;
  return kResultOk;
}

tresult VST3EditorView::canResize() { return kResultTrue; }

tresult VST3EditorView::checkSizeConstraint(ViewRect* rect)
{
  if (!rect)
    return kInvalidArgument;
  KeepWithinLimits(*rect);
  return kResultTrue;
}

tresult VST3EditorView::setContentScaleFactor(float factor)
{
  if (!(factor > 0.0f && factor < 100.0f))
    return kInvalidArgument;
  mScale = factor;
  mWebView.SetScale(factor);
  return kResultOk;
}

bool VST3EditorView::RequestResize(int widthPx, int heightPx)
{
  if (!mFrame)
    return false;
  ViewRect rect{0, 0, widthPx, heightPx};
  return mFrame->resizeView(static_cast<IPlugView*>(this), &rect) == kResultOk;
}
} // namespace iplug
