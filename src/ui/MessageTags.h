#pragma once
// Every tag that passes between the plug-in and its page. Message tags name the
// arbitrary messages (SAMFD to the page, SAMFUI from it); control tags name the
// values sent with SCVFD. The plug-in ignores every other incoming tag.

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
  kCtrlTagIntegratedLoudness = 1003  // LUFS, never below -120
};
