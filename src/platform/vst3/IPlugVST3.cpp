#include "platform/vst3/IPlugVST3.h"

namespace iplug
{
IPlugVST3::IPlugVST3(const InstanceInfo&, const Config& config) : IPlugAPIBase(config), IPlugProcessor(config) {}

void IPlugVST3::SetLatency(int latency)
{
  IPlugProcessor::SetLatency(latency);
}
} // namespace iplug
