/*
 * Records which host the plug-in runs in, and passes edits made in the UI to the parameter, then
 * the host, then the plug-in's hook. Out-of-range indices are ignored.
 */
#include "platform/plugin/IPlugAPIBase.h"

#include <algorithm>
#include <cctype>

namespace iplug
{
void IPlugAPIBase::SetHost(const char* hostName, int version)
{
  mHostName = hostName ? hostName : "";
  mHostVersion = version;
  std::string lower = mHostName;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The first match wins: a name containing both "logic" and "reaper" counts as Logic.
  if (lower.find("logic") != std::string::npos)
    mHost = kHostLogic;
  else if (lower.find("ardour") != std::string::npos)
    mHost = kHostArdour;
  else if (lower.find("reaper") != std::string::npos)
    mHost = kHostReaper;
  else if (lower.empty())
    mHost = kHostUnknown;
  else
    mHost = kHostOther;
  OnHostIdentified();
}

void IPlugAPIBase::SendParameterValueFromUI(int paramIdx, double normalizedValue)
{
  if (paramIdx < 0 || paramIdx >= NParams())
    return;
  IParam* param = GetParam(paramIdx);
  param->SetNormalized(normalizedValue);
  // The host gets the snapped value: for a stepped 0..10 parameter with step 1, 0.43 becomes 4,
  // which is sent as 0.4.
  InformHostOfParamChange(paramIdx, param->GetNormalized());
  OnParamChange(paramIdx, kUI, -1);
}

void IPlugAPIBase::BeginInformHostOfParamChangeFromUI(int paramIdx)
{
  if (paramIdx >= 0 && paramIdx < NParams())
    BeginInformHostOfParamChange(paramIdx);
}

void IPlugAPIBase::EndInformHostOfParamChangeFromUI(int paramIdx)
{
  if (paramIdx >= 0 && paramIdx < NParams())
    EndInformHostOfParamChange(paramIdx);
}
} // namespace iplug
