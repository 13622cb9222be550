#pragma once
// Every tag that passes between the plug-in and its page. Message tags name the
// arbitrary messages (SAMFD to the page, SAMFUI from it); control tags name the
// values sent with SCVFD. The plug-in ignores every other incoming tag.
#include <vector>

#include "platform/webview/PageUpdateFilter.h"

enum EMsgTags
{
  // Plug-in to page.
  kMsgTagPluginInfo = -2,       // the PluginInfo record
  kMsgTagPresetList = 200,      // JSON array of the user preset names
  kMsgTagAnalysisStatus = -901, // one analysis status record
  // Both ways: {"msg":"done"} to the page; "1" (advance) or "0" (cancel) from it.
  kMsgTagAnalysis = -900,
  // Page to plug-in.
  kMsgTagReanalyze = -902,
  kMsgTagResize = -99,          // {"x": width, "y": height}
  kMsgTagLoadFactoryPreset = 100,
  kMsgTagLoadUserPreset = 101,
  kMsgTagSaveUserPreset = 102,
  kMsgTagSavePreferences = 999, // {"dark": value}
  kMsgTagResetMeters = 1004
};

enum ECtrlTags
{
  kCtrlTagGainReduction = 108,       // limiter gain reduction, dB, positive
  kCtrlTagMomentaryLoudness = 1001,  // LUFS, never below -120
  kCtrlTagShortTermLoudness = 1002,  // LUFS, never below -120
  kCtrlTagIntegratedLoudness = 1003, // LUFS, never below -120
  // 1 while the output is bypassed by either switch (the plug-in's Bypass or the
  // host's own), else 0: sent on opening and whenever it changes, never thinned.
  kCtrlTagBypassed = 1005
};

// What the idle tick sends again and again, and so a view may leave unsent while
// it is unchanged: the meters and the analysis status. Everything else (among it
// {"msg":"done"} on kMsgTagAnalysis) is an event or a value and always goes.
inline std::vector<iplug::ThinningRule> PageThinningRules()
{
  using iplug::ScriptCall;
  using iplug::Thinning;
  return {{{ScriptCall::kControlValue, kCtrlTagGainReduction}, Thinning::kMeter},
          {{ScriptCall::kControlValue, kCtrlTagMomentaryLoudness}, Thinning::kMeter},
          {{ScriptCall::kControlValue, kCtrlTagShortTermLoudness}, Thinning::kMeter},
          {{ScriptCall::kControlValue, kCtrlTagIntegratedLoudness}, Thinning::kMeter},
          {{ScriptCall::kArbitraryMessage, kMsgTagAnalysisStatus}, Thinning::kRepeatedState}};
}
