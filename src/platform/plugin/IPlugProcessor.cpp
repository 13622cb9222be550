/*
 * Parses the build-time channel string into input-output pairs and derives each direction's widest
 * channel count from them. It tracks how many channels the host has connected, clamped to that
 * width, in atomics the audio thread reads.
 */
#include "platform/plugin/IPlugProcessor.h"

#include <algorithm>
#include <cstdlib>

namespace iplug
{
IPlugProcessor::IPlugProcessor(const Config& config)
{
  mLatency = config.latency;
  mNIOConfigs = ParseChannelIOStr(config.channelIOStr, mIOConfigs, kMaxIOConfigs);
  for (int i = 0; i < mNIOConfigs; ++i)
  {
    mMaxChannels[kInput] = std::max(mMaxChannels[kInput], mIOConfigs[i].nIn);
    mMaxChannels[kOutput] = std::max(mMaxChannels[kOutput], mIOConfigs[i].nOut);
  }
  // Until a host connects buses, the widest configuration is assumed.
  mConnected[kInput] = mMaxChannels[kInput];
  mConnected[kOutput] = mMaxChannels[kOutput];
}

// Reads pairs until the text ends, maxConfigs are stored, or a pair lacks a number on either side
// of '-'. Pairs parsed before a malformed one are kept, so "1-1 2-2 x" returns 2.
int IPlugProcessor::ParseChannelIOStr(const char* text, IOConfig* configs, int maxConfigs)
{
  int n = 0;
  const char* p = text ? text : "";
  while (*p && n < maxConfigs)
  {
    while (*p == ' ')
      ++p;
    if (!*p)
      break;
    char* end = nullptr;
    const long nIn = std::strtol(p, &end, 10);
    if (end == p || *end != '-')
      break;
    p = end + 1;
    const long nOut = std::strtol(p, &end, 10);
    if (end == p)
      break;
    p = end;
    configs[n++] = IOConfig{static_cast<int>(nIn), static_cast<int>(nOut)};
  }
  return n;
}

bool IPlugProcessor::LegalIO(int nIn, int nOut) const
{
  for (int i = 0; i < mNIOConfigs; ++i)
  {
    if (mIOConfigs[i].nIn == nIn && mIOConfigs[i].nOut == nOut)
      return true;
  }
  return false;
}

int IPlugProcessor::NChannelsConnected(ERoute direction) const
{
  return mConnected[direction].load(std::memory_order_relaxed);
}

bool IPlugProcessor::IsChannelConnected(ERoute direction, int chIdx) const
{
  return chIdx >= 0 && chIdx < NChannelsConnected(direction);
}

void IPlugProcessor::SetChannelConnections(ERoute direction, int nConnected)
{
  // A request beyond the widest configuration is held to it: with a maximum of 2, a request of 5
  // stores 2 and -1 stores 0.
  mConnected[direction].store(std::clamp(nConnected, 0, mMaxChannels[direction]), std::memory_order_relaxed);
}
} // namespace iplug
