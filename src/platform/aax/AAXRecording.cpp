/*
 * Implements the recording AAX objects. Most Add or Set calls first store their argument in a
 * public record, then answer with the result Lookup finds for the operation's name in the Failures
 * map; AddComponent and AddEffect record only when that lookup succeeds. A Collection owns its
 * Effects, an Effect owns the Components it made, and a Component owns the property maps it made,
 * so every pointer handed out lives as long as the Collection. The host assertion service at the
 * end keeps its reports in one process-wide list guarded by one mutex.
 */
#include "platform/aax/AAXRecording.h"

#include <mutex>

namespace aaxrec
{
namespace
{
// An operation not named in failures succeeds. A named one gives its stored code:
// failures["AddName"] = -20008 makes every AddName return -20008 while the name is still recorded.
AAX_Result Lookup(const Failures& failures, const char* operation)
{
  const auto it = failures.find(operation);
  return it == failures.end() ? AAX_SUCCESS : it->second;
}

// Null text becomes an empty string, so the records can hold std::string values.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }
} // namespace

AAX_Result PropertyMap::AddProperty(AAX_EProperty property, AAX_CPropertyValue value)
{
  // A repeated property overwrites the earlier value, and the value is stored even when the lookup
  // reports a failure.
  properties[property] = value;
  return Lookup(mFailures, "AddProperty");
}

bool PropertyMap::GetProperty(AAX_EProperty property, AAX_CPropertyValue* value) const
{
  const auto it = properties.find(property);
  if (it == properties.end())
    return false;
  // A null out-pointer still lets a caller test whether the property exists.
  if (value)
    *value = it->second;
  return true;
}

AAX_Result Component::Result(const char* operation) const { return Lookup(mFailures, operation); }

AAX_Result Component::AddAudioIn(AAX_CFieldIndex)
{
  ++audioIns;
  return Result("AddAudioIn");
}
AAX_Result Component::AddAudioOut(AAX_CFieldIndex)
{
  ++audioOuts;
  return Result("AddAudioOut");
}
AAX_Result Component::AddAudioBufferLength(AAX_CFieldIndex) { return Result("AddAudioBufferLength"); }
AAX_Result Component::AddSampleRate(AAX_CFieldIndex) { return Result("AddSampleRate"); }
AAX_Result Component::AddMIDINode(AAX_CFieldIndex field, AAX_EMIDINodeType type, const char* name, uint32_t channelMask)
{
  midiNodes.push_back({field, type, Text(name), channelMask});
  return Result("AddMIDINode");
}
AAX_Result Component::AddAuxOutputStem(AAX_CFieldIndex, AAX_EStemFormat, const char*)
{
  ++auxOutputStems;
  return Result("AddAuxOutputStem");
}
AAX_Result Component::AddMeters(AAX_CFieldIndex, const AAX_CTypeID* meterIDs, uint32_t count)
{
  // A null meterIDs records nothing, whatever count says.
  for (uint32_t i = 0; meterIDs && i < count; ++i)
    meters.push_back(meterIDs[i]);
  return Result("AddMeters");
}
AAX_Result Component::AddPrivateData(AAX_CFieldIndex, int32_t bytes)
{
  privateData.push_back(bytes);
  return Result("AddPrivateData");
}
AAX_IPropertyMap* Component::NewPropertyMap()
{
  // Each map refers to the same Failures as this component and is kept alive by mMaps, so the
  // returned pointer stays valid for the component's life.
  mMaps.push_back(std::make_unique<PropertyMap>(mFailures));
  return mMaps.back().get();
}
AAX_Result Component::AddProcessProc_Native(AAX_CProcessProc proc, AAX_IPropertyMap* properties)
{
  ProcessProc entry;
  entry.proc = proc;
  // The process entry copies the map's properties as they stand now, so properties added
  // afterwards are not in the record. A map of another type records no properties.
  if (auto* map = dynamic_cast<PropertyMap*>(properties))
    entry.properties = map->properties;
  processProcs.push_back(std::move(entry));
  return Result("AddProcessProc_Native");
}

AAX_Result Effect::Result(const char* operation) const { return Lookup(mFailures, operation); }

AAX_IComponentDescriptor* Effect::NewComponentDescriptor()
{
  mMade.push_back(std::make_unique<Component>(mFailures));
  return mMade.back().get();
}
AAX_Result Effect::AddComponent(AAX_IComponentDescriptor* component)
{
  // The result is looked up first, so a failing AddComponent leaves components unchanged.
  const AAX_Result result = Result("AddComponent");
  if (result == AAX_SUCCESS)
    components.push_back(dynamic_cast<const Component*>(component));
  return result;
}
AAX_Result Effect::AddName(const char* name)
{
  names.push_back(Text(name));
  return Result("AddName");
}
AAX_Result Effect::AddCategory(uint32_t category)
{
  categories.push_back(category);
  return Result("AddCategory");
}
AAX_Result Effect::AddProcPtr(AAX_CreateObjectProc proc, AAX_CProcPtrID procID)
{
  ++procPtrCalls;
  // procs keeps only the last proc per ID, while procPtrCalls counts every call, so a test can see
  // repeated IDs.
  procs[procID] = proc;
  return Result("AddProcPtr");
}

AAX_IEffectDescriptor* Collection::NewDescriptor()
{
  // Lets a test exercise how a caller handles a null descriptor.
  if (giveNoDescriptor)
    return nullptr;
  // Each Effect refers to this Collection's failures member, so failures a test sets after this
  // still apply to it.
  descriptors.push_back(std::make_unique<Effect>(failures));
  return descriptors.back().get();
}
AAX_Result Collection::AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor)
{
  const AAX_Result result = Lookup(failures, "AddEffect");
  if (result == AAX_SUCCESS)
    effects.push_back({Text(effectID), dynamic_cast<const Effect*>(descriptor)});
  return result;
}
AAX_Result Collection::SetManufacturerName(const char* name)
{
  manufacturerNames.push_back(Text(name));
  return Lookup(failures, "SetManufacturerName");
}
AAX_Result Collection::AddPackageName(const char* name)
{
  packageNames.push_back(Text(name));
  return Lookup(failures, "AddPackageName");
}
AAX_Result Collection::SetPackageVersion(uint32_t version)
{
  packageVersions.push_back(version);
  return Lookup(failures, "SetPackageVersion");
}
} // namespace aaxrec

// --- The host's assertion service
namespace
{
// Function-local statics are built on first use, thread-safely since C++11, so the mutex and the
// list exist before the first report.
std::mutex& ReportsMutex()
{
  static std::mutex m;
  return m;
}
std::vector<AAX_CHostServices::Report>& ReportList()
{
  static std::vector<AAX_CHostServices::Report> reports;
  return reports;
}
} // namespace

void AAX_CHostServices::Assert(const char* file, int32_t line, const char* text)
{
  std::lock_guard<std::mutex> lock(ReportsMutex());
  // A null file or text is recorded as an empty string.
  ReportList().push_back({file ? file : "", line, text ? text : ""});
}

std::vector<AAX_CHostServices::Report> AAX_CHostServices::Reports()
{
  std::lock_guard<std::mutex> lock(ReportsMutex());
  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // reporting.
  return ReportList();
}

void AAX_CHostServices::ClearReports()
{
  std::lock_guard<std::mutex> lock(ReportsMutex());
  ReportList().clear();
}
