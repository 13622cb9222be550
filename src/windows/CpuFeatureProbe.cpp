#include "windows/CpuFeatureProbe.h"

#include "dsp/filters/CpuFeatures.h"
#include "platform/windows/WindowsApi.h"

namespace
{
bool Bit(int reg, int bit) { return ((static_cast<unsigned>(reg) >> bit) & 1u) != 0; }
} // namespace

void InitCpuFeatures()
{
  gCpuFeatures = CpuFeatures{};
  int regs[4] = {};
  ReadCpuid(regs, 0);
  if (regs[0] <= 0) // highest leaf, as a signed number
    return;
  ReadCpuid(regs, 1);
  const int ecx = regs[2];
  const int edx = regs[3];
  gCpuFeatures.mmx = Bit(edx, 23);
  gCpuFeatures.fxsr = Bit(edx, 24);
  gCpuFeatures.sse = Bit(edx, 25);
  gCpuFeatures.sse3 = Bit(ecx, 0);
  gCpuFeatures.ssse3 = Bit(ecx, 9);
  gCpuFeatures.sse41 = Bit(ecx, 19);
  gCpuFeatures.sse42 = Bit(ecx, 20);
}

namespace
{
// gCpuFeatures is constant-initialised, so it is ready before this runs.
const bool gProbedAtLoad = (InitCpuFeatures(), true);
} // namespace

bool CpuFeaturesProbedAtLoad() { return gProbedAtLoad; }
