#pragma once
// The editor side of a plug-in: it owns the parameters (the editor and the
// processor share them) and the hooks through which the editor and the plug-in talk.
#include <memory>
#include <vector>

#include "platform/plugin/IParam.h"
#include "platform/plugin/IPlugConstants.h"

namespace iplug
{
class IEditorDelegate
{
public:
  explicit IEditorDelegate(int nParams);
  virtual ~IEditorDelegate() = default;
  IEditorDelegate(const IEditorDelegate&) = delete;
  IEditorDelegate& operator=(const IEditorDelegate&) = delete;

  // [any thread] Index must be in range; parameters live as long as the plug-in.
  IParam* GetParam(int paramIdx) { return mParams[static_cast<size_t>(paramIdx)].get(); }
  const IParam* GetParam(int paramIdx) const { return mParams[static_cast<size_t>(paramIdx)].get(); }
  int NParams() const { return static_cast<int>(mParams.size()); }

  // Hooks the plug-in overrides.
  // [audio thread for host automation, main thread otherwise]
  virtual void OnParamChange(int /*paramIdx*/, EParamSource /*source*/, int /*sampleOffset*/ = -1) {}
  // [main thread]
  virtual void OnParamChangeUI(int /*paramIdx*/, EParamSource /*source*/ = kUnknown) {}
  virtual void OnUIOpen() {}
  virtual void OnUIClose() {}
  virtual bool OnMessage(int /*msgTag*/, int /*ctrlTag*/, int /*dataSize*/, const void* /*pData*/) { return false; }

  // [main thread] Every parameter, in index order: OnParamChange, then OnParamChangeUI.
  virtual void OnParamReset(EParamSource source);
  // [main thread or the host's state thread] After a state or preset restore:
  // the editor is sent every value.
  virtual void OnRestoreState();

  // Editor-bound senders; the web-view delegate gives them a body.
  // [any thread: the web-view delegate hands other threads' scripts to its editor thread]
  virtual void SendParameterValueFromDelegate(int /*paramIdx*/, double /*value*/, bool /*normalized*/) {}
  virtual void SendControlValueFromDelegate(int /*ctrlTag*/, double /*normalizedValue*/) {}
  virtual void SendControlMsgFromDelegate(int /*ctrlTag*/, int /*msgTag*/, int /*dataSize*/ = 0, const void* /*pData*/ = nullptr) {}
  virtual void SendArbitraryMsgFromDelegate(int /*msgTag*/, int /*dataSize*/ = 0, const void* /*pData*/ = nullptr) {}

private:
  std::vector<std::unique_ptr<IParam>> mParams;
};
} // namespace iplug
