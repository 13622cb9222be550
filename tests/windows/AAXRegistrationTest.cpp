// The AAX registration: the effect, its two components and creators, the setup
// records they are built from, and what failing library calls lead to.
#include <map>
#include <memory>
#include <string>

#include "WindowsTestSupport.h"
#include "core/TavrinQuorvane.h"
#include "platform/aax/AAXRecording.h"
#include "platform/aax/IPlugAAX.h"
#include "windows/AAXEntry.h"

namespace
{
// Four characters as a big-endian word, written out.
constexpr uint32_t Code(char a, char b, char c, char d)
{
  // Each character passes through uint8_t before it is widened and shifted, so a char with its
  // high bit set cannot sign-extend into the upper bytes. For example, in Code('I', 'E', 'F', '1')
  // the 'I' lands in bits 24 to 31 and the '1' in bits 0 to 7, in the order the characters are
  // written.
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// Reads one property from a component's single process procedure. A failure is recorded if the
// component has any other number of procedures or lacks the property. For a missing property it
// returns -1, so the caller's comparison fails as well instead of reading through end().
int32_t Property(const aaxrec::Component& component, AAX_EProperty property)
{
  EXPECT_EQ(component.processProcs.size(), 1u);
  const auto& properties = component.processProcs.at(0).properties;
  const auto it = properties.find(property);
  EXPECT_NE(it, properties.end()) << "property " << property;
  return it == properties.end() ? -1 : it->second;
}

// The fixture adds nothing of its own. The base resets the recording layer, the pending web view
// creations and the host-service reports before each test.
class AAXRegistrationTest : public WindowsLayerTest
{
};
} // namespace

TEST_F(AAXRegistrationTest, TypeIdTableHoldsNativeThenAudioSuiteIds)
{
  // Entries 0 and 1 are the native IDs and entries 2 and 3 the AudioSuite IDs. FillIoSetup pairs
  // index i with index i + 2 for the same channel configuration.
  EXPECT_EQ(tq::aax::kTypeIDs[0], 0x49454631u); // IEF1
  EXPECT_EQ(tq::aax::kTypeIDs[1], 0x49454632u); // IEF2
  EXPECT_EQ(tq::aax::kTypeIDs[2], 0x49454131u); // IEA1
  EXPECT_EQ(tq::aax::kTypeIDs[3], 0x49454132u); // IEA2
  EXPECT_EQ(tq::aax::kManufacturerID, Code('Q', 'z', 'v', 'x'));
  EXPECT_EQ(tq::aax::kProductID, 0x734B7941u);
}

TEST_F(AAXRegistrationTest, DescribesOneEffectWithTwoComponents)
{
  // The collection records each registration call made on it. The checks below therefore inspect
  // the descriptor tree GetEffectDescriptions built, plus the names and versions it set.
  aaxrec::Collection collection;
  EXPECT_EQ(GetEffectDescriptions(&collection), AAX_SUCCESS);
  // An empty report list means no registration call returned a failure.
  EXPECT_TRUE(AAX_CHostServices::Reports().empty());

  ASSERT_EQ(collection.descriptors.size(), 1u);
  const aaxrec::Effect& effect = *collection.descriptors[0];
  EXPECT_EQ(effect.names, std::vector<std::string>{"TavrinQuorvane"});
  EXPECT_EQ(collection.packageNames, std::vector<std::string>{"TavrinQuorvane"});
  EXPECT_EQ(effect.categories, std::vector<uint32_t>{0});

  ASSERT_EQ(collection.effects.size(), 1u);
  EXPECT_EQ(collection.effects[0].effectID, "com.Tavrin.aax.TavrinQuorvane");
  // The effect entry must point at the very descriptor that was filled, not at another one.
  EXPECT_EQ(collection.effects[0].descriptor, &effect);
  EXPECT_EQ(collection.manufacturerNames, std::vector<std::string>{"Tavrin"});
  EXPECT_EQ(collection.packageVersions, std::vector<uint32_t>{0x00010001});

  // One row per component, in registration order: mono first, then stereo. The stem format, native
  // ID and AudioSuite ID for a row all come from the same channel configuration.
  struct Expected
  {
    const char* name;
    int32_t stemFormat;
    uint32_t nativeID;
    uint32_t audioSuiteID;
  };
  const Expected expected[] = {
    {"mono", 0x00000001, Code('I', 'E', 'F', '1'), Code('I', 'E', 'A', '1')},
    {"stereo", 0x00010002, Code('I', 'E', 'F', '2'), Code('I', 'E', 'A', '2')},
  };
  ASSERT_EQ(effect.components.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
  {
    SCOPED_TRACE(expected[i].name);
    const aaxrec::Component& c = *effect.components[i];
    // Both components record one audio input and one audio output whatever their width. The
    // channel count is carried only by the stem-format properties.
    EXPECT_EQ(c.audioIns, 1);
    EXPECT_EQ(c.audioOuts, 1);
    EXPECT_EQ(c.auxOutputStems, 0);
    EXPECT_TRUE(c.meters.empty());
    // The transport node and no MIDI node.
    ASSERT_EQ(c.midiNodes.size(), 1u);
    // The transport node appears because FillIoSetup sets mNeedsTransport. Input and output MIDI
    // stay off, so no further node is added.
    EXPECT_EQ(c.midiNodes[0].type, AAX_eMIDINodeType_Transport);
    EXPECT_EQ(c.midiNodes[0].name, "Transport");
    // Input and output formats are equal because each configuration in "1-1 2-2" has the same
    // count on both sides.
    EXPECT_EQ(Property(c, AAX_eProperty_InputStemFormat), expected[i].stemFormat);
    EXPECT_EQ(Property(c, AAX_eProperty_OutputStemFormat), expected[i].stemFormat);
    EXPECT_EQ(static_cast<uint32_t>(Property(c, AAX_eProperty_PlugInID_Native)), expected[i].nativeID);
    EXPECT_EQ(static_cast<uint32_t>(Property(c, AAX_eProperty_PlugInID_AudioSuite)), expected[i].audioSuiteID);
    EXPECT_EQ(static_cast<uint32_t>(Property(c, AAX_eProperty_ManufacturerID)), Code('Q', 'z', 'v', 'x'));
    EXPECT_EQ(static_cast<uint32_t>(Property(c, AAX_eProperty_ProductID)), Code('s', 'K', 'y', 'A'));
    EXPECT_EQ(Property(c, AAX_eProperty_CanBypass), 1);
    EXPECT_EQ(Property(c, AAX_eProperty_LatencyContribution), 0);
    EXPECT_EQ(c.processProcs[0].proc, &iplug::IPlugAAX::AlgorithmProcessFunction);
    // The setup record leaves its hybrid formats and side-chain flag at their defaults, and
    // neither property is written to the procedure.
    EXPECT_EQ(c.processProcs[0].properties.count(AAX_eProperty_HybridInputStemFormat), 0u);
    EXPECT_EQ(c.processProcs[0].properties.count(AAX_eProperty_SupportsSideChainInput), 0u);
  }

  // Procedure 0 creates the effect and procedure 1 the editor. The next test calls them by index,
  // so this order is relied on.
  ASSERT_EQ(effect.procs.size(), 2u);
  EXPECT_EQ(effect.procs.at(0), &iplug::IPlugAAX::Create);
  EXPECT_EQ(effect.procs.at(1), &iplug::AAX_CEffectGUI_IPLUG::Create);
}

TEST_F(AAXRegistrationTest, CreatorProceduresMakeThePlugInAndAnUnconnectedEditor)
{
  aaxrec::Collection collection;
  ASSERT_EQ(GetEffectDescriptions(&collection), AAX_SUCCESS);
  const aaxrec::Effect& effect = *collection.descriptors[0];

  // Calling a creator returns a new object, and the unique_ptr deletes it at the end of the test.
  std::unique_ptr<AAX_IACFUnknown> effectObject(effect.procs.at(0)());
  ASSERT_NE(effectObject, nullptr);
  // A single object serves both as the AAX parameters interface and as the plug-in, so both casts
  // on the same pointer must succeed.
  auto* parameters = dynamic_cast<iplug::AAX_CIPlugParameters*>(effectObject.get());
  ASSERT_NE(parameters, nullptr);
  auto* plug = dynamic_cast<TavrinQuorvane*>(effectObject.get());
  ASSERT_NE(plug, nullptr);
  EXPECT_EQ(plug->NParams(), 4);
  int32_t chunks = 0;
  // The chunk count comes back through an out parameter alongside a result code. It starts at 0,
  // so a call that never writes it fails the next check.
  EXPECT_EQ(parameters->GetNumberOfChunks(&chunks), AAX_SUCCESS);
  EXPECT_EQ(chunks, 1);

  // guiObject is declared after effectObject, so it is destroyed first, while the plug-in it was
  // linked to still exists.
  std::unique_ptr<AAX_IACFUnknown> guiObject(effect.procs.at(1)());
  auto* gui = dynamic_cast<iplug::AAX_CEffectGUI_IPLUG*>(guiObject.get());
  ASSERT_NE(gui, nullptr);
  // The editor is created unlinked. Only SetEffectParameters with the effect object links it,
  // after which GetPlug returns the same instance found above.
  EXPECT_EQ(gui->GetPlug(), nullptr);
  gui->SetEffectParameters(effectObject.get());
  EXPECT_EQ(gui->GetPlug(), plug);
}

TEST_F(AAXRegistrationTest, NoDescriptorReturnsNullObjectAndDoesNothingElse)
{
  aaxrec::Collection collection;
  // With this flag the collection hands out no descriptor. GetEffectDescriptions then returns
  // -20004 before setting any name, manufacturer or version and before reporting anything.
  collection.giveNoDescriptor = true;
  EXPECT_EQ(GetEffectDescriptions(&collection), -20004);
  EXPECT_TRUE(collection.effects.empty());
  EXPECT_TRUE(collection.packageNames.empty());
  EXPECT_TRUE(collection.manufacturerNames.empty());
  EXPECT_TRUE(collection.packageVersions.empty());
  EXPECT_TRUE(AAX_CHostServices::Reports().empty());
}

TEST_F(AAXRegistrationTest, FailingCallsAreReportedAndTheEffectIsNotAdded)
{
  struct Case
  {
    const char* operation;
    size_t reports; // one per configuration while failing, one at the end
    bool effectAdded;
  };
  // With two channel configurations, a per-component call that fails gives 2 + 1 = 3 reports.
  // AddProcPtr and AddEffect give a single report. The last three calls fail without any report
  // and without stopping the effect.
  const Case cases[] = {
    {"AddName", 3, false},      {"AddCategory", 3, false},   {"AddComponent", 3, false},
    {"AddProperty", 3, false},  {"AddMIDINode", 3, false},   {"AddProcessProc_Native", 3, false},
    {"AddProcPtr", 1, false},   {"AddEffect", 1, false},
    // Results that are not used.
    {"AddPackageName", 0, true}, {"SetManufacturerName", 0, true}, {"SetPackageVersion", 0, true},
  };
  // Any nonzero value distinct from AAX_SUCCESS works here. Each failing case expects exactly this
  // value back, so the returned result carries the failure code itself.
  constexpr AAX_Result kFailure = 0x40;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.operation);
    // Reports accumulate across loop iterations, while the fixture clears them only once per test,
    // so each case clears them itself.
    AAX_CHostServices::ClearReports();
    aaxrec::Collection collection;
    // failures maps an operation name to the result the collection returns from that call.
    collection.failures[c.operation] = kFailure;
    const AAX_Result result = GetEffectDescriptions(&collection);
    EXPECT_EQ(result, c.effectAdded ? AAX_SUCCESS : kFailure);
    EXPECT_EQ(collection.effects.empty(), !c.effectAdded);
    const auto reports = AAX_CHostServices::Reports();
    ASSERT_EQ(reports.size(), c.reports);
    // Every report carries the same text, which is the condition that failed.
    for (const auto& r : reports)
      EXPECT_EQ(r.text, "err == AAX_SUCCESS");
    // Manufacturer name and version are set in every case.
    EXPECT_EQ(collection.manufacturerNames, std::vector<std::string>{"Tavrin"});
    EXPECT_EQ(collection.packageVersions, std::vector<uint32_t>{0x00010001});
    // The creators are registered even after a failing component.
    EXPECT_EQ(collection.descriptors[0]->procPtrCalls, 2);
  }
}

TEST_F(AAXRegistrationTest, FailuresOfDifferentCallsAreOred)
{
  aaxrec::Collection collection;
  // Two failing calls give 0x1 | 0x100 = 0x101. The results are combined with bitwise OR rather
  // than the first failure being returned.
  collection.failures["AddName"] = 0x1;
  collection.failures["AddProcPtr"] = 0x100;
  EXPECT_EQ(GetEffectDescriptions(&collection), 0x101);
  EXPECT_TRUE(collection.effects.empty());
}

TEST_F(AAXRegistrationTest, SetupRecordStartsAtTheFrameworkDefaults)
{
  const AAX_SIPlugSetupInfo s;
  EXPECT_FALSE(s.mNeedsGlobalMIDI);
  EXPECT_EQ(s.mGlobalMIDINodeName, "GlobalMIDI");
  EXPECT_EQ(s.mGlobalMIDIEventMask, 0xffffu);
  EXPECT_FALSE(s.mNeedsInputMIDI);
  EXPECT_EQ(s.mInputMIDINodeName, "InputMIDI");
  EXPECT_EQ(s.mInputMIDIChannelMask, 0xffffu);
  EXPECT_EQ(s.mNumAdditionalInputMIDINodes, 0);
  EXPECT_FALSE(s.mNeedsOutputMIDI);
  EXPECT_EQ(s.mOutputMIDINodeName, "OutputMIDI");
  EXPECT_EQ(s.mOutputMIDIChannelMask, 0xffffu);
  EXPECT_FALSE(s.mNeedsTransport);
  EXPECT_EQ(s.mTransportMIDINodeName, "Transport");
  EXPECT_EQ(s.mNumMeters, 0);
  EXPECT_EQ(s.mNumAuxOutputStems, 0);
  // The hybrid formats start at the same value StemFormatForChannelCount gives for channel counts
  // that have no format.
  EXPECT_EQ(s.mHybridInputStemFormat, static_cast<int32_t>(0xff9c0000u));
  EXPECT_EQ(s.mHybridOutputStemFormat, static_cast<int32_t>(0xff9c0000u));
  EXPECT_EQ(s.mInputStemFormat, 0x00000001);
  EXPECT_EQ(s.mOutputStemFormat, 0x00000001);
  EXPECT_TRUE(s.mCanBypass);
  EXPECT_FALSE(s.mWantsSideChain);
  // All four IDs start at Code('n', 'o', 'n', 'e'), so an ID that FillIoSetup does not set shows
  // up as that code.
  for (uint32_t id : {s.mManufacturerID, s.mProductID, s.mPluginID, s.mAudioSuiteID})
    EXPECT_EQ(id, Code('n', 'o', 'n', 'e'));
  EXPECT_EQ(s.mLatency, 0);
}

TEST_F(AAXRegistrationTest, FillIoSetupSetsThePlugInsValuesAndKeepsTheRest)
{
  // These are the same two configurations the registration uses.
  const auto configs = iplug::ParseChannelIOConfigs("1-1 2-2");
  ASSERT_EQ(configs.size(), 2u);
  const int32_t formats[2] = {0x00000001, 0x00010002};
  for (size_t i = 0; i < 2; ++i)
  {
    SCOPED_TRACE(i);
    AAX_SIPlugSetupInfo s;
    // Configuration i gets native ID kTypeIDs[i] and AudioSuite ID kTypeIDs[i + 2]. For example,
    // configuration 0 gets IEF1 and IEA1.
    FillIoSetup(configs[i], tq::aax::kTypeIDs[i], tq::aax::kTypeIDs[i + 2], s);
    EXPECT_EQ(s.mInputStemFormat, formats[i]);
    EXPECT_EQ(s.mOutputStemFormat, formats[i]);
    EXPECT_EQ(s.mNumAuxOutputStems, 0);
    EXPECT_EQ(s.mManufacturerID, Code('Q', 'z', 'v', 'x'));
    EXPECT_EQ(s.mProductID, Code('s', 'K', 'y', 'A'));
    EXPECT_EQ(s.mPluginID, tq::aax::kTypeIDs[i]);
    EXPECT_EQ(s.mAudioSuiteID, tq::aax::kTypeIDs[i + 2]);
    EXPECT_TRUE(s.mCanBypass);
    EXPECT_FALSE(s.mNeedsInputMIDI);
    // Both MIDI node names are set even though neither the input nor the output node is requested.
    // Only the transport node is turned on.
    EXPECT_EQ(s.mInputMIDINodeName, "TavrinQuorvane Midi");
    // The input channel mask is narrowed to 0x0001, while the output mask keeps its default of
    // 0xffff.
    EXPECT_EQ(s.mInputMIDIChannelMask, 0x0001u);
    EXPECT_EQ(s.mNumAdditionalInputMIDINodes, 0);
    EXPECT_FALSE(s.mNeedsOutputMIDI);
    EXPECT_EQ(s.mOutputMIDINodeName, "TavrinQuorvane Midi");
    EXPECT_EQ(s.mOutputMIDIChannelMask, 0xffffu);
    EXPECT_TRUE(s.mNeedsTransport);
    EXPECT_EQ(s.mTransportMIDINodeName, "Transport");
    EXPECT_EQ(s.mLatency, 0);
    // Untouched.
    EXPECT_FALSE(s.mNeedsGlobalMIDI);
    EXPECT_EQ(s.mGlobalMIDINodeName, "GlobalMIDI");
    EXPECT_EQ(s.mNumMeters, 0);
    EXPECT_EQ(s.mHybridInputStemFormat, static_cast<int32_t>(0xff9c0000u));
    EXPECT_FALSE(s.mWantsSideChain);
  }
}

TEST_F(AAXRegistrationTest, StemFormatByChannelCount)
{
  // Counts with no AAX format (0, 11, 13 to 15, 17 and -1) map to 0xff9c0000. Every other count up
  // to 16 has its own format.
  const std::map<int, uint32_t> table = {
    {0, 0xff9c0000},  {1, 0x00000001},  {2, 0x00010002},  {3, 0x00020003},  {4, 0x000e0004},  {5, 0x00050005},
    {6, 0x00060006},  {7, 0x000b0007},  {8, 0x000c0008},  {9, 0x00120009},  {10, 0x000d000a}, {11, 0xff9c0000},
    {12, 0x001a000c}, {13, 0xff9c0000}, {14, 0xff9c0000}, {15, 0xff9c0000}, {16, 0x00130010}, {17, 0xff9c0000},
    {-1, 0xff9c0000},
  };
  for (const auto& [channels, format] : table)
  {
    SCOPED_TRACE(channels);
    EXPECT_EQ(static_cast<uint32_t>(iplug::StemFormatForChannelCount(channels)), format);
    // Each real format must decode back to the count it was chosen for, so a format returned for
    // the wrong count fails here too.
    if (format != 0xff9c0000u)
    {
      EXPECT_EQ(AAX_STEM_FORMAT_CHANNEL_COUNT(static_cast<int32_t>(format)), channels);
    }
  }
}

TEST_F(AAXRegistrationTest, ChannelIoParser)
{
  struct Case
  {
    const char* text;
    std::vector<std::pair<std::vector<int>, std::vector<int>>> configs;
  };
  // Spaces separate configurations, '-' separates inputs from outputs, and '.' separates buses.
  // Leading and trailing spaces are ignored. A malformed token is dropped while valid ones are
  // kept, so "1-1 x-2 2-" yields only 1-1. Empty text yields no configurations.
  const Case cases[] = {
    {"1-1 2-2", {{{1}, {1}}, {{2}, {2}}}},
    {"2.2-2", {{{2, 2}, {2}}}},
    {"  1-1   ", {{{1}, {1}}}},
    {"1-1 x-2 2-", {{{1}, {1}}}},
    {"", {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const auto parsed = iplug::ParseChannelIOConfigs(c.text);
    ASSERT_EQ(parsed.size(), c.configs.size());
    for (size_t i = 0; i < parsed.size(); ++i)
    {
      EXPECT_EQ(parsed[i].inputBuses, c.configs[i].first);
      EXPECT_EQ(parsed[i].outputBuses, c.configs[i].second);
    }
  }
  // "2.1-2" gives two input buses, of 2 and 1 channels.
  const auto two = iplug::ParseChannelIOConfigs("2.1-2");
  EXPECT_EQ(two[0].NBuses(iplug::kInput), 2);
  EXPECT_EQ(two[0].NChansOnBusSAFE(iplug::kInput, 1), 1);
  // NChansOnBusSAFE returns 0 for a bus index past the end (2) or below zero (-1) instead of
  // failing.
  EXPECT_EQ(two[0].NChansOnBusSAFE(iplug::kInput, 2), 0);
  EXPECT_EQ(two[0].NChansOnBusSAFE(iplug::kOutput, -1), 0);
}
