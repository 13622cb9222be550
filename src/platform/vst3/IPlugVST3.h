#pragma once
// The VST3 plug-in base: one object that is the component, the audio processor
// and the edit controller, forwarding every host call to the plug-in class.
#include "platform/plugin/IPlugAPIBase.h"
#include "platform/plugin/IPlugProcessor.h"

namespace iplug
{
class IPlugVST3 : public IPlugAPIBase, public IPlugProcessor
{
public:
  IPlugVST3(const InstanceInfo& info, const Config& config);
  ~IPlugVST3() override = default;

  // [audio thread or setup thread] Stores the latency; a host is asked to restart
  // the component only when the value really changes.
  void SetLatency(int latency) override;
};
} // namespace iplug
