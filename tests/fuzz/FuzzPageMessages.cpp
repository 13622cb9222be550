// Page messages: any text reaches OnMessageFromWebView, either as it is or
// wrapped as a command (SAMFUI) with one of the plug-in's tags and the bytes as
// its payload. Nothing may escape the handler, and everything sent back to the
// page must be what the page can read: known script calls, finite numbers,
// payloads of valid JSON.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/TavrinQuorvane.h"
#include "platform/plugin/IPlugLogger.h"
#include "platform/plugin/TempFolder.h"
#include "platform/webview/Base64.h"
#include "platform/webview/HeadlessWebView.h"
#include "platform/webview/PageCall.h"

using namespace iplug;

namespace
{
TavrinQuorvane* gPlug = nullptr;
HeadlessWebView* gView = nullptr;
IByteChunk gDefaults;
std::string gFolder;

constexpr int kTags[] = {-900, -902, -99, 100, 101, 102, 999, 1004, 7};

bool FiniteNumber(const std::string& text)
{
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && !text.empty() && std::isfinite(v);
}

void CheckScript(const std::string& script)
{
  const auto call = ParsePageCall(script);
  if (!call)
    std::abort();
  if (call->function == "SAMFD")
  {
    const auto message = ParseArbitraryMessage(script);
    if (!message || !nlohmann::json::accept(message->payload))
      std::abort();
  }
  else if (call->function == "SPVFD" || call->function == "SCVFD")
  {
    if (call->args.size() != 2 || !FiniteNumber(call->args[1]))
      std::abort();
  }
  else
  {
    std::abort();
  }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // Never the real user's settings folder: one of the run's own, removed when it exits.
  static const TempFolder folder;
  if (folder.Path().empty())
    std::abort();
  gFolder = folder.Path();
  setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
  SetLogSink([](std::string_view) {});
  gPlug = MakePlug(InstanceInfo{});
  gPlug->SetSampleRate(44100.0);
  gPlug->SetBlockSize(64);
  gPlug->SetChannelConnections(kInput, 2);
  gPlug->SetChannelConnections(kOutput, 2);
  gPlug->OnReset();
  gPlug->SerializeState(gDefaults);
  gView = new HeadlessWebView;
  gPlug->OpenWebView(*gView);
  gView->PostMessageFromPage(R"({"msg":"JSREADY"})");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  gPlug->UnserializeState(gDefaults, 0); // every input starts from the same instance
  gPlug->Resize(800, 600);
  gView->TakeScripts();

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] < 0x40)
  {
    // A command: the first byte picks the tag, the rest is the payload.
    const int tag = kTags[data[0] % (sizeof(kTags) / sizeof(kTags[0]))];
    const std::string payload = bytes.substr(1);
    const nlohmann::json message = {{"msg", "SAMFUI"}, {"msgTag", tag}, {"ctrlTag", -1},
                                    {"data", Base64Encode(payload.data(), payload.size())}};
    gView->PostMessageFromPage(message.dump());
  }
  else
  {
    gView->PostMessageFromPage(bytes);
  }
  // The idle tick's records too, but no analysis run: it would take seconds.
  if (gPlug->GetAnalysisState() != kAnalysisRunning)
    gPlug->OnIdle();

  for (const std::string& script : gView->TakeScripts())
    CheckScript(script);
  // The page keeps the editor within its own limits and the plug-in takes its size as sent,
  // so any size may come back; only one no window can have may not.
  if (gPlug->GetEditorWidth() < 1 || gPlug->GetEditorHeight() < 1)
    std::abort();

  // Saved presets would pile up and slow every later listing.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(gFolder + "/TavrinQuorvane", ignored))
    if (entry.path().extension() == ".fxp")
      std::filesystem::remove(entry.path(), ignored);
  return 0;
}
