// The page's commands (SAMFUI messages): the analysis workflow, presets,
// preferences, the meter reset and the editor size.
//
// Decisions of this handler:
//  - A "dark" text that holds no decimal integer, or one that does not fit in an
//    int, drops the message like a JSON error: nothing is stored or saved.
//  - Loading the factory preset "Empty" also runs every parameter's change
//    hook and tells the host each new value, so the plug-in's own copies of
//    target, trim, ceiling and bypass follow the defaults the page is shown.
//  - User preset names go through the state code's name check: a name that could
//    leave the settings folder (a separator, a leading dot, a control character,
//    bytes that are not UTF-8, too long) loads nothing and saves nothing; the
//    list is still rescanned and sent after a save attempt.
//  - The meter reset clears the live limiters' true-peak history at the next
//    processed block rather than from this thread, which would race the audio
//    thread's processing of them.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/TavrinQuorvane.h"
#include "platform/plugin/WebViewEditorDelegate.h"
#include "ui/MessageTags.h"
#include "ui/PageText.h"

using nlohmann::json;

bool TavrinQuorvane::OnMessage(int msgTag, int /*ctrlTag*/, int /*dataSize*/, const void* pData)
{
  // The delivering layer puts a zero after every payload, so it reads as text.
  static const char kEmpty[] = "";
  try
  {
    HandleMessage(msgTag, pData ? static_cast<const char*>(pData) : kEmpty);
  }
  catch (...)
  {
    // A command that fails ends there; nothing reaches the page or the host.
  }
  return true;
}

// Every transition these commands make, by state (command 0 cancels from any):
//   idle, recording, apply   1: a new recording (processing off)
//   target selection         1: analysing; the next idle tick starts the run
//   analysing                1: cancels the run, then a new recording
//   confirm                  1: the computed gains applied, apply
// A new format from the host (ResetFormat) is the one change the page does not
// ask for: it can send target selection, analysing and confirm back to idle.
// The workflow lock makes each command one step against a host's restore and
// against the end of an analysis; a new recording also holds the recording lock,
// so it cannot begin while the analysis copies the recording.
void TavrinQuorvane::HandleAnalysisCommand(int command)
{
  if (command == 0)
  {
    std::lock_guard<std::mutex> lock(mWorkflowMutex);
    CancelAnalysisLocked();
    mAnalysisState.exchange(kAnalysisIdle);
    return;
  }
  if (command != 1)
    return;

  std::unique_lock<std::mutex> recordLock(mRecordMutex);
  std::unique_lock<std::mutex> workflowLock(mWorkflowMutex);
  switch (static_cast<EAnalysisState>(mAnalysisState.load()))
  {
    case kAnalysisIdle:
    case kAnalysisRecording:
    case kAnalysisRunning:
    case kAnalysisApply: RestartRecordingLocked(); break;
    case kAnalysisTargetSelection: mAnalysisState.exchange(kAnalysisRunning); break;
    case kAnalysisConfirm:
    {
      {
        PathSettingsWrite write(*this);
        mThrustGain = mCalcThrustGain.load();
        mLimiterGain = mCalcLimiterGain.load();
      }
      // The run's release time now goes with the gains in force.
      mReleaseToGiveBack = false;
      mAnalysisState.exchange(kAnalysisApply);
      workflowLock.unlock();
      recordLock.unlock();
      RestartMeters();
      break;
    }
  }
}

void TavrinQuorvane::RestartRecordingLocked()
{
  CancelAnalysisLocked();
  {
    PathSettingsWrite write(*this);
    mIsProcessing.exchange(false);
  }
  mAnalysisState.exchange(kAnalysisIdle);
  // A block that found the recording state before it left still stores its
  // own position when it ends, which would carry the old recording on into the
  // new one; later blocks find idle.
  WaitForRecordBlockToEnd();
  mRecordPos.exchange(0);
  mAnalysisState.exchange(kAnalysisRecording);
}

void TavrinQuorvane::HandleMessage(int msgTag, const char* text)
{
  switch (msgTag)
  {
    case kMsgTagAnalysis: HandleAnalysisCommand(ReadDecimalInt(text)); break;

    case kMsgTagReanalyze:
    {
      // A new run of the kept recording; no run of an earlier one may publish
      // after it. Without a whole recording of this format there is nothing to run.
      std::lock_guard<std::mutex> recordLock(mRecordMutex);
      std::lock_guard<std::mutex> lock(mWorkflowMutex);
      const int state = mAnalysisState.load();
      if (state != kAnalysisRecording && state != kAnalysisRunning && RecordingCompleteLocked())
      {
        CancelAnalysisLocked();
        mAnalysisState.exchange(kAnalysisRunning);
      }
      break;
    }

    case kMsgTagResize:
    {
      const json size = json::parse(text);
      int32_t width = 0, height = 0;
      if (!size.is_object() || !size.contains("x") || !size.contains("y") || !iplug::ReadJSONInt(size.at("x"), width) ||
          !iplug::ReadJSONInt(size.at("y"), height))
        break;
      Resize(width, height);
      break;
    }

    case kMsgTagLoadFactoryPreset:
    {
      const std::string name = text;
      if (name == "Empty")
      {
        DefaultParamValues();
        for (int i = 0; i < NParams(); ++i)
        {
          const double normalized = GetParam(i)->GetNormalized();
          OnParamChange(i, iplug::kPresetRecall, -1);
          BeginInformHostOfParamChange(i);
          InformHostOfParamChange(i, normalized);
          EndInformHostOfParamChange(i);
          SendParameterValueFromDelegate(i, normalized, true);
        }
      }
      else if (!name.empty())
      {
        RestorePreset(name.c_str());
      }
      break;
    }

    case kMsgTagLoadUserPreset: LoadUserPreset(text); break;

    case kMsgTagSaveUserPreset:
      SaveUserPreset(text);
      ScanUserPresets();
      SendPresetList();
      break;

    case kMsgTagSavePreferences:
    {
      const json doc = json::parse(text);
      if (doc.is_object() && doc.contains("dark"))
      {
        const json& dark = doc.at("dark");
        int32_t value = 0;
        if (dark.is_string())
        {
          const std::optional<int> parsed = ReadDecimalIntChecked(dark.get_ref<const std::string&>().c_str());
          if (!parsed)
            break;
          value = *parsed;
        }
        else if (!iplug::ReadJSONInt(dark, value))
        {
          break;
        }
        mPreferences.dark = value;
      }
      SavePreferences(mPreferences);
      break;
    }

    case kMsgTagResetMeters:
      RestartMeters();
      mTruePeakResetRequested.store(true);
      break;

    default: break;
  }
}
