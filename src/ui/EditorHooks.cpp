// The editor's life cycle on the plug-in's side: loading the embedded page,
// everything the page is sent when it reports ready, and the idle tick that
// feeds the meters and status to the page and moves the analysis workflow.
#include <algorithm>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "EmbeddedPage.h"
#include "core/TavrinQuorvane.h"
#include "platform/plugin/IPlugLogger.h"
#include "platform/plugin/WebViewEditorDelegate.h"
#include "ui/MessageTags.h"
#include "ui/PageText.h"

using nlohmann::json;

namespace
{
constexpr const char* kCopyright = "Copyright 2026 Tavrin";

// Progress figures the page shows: always finite, so every record parses as numbers.
double FiniteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }
} // namespace

void TavrinQuorvane::LoadEmbeddedPage()
{
  // One pass into a buffer of the page's exact size plus the terminating zero,
  // released when LoadHTML returns (or throws); the view keeps its own copy.
  const std::vector<char> page = DecodeEmbeddedPage(kEmbeddedPageBase64.c_str(), kEmbeddedPageByteCount);
  LoadHTML(page.data());
}

void TavrinQuorvane::SendRecord(int msgTag, const std::string& text)
{
  SendArbitraryMsgFromDelegate(msgTag, static_cast<int>(text.size()), text.data());
}

std::string TavrinQuorvane::PluginInfoText() const
{
  json info = json::object();
  info["manufacturer"] = GetMfrName();
  info["name"] = GetPluginName();
  info["version"] = GetPluginVersionStr();
  info["copyright"] = kCopyright;
  info["buildDate"] = BuildDateText();
  info["width"] = GetConfig().plugWidth;
  info["height"] = GetConfig().plugHeight;
  // The host's text: treated as data, and made valid UTF-8 by the writer.
  info["trackname"] = GetTrackName();
  info["dark"] = mPreferences.dark;
  info["tilt"] = FiniteOrZero(mPreferences.tilt);
  info["dbRange"] = mPreferences.dbRange;
  info["numChans"] = mNumChans.load();
  json presets = json::array();
  for (int i = 0; i < NPresets(); ++i)
    presets.push_back(GetPresetName(i));
  info["factoryPresets"] = std::move(presets);
  return iplug::CompactJSONText(info);
}

void TavrinQuorvane::SendPresetList()
{
  json names = json::array();
  for (const std::string& name : mUserPresetNames)
    names.push_back(name);
  SendRecord(kMsgTagPresetList, iplug::CompactJSONText(names));
}

void TavrinQuorvane::SendAnalysisStatus(int state)
{
  json status = json::object();
  switch (state)
  {
    case kAnalysisRecording:
    {
      const int length = mRecordLength.load();
      status["msg"] = "Recording...";
      status["pct"] = length > 0 ? FiniteOrZero(100.0 * mRecordPos.load() / length) : 0.0;
      break;
    }
    case kAnalysisTargetSelection: status["msg"] = "target_selection"; break;
    case kAnalysisRunning:
      status["msg"] = "Analyzing...";
      status["step"] = mAnalysisStep.load();
      status["thrust_conv"] = FiniteOrZero(mThrustConvergence.load());
      status["limiter_conv"] = FiniteOrZero(mLimiterConvergence.load());
      break;
    case kAnalysisConfirm: status["msg"] = "confirm"; break;
    default: return;
  }
  SendRecord(kMsgTagAnalysisStatus, iplug::CompactJSONText(status));
}

void TavrinQuorvane::SendWorkflowNotice(int notice)
{
  const char* text = nullptr;
  switch (notice)
  {
    case kNoticeRateChanged: text = "The host changed its sample rate: record again"; break;
    case kNoticeChannelsChanged: text = "The host changed its channel count: record again"; break;
    case kNoticeNoRecording: text = "There is no whole recording to analyse: record again"; break;
    default: return;
  }
  // "notice" tells the page the workflow is idle: nothing runs, the user chooses.
  json status = json::object();
  status["msg"] = text;
  status["notice"] = true;
  SendRecord(kMsgTagAnalysisStatus, iplug::CompactJSONText(status));
}

void TavrinQuorvane::OnUIOpen()
{
  for (int i = 0; i < NParams(); ++i)
    SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);

  // BYPASS shows the plug-in's own switch; the page's bypassed look follows both.
  SendBypassed(true);

  SendRecord(kMsgTagPluginInfo, PluginInfoText());

  ScanUserPresets();
  SendPresetList();

  // The workflow's state goes with the rest, so the page's first paint already
  // has the overlay a recording, an analysis or a pending choice shows. "done"
  // only outside the workflow: the page hides its overlay 400 ms after it, which
  // would hide the choice the next status had just shown.
  const int state = mAnalysisState.load();
  const int notice = mWorkflowNotice.load();
  if (state == kAnalysisIdle && notice != kNoticeNone)
    SendWorkflowNotice(notice);
  else if (state == kAnalysisIdle || state == kAnalysisApply)
    SendRecord(kMsgTagAnalysis, R"({"msg":"done"})");
  else
    SendAnalysisStatus(state);

  mUIOpen = true;
}

void TavrinQuorvane::OnUIClose() { mUIOpen = false; }

void TavrinQuorvane::SendBypassed(bool always)
{
  // Either switch: the host's bypass changes in a block, the plug-in's with its
  // parameter, a restore changes both; the idle tick notices each.
  const int bypassed = GetBypassed() ? 1 : 0;
  if (!always && bypassed == mBypassedSent)
    return;
  mBypassedSent = bypassed;
  SendControlValueFromDelegate(kCtrlTagBypassed, bypassed);
}

void TavrinQuorvane::OnIdle()
{
  if (!mUIOpen)
    return;
  SendBypassed(false);
  if (mCachedSampleRate == 0)
    return;
  iplug::FlushQueuedLogLines();

  double reductionDb = 0.0;
  if (mNumChans >= 1)
  {
    reductionDb = mGainReductionDb[0].load(std::memory_order_relaxed);
    if (mNumChans >= 2)
      reductionDb = std::min(reductionDb, mGainReductionDb[1].load(std::memory_order_relaxed));
  }
  SendControlValueFromDelegate(kCtrlTagGainReduction, std::isfinite(reductionDb) ? std::fabs(reductionDb) : 0.0);

  double momentary = 0.0, shortTerm = 0.0, integrated = 0.0;
  {
    // Contended only by the meter task and the resets, never by a real-time
    // audio thread (an offline render's processing thread may hold it).
    std::lock_guard<std::mutex> lock(mMeterMutex);
    FeedMetersLocked();
    momentary = mMomentaryMeter.GetLoudness();
    shortTerm = mShortTermMeter.GetLoudness();
    integrated = mIntegratedMeter.GetLoudness();
  }
  SendControlValueFromDelegate(kCtrlTagMomentaryLoudness, FlooredLoudnessLufs(momentary));
  SendControlValueFromDelegate(kCtrlTagShortTermLoudness, FlooredLoudnessLufs(shortTerm));
  SendControlValueFromDelegate(kCtrlTagIntegratedLoudness, FlooredLoudnessLufs(integrated));

  switch (const int state = mAnalysisState.load())
  {
    case kAnalysisRecording:
    case kAnalysisTargetSelection:
    case kAnalysisConfirm: SendAnalysisStatus(state); break;
    case kAnalysisRunning:
      SendAnalysisStatus(state);
      StartAnalysisIfRequested();
      break;
    case kAnalysisApply:
      if (ApplyComputedGains())
        SendRecord(kMsgTagAnalysis, R"({"msg":"done"})");
      break;
    case kAnalysisIdle: SendWorkflowNotice(mWorkflowNotice.load()); break;
    default: break;
  }
}
