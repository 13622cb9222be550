#pragma once
// What every plug-in format shares above the base: the host's identity, the idle
// hook, and parameter changes that start in the editor and must reach the host.
#include <string>

#include "platform/plugin/IPluginBase.h"

namespace iplug
{
class IPlugAPIBase : public IPluginBase
{
public:
  IPlugAPIBase(const Config& config) : IPluginBase(config.nParams, config.nPresets, config) {}

  // [main thread] Called by the framework's idle timer.
  virtual void OnIdle() {}
  // [main thread] Once the host has been identified.
  virtual void OnHostIdentified() {}

  // [main thread] Remembers the host's name; a name containing "logic" in any case is Logic.
  void SetHost(const char* hostName, int version);
  EHost GetHost() const { return mHost; }
  const char* GetHostName() const { return mHostName.c_str(); }
  int GetHostVersion() const { return mHostVersion; }

  // The plug-in's own bypass parameter, or -1 when it has none. A format
  // wrapper whose host has a bypass of its own keeps the two in agreement in
  // the state it saves. [any thread]
  virtual int GetBypassParamIdx() const { return -1; }

  // [main thread] A value chosen in the editor: store it, tell the host, notify the plug-in.
  void SendParameterValueFromUI(int paramIdx, double normalizedValue) override;
  // [main thread] The page's automation gestures; indices outside the parameters are ignored.
  void BeginInformHostOfParamChangeFromUI(int paramIdx) override;
  void EndInformHostOfParamChangeFromUI(int paramIdx) override;
  // Automation gestures; a format wrapper passes them to its host.
  virtual void BeginInformHostOfParamChange(int /*paramIdx*/) {}
  virtual void InformHostOfParamChange(int /*paramIdx*/, double /*normalizedValue*/) {}
  virtual void EndInformHostOfParamChange(int /*paramIdx*/) {}

private:
  EHost mHost = kHostUninit;
  std::string mHostName;
  int mHostVersion = 0;
};
} // namespace iplug
