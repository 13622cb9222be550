/*
 * Declares the recording objects behind the AAX description interfaces. They form a tree,
 * Collection over Effect over Component over PropertyMap, in which each parent owns through
 * unique_ptr the children it made. Every level holds a reference to the Collection's single
 * failures map. Tests read the public vectors and counters after the registration has run. The
 * Collection must stay at one address while its objects are in use, because they refer to its
 * failures member.
 */
#pragma once
// A recording AAX library for the registration: it keeps everything it is told
// in plain records a test can read, and answers each operation with AAX_SUCCESS
// unless the test has named that operation in `failures`.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/aax/AAXDescriptions.h"

namespace aaxrec
{
// Operation name ("AddName", "AddComponent", ...) to the result it gives.
using Failures = std::map<std::string, AAX_Result>;

// properties is public so a test can read what was added; mFailures refers to the map owned by the
// Collection.
class PropertyMap final : public AAX_IPropertyMap
{
public:
  explicit PropertyMap(const Failures& failures) : mFailures(failures) {}
  AAX_Result AddProperty(AAX_EProperty property, AAX_CPropertyValue value) override;
  bool GetProperty(AAX_EProperty property, AAX_CPropertyValue* value) const override;
  std::map<AAX_EProperty, AAX_CPropertyValue> properties;

private:
  // A reference rather than a copy, so failures the test names after construction still apply.
  const Failures& mFailures;
};

// One AddMIDINode call as recorded, with the name copied so it outlives the caller's string.
struct MIDINode
{
  AAX_CFieldIndex field = 0;
  AAX_EMIDINodeType type = AAX_eMIDINodeType_LocalInput;
  std::string name;
  uint32_t channelMask = 0;
};

class Component final : public AAX_IComponentDescriptor
{
public:
  explicit Component(const Failures& failures) : mFailures(failures) {}
  AAX_Result AddAudioIn(AAX_CFieldIndex field) override;
  AAX_Result AddAudioOut(AAX_CFieldIndex field) override;
  AAX_Result AddAudioBufferLength(AAX_CFieldIndex field) override;
  AAX_Result AddSampleRate(AAX_CFieldIndex field) override;
  AAX_Result AddMIDINode(AAX_CFieldIndex field, AAX_EMIDINodeType type, const char* name, uint32_t channelMask) override;
  AAX_Result AddAuxOutputStem(AAX_CFieldIndex field, AAX_EStemFormat format, const char* name) override;
  AAX_Result AddMeters(AAX_CFieldIndex field, const AAX_CTypeID* meterIDs, uint32_t count) override;
  AAX_Result AddPrivateData(AAX_CFieldIndex field, int32_t bytes) override;
  AAX_IPropertyMap* NewPropertyMap() override;
  AAX_Result AddProcessProc_Native(AAX_CProcessProc proc, AAX_IPropertyMap* properties) override;

  // These counters count every call, including calls answered with a failure.
  int audioIns = 0;
  int audioOuts = 0;
  int auxOutputStems = 0;
  std::vector<MIDINode> midiNodes;
  std::vector<AAX_CTypeID> meters;
  std::vector<int32_t> privateData;
  struct ProcessProc
  {
    AAX_CProcessProc proc = nullptr;
    // A copy of the property map as it stood when the entry was added.
    std::map<AAX_EProperty, AAX_CPropertyValue> properties;
  };
  std::vector<ProcessProc> processProcs;

private:
  AAX_Result Result(const char* operation) const;
  const Failures& mFailures;
  // Owns the maps handed out by NewPropertyMap, keeping their pointers valid for the component's
  // life.
  std::vector<std::unique_ptr<PropertyMap>> mMaps;
};

class Effect final : public AAX_IEffectDescriptor
{
public:
  explicit Effect(const Failures& failures) : mFailures(failures) {}
  AAX_IComponentDescriptor* NewComponentDescriptor() override;
  AAX_Result AddComponent(AAX_IComponentDescriptor* component) override;
  AAX_Result AddName(const char* name) override;
  AAX_Result AddCategory(uint32_t category) override;
  AAX_Result AddProcPtr(AAX_CreateObjectProc proc, AAX_CProcPtrID procID) override;

  std::vector<std::string> names;
  std::vector<uint32_t> categories;
  // Components added, in order (those made but never added are not listed).
  std::vector<const Component*> components;
  std::map<AAX_CProcPtrID, AAX_CreateObjectProc> procs;
  // Counts every AddProcPtr call, whereas procs keeps one entry per ID.
  int procPtrCalls = 0;

private:
  AAX_Result Result(const char* operation) const;
  const Failures& mFailures;
  // Owns every component made here, whether or not it was added.
  std::vector<std::unique_ptr<Component>> mMade;
};

class Collection final : public AAX_ICollection
{
public:
  AAX_IEffectDescriptor* NewDescriptor() override;
  AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) override;
  AAX_Result SetManufacturerName(const char* name) override;
  AAX_Result AddPackageName(const char* name) override;
  AAX_Result SetPackageVersion(uint32_t version) override;

  // Set by the test: NewDescriptor gives null; named operations fail.
  bool giveNoDescriptor = false;
  Failures failures;

  // Owns every Effect made here, whether or not AddEffect listed it.
  std::vector<std::unique_ptr<Effect>> descriptors;
  struct AddedEffect
  {
    std::string effectID;
    // Null when the descriptor was not made by this Collection.
    const Effect* descriptor = nullptr;
  };
  // Lists only the effects whose AddEffect succeeded, in call order.
  std::vector<AddedEffect> effects;
  std::vector<std::string> packageNames;
  std::vector<std::string> manufacturerNames;
  std::vector<uint32_t> packageVersions;
};
} // namespace aaxrec
