// What the wrapper keeps for the plug-in class and hands to the host, seen from
// inside the process (these are not reachable through the binary interface):
// the host name, the track name from the channel context, latency restarts and
// editor gestures passed to the component handler.
#include <gtest/gtest.h>

#include "core/TavrinQuorvane.h"
#include "platform/vst3/VST3Strings.h"
#include "vst3host/HostObjects.h"

using namespace vst3;

namespace
{
struct PlugDeleter
{
  // The instance is destroyed through release, so its reference count decides when it goes. The
  // cast picks which interface's release is called.
  void operator()(TavrinQuorvane* plug) const { static_cast<IComponent*>(plug)->release(); }
};
using PlugPtr = std::unique_ptr<TavrinQuorvane, PlugDeleter>;

// MakePlug is called with a default InstanceInfo, and PlugPtr owns the result.
PlugPtr MakeInstance() { return PlugPtr(MakePlug(iplug::InstanceInfo{})); }

TEST(Vst3Wrapper, HostNameComesFromTheHostApplication)
{
  auto plug = MakeInstance();
  tqhost::HostApplication app{"Ardour"};
  ASSERT_EQ(static_cast<IComponent*>(plug.get())->initialize(&app), kResultOk);
  EXPECT_STREQ(plug->GetHostName(), "Ardour");
  // The host enum is derived from the name the host application reports.
  EXPECT_EQ(plug->GetHost(), iplug::kHostArdour);
  // After initialize returns, the wrapper holds no reference to the host application.
  EXPECT_EQ(app.OutstandingRefs(), 0);
  // A null context is accepted as well.
  EXPECT_EQ(static_cast<IComponent*>(plug.get())->initialize(nullptr), kResultOk);
}

TEST(Vst3Wrapper, TrackNameFromTheChannelContext)
{
  auto plug = MakeInstance();
  IInfoListener* listener = nullptr;
  // queryInterface hands back a reference, which is released at the end of the test.
  ASSERT_EQ(static_cast<IComponent*>(plug.get())->queryInterface(IInfoListener::kIid.bytes, reinterpret_cast<void**>(&listener)),
            kResultOk);
  // Before any channel context arrives, the track name is empty.
  EXPECT_EQ(plug->GetTrackName(), "");

  struct Case
  {
    const char* name;
    std::u16string sent;
    int64 length; // -1: no length attribute
    std::string expected;
  };
  // The length attribute does not cut the name short. A 300-character name is kept whole when its
  // length is sent, and without a length it is cut to 127 characters. UTF-16 names come out as
  // UTF-8.
  const Case cases[] = {
    {"plain", u"Drums", -1, "Drums"},
    {"non-ASCII", u"Gesang \u00FC \U0001F3A4", 11, "Gesang \xC3\xBC \xF0\x9F\x8E\xA4"},
    {"markup stays text", u"<b>Bass</b> & \"Co\"", -1, "<b>Bass</b> & \"Co\""},
    {"length smaller than the name, as Ardour 7.3 sends it", u"Lead Vocal", 3, "Lead Vocal"},
    {"longer than 128 with its length", std::u16string(300, u'n'), 300, std::string(300, 'n')},
    {"longer than 128 without a length", std::u16string(300, u'm'), -1, std::string(127, 'm')},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    tqhost::AttributeList list;
    list.MarkHostOwned();
    list.setString(kChannelNameKey, c.sent.c_str());
    if (c.length >= 0)
      list.setInt(kChannelNameLengthKey, c.length);
    EXPECT_EQ(listener->setChannelContextInfos(&list), kResultOk);
    EXPECT_EQ(plug->GetTrackName(), c.expected);
  }

  // A context without a name keeps the last one.
  tqhost::AttributeList other;
  other.MarkHostOwned();
  other.setInt("channel index", 3);
  EXPECT_EQ(listener->setChannelContextInfos(&other), kResultOk);
  // The last case left 127 'm's, and the context without a name keeps them.
  EXPECT_EQ(plug->GetTrackName(), std::string(127, 'm'));
  // A null attribute list is refused rather than clearing the name.
  EXPECT_EQ(listener->setChannelContextInfos(nullptr), kInvalidArgument);
  listener->release();
}

TEST(Vst3Wrapper, LatencyChangeAsksForARestartOnlyWhenItChanges)
{
  auto plug = MakeInstance();
  tqhost::ComponentHandler handler;
  ASSERT_EQ(static_cast<IEditController*>(plug.get())->setComponentHandler(&handler), kResultOk);
  // The latency already starts at 0, so no restart is requested.
  plug->SetLatency(0);
  EXPECT_TRUE(handler.Restarts().empty()) << "unchanged from the initial 0";
  plug->SetLatency(480);
  // Repeating 480 adds no second restart, so only real changes are reported.
  plug->SetLatency(480);
  ASSERT_EQ(handler.Restarts().size(), 1u);
  EXPECT_EQ(handler.Restarts()[0], kLatencyChanged);
  EXPECT_EQ(static_cast<IAudioProcessor*>(plug.get())->getLatencySamples(), 480u);
  plug->SetLatency(0);
  // Going back to 0 is a change, so it requests a second restart.
  EXPECT_EQ(handler.Restarts().size(), 2u);

  // terminate lets go of the handler.
  EXPECT_EQ(handler.OutstandingRefs(), 1);
  static_cast<IComponent*>(plug.get())->terminate();
  EXPECT_EQ(handler.OutstandingRefs(), 0);
  plug->SetLatency(64); // no handler: nothing to call, no crash
}

TEST(Vst3Wrapper, EditorChangesReachTheComponentHandler)
{
  auto plug = MakeInstance();
  tqhost::ComponentHandler handler;
  ASSERT_EQ(static_cast<IEditController*>(plug.get())->setComponentHandler(&handler), kResultOk);
  plug->BeginInformHostOfParamChange(kParamLoudnessTrim);
  plug->SendParameterValueFromUI(kParamLoudnessTrim, 0.75);
  plug->EndInformHostOfParamChange(kParamLoudnessTrim);
  const auto edits = handler.Edits();
  ASSERT_EQ(edits.size(), 3u);
  // The handler records begin ('b'), perform ('p') and end ('e') in call order.
  EXPECT_EQ(edits[0].kind, 'b');
  EXPECT_EQ(edits[1].kind, 'p');
  EXPECT_EQ(edits[1].id, static_cast<ParamID>(kParamLoudnessTrim));
  EXPECT_DOUBLE_EQ(edits[1].value, 0.75);
  EXPECT_EQ(edits[2].kind, 'e');
  // The controller's own normalised value follows the edit made from the UI.
  EXPECT_DOUBLE_EQ(static_cast<IEditController*>(plug.get())->getParamNormalized(kParamLoudnessTrim), 0.75);
  static_cast<IEditController*>(plug.get())->setComponentHandler(nullptr);
  EXPECT_EQ(handler.OutstandingRefs(), 0);
}
TEST(Vst3Wrapper, ArrangementAndBusActivationSetTheConnectedChannels)
{
  auto plug = MakeInstance();
  IAudioProcessor* proc = plug.get();
  IComponent* component = plug.get();
  // Before any arrangement is set, both sides count two connected channels.
  EXPECT_EQ(plug->NChannelsConnected(iplug::kInput), 2);
  EXPECT_EQ(plug->NChannelsConnected(iplug::kOutput), 2);
  SpeakerArrangement mono = speaker::kMono;
  ASSERT_EQ(proc->setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
  EXPECT_EQ(plug->NChannelsConnected(iplug::kInput), 1);
  EXPECT_EQ(plug->NChannelsConnected(iplug::kOutput), 1);
  ASSERT_EQ(component->activateBus(kAudio, kInput, 0, 0), kResultOk);
  // Deactivating the input bus zeroes its count, while the output keeps its one channel.
  EXPECT_EQ(plug->NChannelsConnected(iplug::kInput), 0);
  EXPECT_EQ(plug->NChannelsConnected(iplug::kOutput), 1);
  SpeakerArrangement stereo = speaker::kStereo;
  ASSERT_EQ(proc->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
  // An arrangement change does not reconnect a deactivated bus; activating it does, and the count
  // then reads 2.
  EXPECT_EQ(plug->NChannelsConnected(iplug::kInput), 0) << "the input bus is still off";
  ASSERT_EQ(component->activateBus(kAudio, kInput, 0, 1), kResultOk);
  EXPECT_EQ(plug->NChannelsConnected(iplug::kInput), 2);
}
} // namespace
