#pragma once
// Build-time identity and configuration of the plug-in.
#include "platform/plugin/IPlugStructs.h"

namespace tq
{
inline constexpr const char* kPluginName = "TavrinQuorvane";
inline constexpr const char* kMfrName = "Tavrin";
inline constexpr const char* kVersionStr = "1.0.1";
inline constexpr int kVersion = 0x00010001;
inline constexpr int kUniqueID = iplug::FourCharCode("sKyA");
inline constexpr int kMfrID = iplug::FourCharCode("Qzvx");
inline constexpr const char* kChannelIO = "1-1 2-2";
inline constexpr int kNumPresets = 1;
inline constexpr int kEditorWidth = 800;
inline constexpr int kEditorHeight = 600;
inline constexpr int kEditorMinWidth = 266;
inline constexpr int kEditorMinHeight = 200;
inline constexpr int kEditorMaxWidth = 2400;
inline constexpr int kEditorMaxHeight = 1800;
inline constexpr const char* kMfrURL = "https://tavrin.example/";
inline constexpr const char* kMfrEmail = "support@tavrin.example";

// The Linux build follows the macOS build's values, which carry a bundle
// identifier and application group; the AAX edition is a Windows one, without.
#ifdef TQ_API_AAX
inline constexpr const char* kBundleID = "";
inline constexpr const char* kAppGroupID = "";
#else
inline constexpr const char* kBundleID = "com.Tavrin.vst3.TavrinQuorvane";
inline constexpr const char* kAppGroupID = "group.com.Tavrin.TavrinQuorvane";
#endif

iplug::Config MakeConfig(int nParams);
} // namespace tq
