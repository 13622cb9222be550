/*
 * Registers the plug-in's single effect with the AAX collection. The names come from the plug-in
 * name split into lines. Then one setup record per parsed channel configuration is filled and
 * described, and the two creator procedures are added. Failures are ORed into one result, and the
 * effect is added to the collection only when nothing failed. The manufacturer name and package
 * version are set either way.
 */
#include "windows/AAXEntry.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/Config.h"

using iplug::ChannelIOConfig;

void FillIoSetup(const ChannelIOConfig& config, AAX_CTypeID nativeID, AAX_CTypeID audioSuiteID,
                 AAX_SIPlugSetupInfo& setup)
{
  setup.mInputStemFormat = iplug::StemFormatForChannelCount(config.NChansOnBusSAFE(iplug::kInput, 0));
  setup.mOutputStemFormat = iplug::StemFormatForChannelCount(config.NChansOnBusSAFE(iplug::kOutput, 0));
  // Bus 0 is the main stem, so every further output bus counts as an auxiliary stem.
  setup.mNumAuxOutputStems = config.NBuses(iplug::kOutput) - 1;
  setup.mManufacturerID = tq::aax::kManufacturerID;
  setup.mProductID = tq::aax::kProductID;
  setup.mPluginID = nativeID;
  setup.mAudioSuiteID = audioSuiteID;
  setup.mCanBypass = true;
  setup.mNeedsInputMIDI = false;
  setup.mInputMIDINodeName = tq::aax::kMidiNodeName;
  setup.mInputMIDIChannelMask = 0x0001;
  setup.mNeedsOutputMIDI = false;
  setup.mOutputMIDINodeName = tq::aax::kMidiNodeName;
  setup.mOutputMIDIChannelMask = 0xffff;
  setup.mNeedsTransport = true;
  setup.mLatency = 0;
}

namespace
{
// The name's lines up to the first empty one.
std::vector<std::string> NameLines(const std::string& name)
{
  std::vector<std::string> lines;
  size_t start = 0;
  // Using <= lets a last line without a trailing newline be read. For "A\nBC\n\nD" the loop yields
  // "A" and "BC", stops at the empty third line and never reaches "D". An empty name gives no
  // lines.
  while (start <= name.size())
  {
    const size_t end = std::min(name.find('\n', start), name.size());
    std::string line = name.substr(start, end - start);
    if (line.empty())
      break;
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}
} // namespace

AAX_Result GetEffectDescriptions(AAX_ICollection* collection)
{
  if (!collection)
    return AAX_ERROR_NULL_OBJECT;
  AAX_IEffectDescriptor* descriptor = collection->NewDescriptor();
  if (!descriptor)
    return AAX_ERROR_NULL_OBJECT;

  AAX_Result err = AAX_SUCCESS;
  for (const std::string& line : NameLines(tq::kPluginName))
  {
    err |= descriptor->AddName(line.c_str());
    collection->AddPackageName(line.c_str());
  }
  err |= descriptor->AddCategory(tq::aax::kCategory);

  const std::vector<ChannelIOConfig> configs = iplug::ParseChannelIOConfigs(tq::kChannelIO);
  // Both bounds keep kTypeIDs[i + 2] inside its four entries: with two configurations, i is 0 or 1
  // and reads entry 2 or 3.
  for (size_t i = 0; i < configs.size() && i < static_cast<size_t>(tq::aax::kNumConfigurations); ++i)
  {
    // A plug-in with a side-chain bus would describe it here; ours has one input bus.
    AAX_SIPlugSetupInfo setup;
    FillIoSetup(configs[i], tq::aax::kTypeIDs[i], tq::aax::kTypeIDs[i + 2], setup);
    err |= StaticDescribe(descriptor, setup);
    AAX_ASSERT(err == AAX_SUCCESS);
  }

  err |= descriptor->AddProcPtr(&iplug::IPlugAAX::Create, 0);
  err |= descriptor->AddProcPtr(&iplug::AAX_CEffectGUI_IPLUG::Create, 1);

  if (err != AAX_SUCCESS)
    AAX_ASSERT(err == AAX_SUCCESS);
  else
  {
    err = collection->AddEffect(tq::aax::kEffectID, descriptor);
    AAX_ASSERT(err == AAX_SUCCESS);
  }

  collection->SetManufacturerName(tq::kMfrName);
  collection->SetPackageVersion(tq::aax::kPackageVersion);
  return err;
}
