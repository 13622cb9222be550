// Creation of plug-in objects in the AAX edition.
#include "core/TavrinQuorvane.h"
#include "platform/windows/WindowsApi.h"
#include "windows/CpuFeatureProbe.h"

namespace
{
// The process-wide creation lock: made on first use, deleted at process exit.
struct CreationSection
{
  CreationSection() { InitializeCriticalSection(&section); }
  ~CreationSection() { DeleteCriticalSection(&section); }
  CRITICAL_SECTION section;
};

CRITICAL_SECTION& CreationLock()
{
  static CreationSection lock;
  return lock.section;
}

// Left on every way out, the constructor's exceptions included.
class HeldSection
{
public:
  explicit HeldSection(CRITICAL_SECTION& section) : mSection(section) { EnterCriticalSection(&mSection); }
  ~HeldSection() { LeaveCriticalSection(&mSection); }
  HeldSection(const HeldSection&) = delete;
  HeldSection& operator=(const HeldSection&) = delete;

private:
  CRITICAL_SECTION& mSection;
};
} // namespace

TavrinQuorvane* MakePlug(const iplug::InstanceInfo& info)
{
  // The filters read the processor features the load-time probe filled.
  static_cast<void>(CpuFeaturesProbedAtLoad());
  // Constructions run one at a time across the process: hosts create instances
  // from several threads, and the constructor reads the shared settings folder.
  HeldSection held(CreationLock());
  return new TavrinQuorvane(info);
}

AAX_IACFUnknown* iplug::IPlugAAX::Create()
{
  TavrinQuorvane* plug = MakePlug(InstanceInfo{});
  return plug ? static_cast<AAX_CIPlugParameters*>(plug) : nullptr;
}
