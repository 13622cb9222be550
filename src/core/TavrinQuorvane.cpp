#include "core/TavrinQuorvane.h"
#include "ui/MessageTags.h"

#include <string>

#include "platform/plugin/IPlugLogger.h"

using namespace iplug;

namespace
{
// A hundredth of what the meter feed holds, and about the editor's idle rate.
constexpr std::chrono::milliseconds kMeterFeedPeriod{10};
} // namespace

namespace tq
{
Config MakeConfig(int nParams)
{
  Config c;
  c.nParams = nParams;
  c.nPresets = kNumPresets;
  c.channelIOStr = kChannelIO;
  c.pluginName = kPluginName;
  c.productName = kPluginName;
  c.mfrName = kMfrName;
  c.vendorVersion = kVersion;
  c.uniqueID = kUniqueID;
  c.mfrID = kMfrID;
  c.latency = 0;
  c.plugDoesMidiIn = false;
  c.plugDoesMidiOut = false;
  c.plugDoesMPE = false;
  c.plugDoesChunks = true;
  c.plugType = 0;
  c.plugHasUI = true;
  c.plugWidth = kEditorWidth;
  c.plugHeight = kEditorHeight;
  c.plugMinWidth = kEditorMinWidth;
  c.plugMinHeight = kEditorMinHeight;
  c.plugMaxWidth = kEditorMaxWidth;
  c.plugMaxHeight = kEditorMaxHeight;
  c.plugHostResize = false;
  c.bundleID = kBundleID;
  c.appGroupID = kAppGroupID;
  return c;
}
} // namespace tq

TavrinQuorvane::TavrinQuorvane(const InstanceInfo& info)
  : TavrinQuorvaneBase(info, tq::MakeConfig(kNumParams))
{
  mEditorInitFunc = [this] { LoadEmbeddedPage(); };
  PageUpdates().SetRules(PageThinningRules());
  mPreferences = LoadPreferences();
  InitParams();

  mTargetLoudness = GetParam(kParamTargetLoudness)->GetDefault();
  mLoudnessTrim = GetParam(kParamLoudnessTrim)->GetDefault();
  mCeiling = GetParam(kParamCeiling)->GetDefault();

  std::string line = "[TavrinQuorvane] Constructor initialized mTargetLoudness to: ";
  line += NumberText(mTargetLoudness.load()).View();
  LogLine(line);

  MakeDefaultPreset(nullptr, 1);

  mAnalysisState = kAnalysisRecording;
  mRecordLength = 0;
  mRecordPos = 0;
  mAnalysisStarted = false;

  // Without this thread the meters are still fed, by the editor's idle tick.
  mMeterTask.Start(kMeterFeedPeriod, [this] {
    {
      std::lock_guard<std::mutex> lock(mMeterMutex);
      FeedMetersLocked();
    }
    FlushQueuedLogLines();
  });
}

void TavrinQuorvane::InitParams()
{
  // Bypass first, then the three loudness settings: the order the host first sees
  // them being created in does not change their indices.
  GetParam(kParamBypass)->InitBool("Bypass", false, "", IParam::kFlagMeta, "", "off", "on");
  GetParam(kParamTargetLoudness)
    ->InitDouble("Target Loudness", -14.0, -30.0, -5.0, 0.1, "LUFS", 0, "", IParam::ShapeLinear(), IParam::kUnitCustom);
  GetParam(kParamLoudnessTrim)
    ->InitDouble("Loudness Trim", 0.0, -6.0, 6.0, 0.1, "dB", 0, "", IParam::ShapeLinear(), IParam::kUnitCustom);
  GetParam(kParamCeiling)
    ->InitDouble("Ceiling", -0.1, -6.0, 0.0, 0.1, "dB", 0, "", IParam::ShapeLinear(), IParam::kUnitCustom);
}

TavrinQuorvane::~TavrinQuorvane()
{
  mMeterTask.Stop();
  FlushQueuedLogLines();
  mUserPresetNames.clear();
  {
    // A run still going is cancelled: its solvers stop at their next check, so
    // closing waits for one iteration at most rather than the whole search.
    std::lock_guard<std::mutex> lock(mWorkflowMutex);
    CancelAnalysisLocked();
  }
  mIsProcessing = false;
  if (mAnalysisThread.joinable())
    mAnalysisThread.join();
}

void TavrinQuorvane::OnParamChangeUI(int, EParamSource) {}

#ifndef TQ_API_AAX // the AAX edition makes its objects in its own entry
TavrinQuorvane* MakePlug(const InstanceInfo& info)
{
  // Constructions are serialised process-wide: hosts may create instances from
  // several threads, and the constructor reads the shared settings folder.
  static std::recursive_mutex creationMutex;
  std::lock_guard<std::recursive_mutex> lock(creationMutex);
  return new TavrinQuorvane(info);
}
#endif
