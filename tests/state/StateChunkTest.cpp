/*
 * Checks how TavrinQuorvane saves and restores its state chunk: a 4-byte little-endian length
 * followed by JSON text holding parameters by name and the analysis fields, with a 32-byte layout
 * of four raw doubles also accepted. The cases cover the exact bytes written, independence from a
 * comma-decimal locale, which chunks are refused, and how values are stepped and clamped. They
 * also cover how custom_state maps to the analysis state and processing flag, and restoring while
 * the audio thread runs. Each case starts from a fresh plug made by the StateTest fixture, whose
 * notification count shows how often the target parameter was notified.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "state/StateTestSupport.h"
#include "state/settings/CommaLocale.h"

using namespace iplug;

namespace
{
// The text a new instance writes, which the later tests compare byte for byte: keys in sorted
// order, no blanks, and the four parameters listed by name in index order.
const std::string kNewInstanceText =
  R"({"calc_limiter_gain":1.0,"calc_release_time":500.0,"calc_thrust_gain":1.0,"custom_state":1,)"
  R"("is_processing":false,"limiter_gain":1.0,"params":[{"name":"Target Loudness","value":-14.0},)"
  R"({"name":"Loudness Trim","value":0.0},{"name":"Ceiling","value":-0.1},{"name":"Bypass","value":0.0}],)"
  R"("thrust_gain":1.0,"version":"1.0.1"})";

// The comparisons are exact, so a restored value must come back bit for bit, not merely close.
void ExpectParams(TavrinQuorvane& plug, const Params& expected)
{
  EXPECT_EQ(Value(plug, kParamTargetLoudness), expected.target);
  EXPECT_EQ(Value(plug, kParamLoudnessTrim), expected.trim);
  EXPECT_EQ(Value(plug, kParamCeiling), expected.ceiling);
  EXPECT_EQ(Value(plug, kParamBypass), expected.bypass);
}

// The members follow the parameters once notified.
void ExpectMembersFollow(TavrinQuorvane& plug)
{
  TavrinQuorvaneTestAccess access(plug);
  EXPECT_EQ(access.TargetLoudness().load(), Value(plug, kParamTargetLoudness));
  EXPECT_EQ(access.LoudnessTrim().load(), Value(plug, kParamLoudnessTrim));
  EXPECT_EQ(access.Ceiling().load(), Value(plug, kParamCeiling));
  // Bypass is compared as a flag that is on from a parameter value of 0.5 up.
  EXPECT_EQ(plug.GetBypassed(), Value(plug, kParamBypass) >= 0.5);
}

// Appends each double's 8 bytes as they lie in memory, so four values make the 32 bytes the binary
// cases use.
std::string DoublesBytes(std::initializer_list<double> values)
{
  std::string bytes;
  for (double v : values)
    bytes.append(reinterpret_cast<const char*>(&v), 8);
  return bytes;
}

// kOther differs from the defaults in every parameter, so a restore that touches any parameter
// shows in ExpectParams.
const Params kOther{-20.0, 1.5, -2.0, 1.0};
const Params kDefaults{-14.0, 0.0, -0.1, 0.0};
} // namespace

TEST_F(StateTest, NewInstanceWritesTheExactTextAfterWhatTheChunkHeld)
{
  auto plug = NewPlug();
  IByteChunk chunk;
  chunk.PutBytes("abc", 3); // the writer appends at the end
  ASSERT_TRUE(plug->SerializeState(chunk));
  ASSERT_EQ(chunk.Size(), 3 + 4 + static_cast<int>(kNewInstanceText.size()));
  EXPECT_EQ(BytesOf(chunk).substr(0, 3), "abc");
  const uint8_t* length = chunk.GetData() + 3;
  // The length word is read low byte first; the top byte is widened to uint32_t before the 24-bit
  // shift so the shift cannot overflow int.
  const uint32_t n = length[0] | (length[1] << 8) | (length[2] << 16) | (uint32_t{length[3]} << 24);
  EXPECT_EQ(n, kNewInstanceText.size());
  EXPECT_EQ(BytesOf(chunk, 7), kNewInstanceText);
}

// Writing and reading both run under the comma locale. Leaving the block restores the previous
// locale before the bytes are compared.
TEST_F(StateTest, CommaDecimalLocaleChangesNoByte)
{
  auto plug = NewPlug();
  IByteChunk written;
  double restored = 0.0;
  {
    ScopedCommaLocale comma;
    if (!comma.Active())
      GTEST_SKIP() << "no comma-decimal locale can be had";
    plug->SerializeState(written);
    plug->UnserializeState(ChunkOf(R"({"params":[{"name":"Ceiling","value":-2.25}]})"), 0);
    restored = Value(*plug, kParamCeiling);
  }
  // Offset 4 skips the length word.
  EXPECT_EQ(BytesOf(written, 4), kNewInstanceText);
  EXPECT_EQ(restored, -2.25);
}

TEST_F(StateTest, NewInstanceRoundTripComesBackIdle)
{
  auto source = NewPlug();
  IByteChunk chunk;
  source->SerializeState(chunk);

  auto target = NewPlug();
  TavrinQuorvaneTestAccess access(*target);
  // The target is moved away from every value the saved text holds, so the restore must reset each
  // one.
  SetQuietly(*target, kOther);
  access.ThrustGain() = 0.5;
  access.CalcReleaseTime() = 80.0;
  access.IsProcessing() = true;
  ClearNotifications();
  EXPECT_EQ(target->UnserializeState(chunk, 0), chunk.Size());
  ExpectParams(*target, kDefaults);
  ExpectMembersFollow(*target);
  // An accepted restore notifies the target parameter exactly once.
  EXPECT_EQ(TargetNotifications(), 1);
  EXPECT_EQ(access.ThrustGain().load(), 1.0);
  EXPECT_EQ(access.CalcReleaseTime().load(), 500.0);
  // Saved while recording: back as idle, processing as saved (off).
  EXPECT_EQ(target->GetAnalysisState(), kAnalysisIdle);
  EXPECT_FALSE(target->IsProcessing());
}

TEST_F(StateTest, EveryFieldRoundTripsToTheSameBytes)
{
  auto source = NewPlug();
  TavrinQuorvaneTestAccess a(*source);
  SetQuietly(*source, {-23.4, -1.7, -0.3, 1.0});
  a.AnalysisState() = kAnalysisIdle;
  a.IsProcessing() = true;
  // Seventeen significant digits: the text must carry a double exactly for the second save to
  // match the first.
  a.ThrustGain() = 1.2345678901234567;
  a.LimiterGain() = 0.1;
  a.CalcThrustGain() = 1.5e-3;
  a.CalcLimiterGain() = 999.0;
  a.CalcReleaseTime() = 123.456;
  IByteChunk first;
  source->SerializeState(first);

  auto target = NewPlug();
  ASSERT_EQ(target->UnserializeState(first, 0), first.Size());
  IByteChunk second;
  target->SerializeState(second);
  EXPECT_EQ(BytesOf(second), BytesOf(first));
  TavrinQuorvaneTestAccess b(*target);
  EXPECT_EQ(b.ThrustGain().load(), 1.2345678901234567);
  EXPECT_EQ(b.CalcLimiterGain().load(), 999.0);
  EXPECT_TRUE(target->IsProcessing());
  ExpectMembersFollow(*target);
}

// For every chunk, CheckState and UnserializeState must return the same end. Because the accepted
// cases still count only one notification after both calls, CheckState itself notifies nobody.
TEST_F(StateTest, ChunkShapes)
{
  // extraBytes zero bytes follow the doubles, to make chunks one or a few bytes off 32.
  const auto doubles = [](std::initializer_list<double> values, int extraBytes = 0) {
    IByteChunk c;
    const std::string bytes = DoublesBytes(values) + std::string(static_cast<size_t>(extraBytes), '\0');
    c.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
    return c;
  };
  // A JSON chunk followed by a 32-bit word of 1. The restore ends before that word, so the bypass
  // keeps its prior value.
  const IByteChunk withBypassWord = [] {
    IByteChunk c = ChunkOf(R"({"params":[{"name":"Ceiling","value":-2.0}]})");
    const int32_t bypass = 1;
    c.Put(&bypass);
    return c;
  }();

  struct Case
  {
    const char* what;
    IByteChunk chunk;
    int startPos;
    int expectedEnd; // -1: refused, nothing changes
    Params expected;
  };
  const std::string array = "[1,2,3,4]";
  const std::string badJson = R"({"params":[{"name")";
  std::vector<Case> cases;
  // An empty chunk has no room for a length word.
  cases.push_back({"empty chunk", IByteChunk{}, 0, -1, kOther});
  {
    IByteChunk three;
    three.PutBytes("\x05\x00\x00", 3);
    cases.push_back({"3 bytes", three, 0, -1, kOther});
  }
  cases.push_back({"negative start", ChunkOf("{}"), -1, -1, kOther});
  cases.push_back({"start too close to the end", ChunkOf("{}"), 3, -1, kOther});
  // A zero length with no text is refused here, while a zero length word followed by 28 bytes is
  // read as the binary layout later on.
  cases.push_back({"length 0", ChunkWithLength(0, ""), 0, -1, kOther});
  cases.push_back({"negative length", ChunkWithLength(-8, ""), 0, -1, kOther});
  cases.push_back({"binary layout", doubles({-20.0, 2.5, -1.0, 1.0}), 0, 32, Params{-20.0, 2.5, -1.0, 1.0}});
  // 36 bytes are accepted and the end is 32, so the 4 extra bytes are left unread; 33 and 35 bytes
  // are refused.
  cases.push_back({"binary layout and a bypass word", doubles({-20.0, 2.5, -1.0, 1.0}, 4), 0, 32, Params{-20.0, 2.5, -1.0, 1.0}});
  // -20.3's low half, read as the length word, is negative.
  cases.push_back({"binary layout, negative length word", doubles({-20.3, -5.5, -0.5, 0.0}), 0, 32, Params{-20.3, -5.5, -0.5, 0.0}});
  // Out of range here means -6.5 for the trim and 0.5 for the ceiling, whose maximum is 0.
  cases.push_back({"binary layout, a value out of range", doubles({-20.3, -6.5, 0.5, 0.4}), 0, -1, kOther});
  cases.push_back({"binary layout, a NaN", doubles({-20.0, std::numeric_limits<double>::quiet_NaN(), -1.0, 1.0}), 0, -1, kOther});
  cases.push_back({"binary layout, a byte too many", doubles({-20.0, 2.5, -1.0, 1.0}, 1), 0, -1, kOther});
  cases.push_back({"binary layout, a byte too few", doubles({-20.0, 2.5, -1.0, 1.0}, 3), 0, -1, kOther});
  cases.push_back({"length past the end", ChunkWithLength(1000, "0123456789ab"), 0, -1, kOther});
  // INT32_MAX plus the 4-byte header cannot be represented in a 32-bit int, and the chunk must
  // still be refused.
  cases.push_back({"length at the 32-bit limit", ChunkWithLength(INT32_MAX, "{}"), 0, -1, kOther});
  cases.push_back({"malformed text", ChunkOf(badJson), 0, -1, kOther});
  cases.push_back({"array document", ChunkOf(array), 0, -1, kOther});
  cases.push_back({"number document", ChunkOf("42"), 0, -1, kOther});
  cases.push_back({"string document", ChunkOf(R"("Ceiling")"), 0, -1, kOther});
  cases.push_back({"null document", ChunkOf("null"), 0, -1, kOther});
  // 4 + 10 bytes: the text ends at the zero byte, yet the whole declared length is consumed, and
  // the "{}" before it changes nothing.
  cases.push_back({"text cut at a zero byte", ChunkOf(std::string("{}\0garbage", 10)), 0, 14, kOther});
  cases.push_back({"bypass word after the chunk", withBypassWord, 0, withBypassWord.Size() - 4,
                   Params{kOther.target, kOther.trim, -2.0, kOther.bypass}});
  {
    IByteChunk offset;
    offset.PutBytes("xyz", 3);
    // The chunk starts at byte 3, after "xyz", and the end returned is the whole chunk's size.
    offset.PutChunk(ChunkOf(R"({"params":[{"name":"Loudness Trim","value":-4.0}]})"));
    cases.push_back({"chunk at an offset", offset, 3, offset.Size(), Params{kOther.target, -4.0, kOther.ceiling, kOther.bypass}});
  }

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    auto plug = NewPlug();
    SetQuietly(*plug, kOther);
    plug->SetPluginBypassed(false); // the bypass flag follows only through the notification
    IByteChunk before;
    // Taken before the calls so a refused chunk can be shown to leave every saved byte unchanged.
    plug->SerializeState(before);
    ClearNotifications();
    EXPECT_EQ(plug->CheckState(c.chunk, c.startPos), c.expectedEnd);
    EXPECT_EQ(plug->UnserializeState(c.chunk, c.startPos), c.expectedEnd);
    ExpectParams(*plug, c.expected);
    if (c.expectedEnd < 0)
    {
      IByteChunk after;
      plug->SerializeState(after);
      EXPECT_TRUE(after.IsEqual(before)) << "a refused chunk changed the state";
      EXPECT_EQ(TargetNotifications(), 0) << "a refused chunk notifies nobody";
      EXPECT_FALSE(plug->GetBypassed());
    }
    else
    {
      EXPECT_EQ(TargetNotifications(), 1) << "every parameter is notified once";
      ExpectMembersFollow(*plug);
    }
  }
}

// Bypass rounds at 0.5 and clamps to 0..1, Ceiling clamps to -6..0 with -0.35 kept unsnapped, and
// Target clamps to -30..-5. Names must match exactly, so a different case, a trailing blank or an
// embedded NUL leaves the value alone while the chunk is still accepted. For a repeated name the
// last element wins.
TEST_F(StateTest, ValuesAreSteppedClampedAndMatchedByExactName)
{
  struct Case
  {
    const char* element;
    int param;
    double expected;
    // Only a mistyped or missing value refuses the chunk, and then even earlier valid elements are
    // not applied.
    bool accepted = true;
  };
  const Case cases[] = {
    {R"({"name":"Bypass","value":0.4})", kParamBypass, 0.0},
    {R"({"name":"Bypass","value":0.5})", kParamBypass, 1.0},
    {R"({"name":"Bypass","value":1.5})", kParamBypass, 1.0},
    {R"({"name":"Bypass","value":-0.5})", kParamBypass, 0.0},
    {R"({"name":"Bypass","value":true})", kParamBypass, kOther.bypass, false}, // not a number
    {R"({"name":"Ceiling","value":3.0})", kParamCeiling, 0.0},
    {R"({"name":"Ceiling","value":-100})", kParamCeiling, -6.0},
    {R"({"name":"Ceiling","value":-0.35})", kParamCeiling, -0.35},
    {R"({"name":"Target Loudness","value":-14})", kParamTargetLoudness, -14.0},
    {R"({"name":"Target Loudness","value":18446744073709551615})", kParamTargetLoudness, -5.0},
    {R"({"name":"Target Loudness","value":-1e308})", kParamTargetLoudness, -30.0},
    {R"({"name":"ceiling","value":-3.0})", kParamCeiling, kOther.ceiling},
    {R"({"name":"Ceiling ","value":-3.0})", kParamCeiling, kOther.ceiling},
    {R"({"name":"Ceiling\u0000","value":-3.0})", kParamCeiling, kOther.ceiling},
    {R"({"name":"Unknown","value":"text"})", kParamCeiling, kOther.ceiling},
    {R"({"name":"Ceiling","value":-1.0},{"name":"Ceiling","value":-2.5})", kParamCeiling, -2.5},
    {R"({"name":"Ceiling","value":-1.0},{"name":"Ceiling"})", kParamCeiling, kOther.ceiling, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.element);
    auto plug = NewPlug();
    SetQuietly(*plug, kOther);
    const IByteChunk chunk = ChunkOf(std::string(R"({"params":[)") + c.element + "]}");
    EXPECT_EQ(plug->UnserializeState(chunk, 0), c.accepted ? chunk.Size() : -1);
    EXPECT_EQ(Value(*plug, c.param), c.expected);
  }
}

// Each text has one bad element or a params value of the wrong type, and the analysis fields that
// follow are not applied either: the thrust gain stays 1.0 and the state stays recording.
TEST_F(StateTest, AShapeErrorRefusesTheWholeChunk)
{
  const char* analysis = R"("custom_state":5,"thrust_gain":0.5)";
  const char* cases[] = {
    R"({"params":[{"name":"Ceiling","value":-2.5},{"value":1.0},{"name":"Loudness Trim","value":3.0}],)",
    R"({"params":[{"name":"Ceiling","value":-2.5},{"name":"Loudness Trim"}],)",
    R"({"params":[{"name":"Ceiling","value":-2.5},{"name":"Loudness Trim","value":"3"}],)",
    R"({"params":[{"name":"Ceiling","value":-2.5},7],)",
    R"({"params":[{"name":3,"value":1}],)",
    R"({"params":{"x":1},)",
    R"({"params":"none",)",
  };
  for (const char* text : cases)
  {
    SCOPED_TRACE(text);
    auto plug = NewPlug();
    TavrinQuorvaneTestAccess access(*plug);
    SetQuietly(*plug, kOther);
    ClearNotifications();
    const IByteChunk chunk = ChunkOf(std::string(text) + analysis + "}");
    EXPECT_EQ(plug->UnserializeState(chunk, 0), -1);
    ExpectParams(*plug, kOther); // never re-read as raw doubles either
    EXPECT_EQ(access.ThrustGain().load(), 1.0);
    EXPECT_EQ(plug->GetAnalysisState(), kAnalysisRecording);
    EXPECT_EQ(TargetNotifications(), 0);
  }
}

// Absent, null, empty-object and empty-array params are all accepted and restore nothing, unlike
// the {"x":1} object refused above.
TEST_F(StateTest, ParamsAbsentNullOrEmptyObjectRestoresNoParameter)
{
  for (const char* text : {R"({"custom_state":0})", R"({"params":null,"custom_state":0})", R"({"params":{},"custom_state":0})",
                           R"({"params":[],"custom_state":0})"})
  {
    SCOPED_TRACE(text);
    auto plug = NewPlug();
    SetQuietly(*plug, kOther);
    plug->UnserializeState(ChunkOf(text), 0);
    ExpectParams(*plug, kOther);
    EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle); // the analysis fields were still read
  }
}

// custom_state 4 or 5, truncated from 4.7 or 5.99, gives apply with processing forced on whatever
// is_processing says. Every other value gives idle with is_processing as written, or off when
// absent: 3.99 truncates to 3, and 4294967300 stays idle even though its low 32 bits are 4.
TEST_F(StateTest, CustomStateCases)
{
  struct Case
  {
    const char* fields;
    EAnalysisState state;
    bool processing;
  };
  const Case cases[] = {
    {R"("custom_state":0)", kAnalysisIdle, false},
    {R"("custom_state":1,"is_processing":true)", kAnalysisIdle, true},
    {R"("custom_state":1)", kAnalysisIdle, false},
    {R"("custom_state":2,"is_processing":false)", kAnalysisIdle, false},
    {R"("custom_state":3,"is_processing":true)", kAnalysisIdle, true},
    {R"("custom_state":4,"is_processing":false)", kAnalysisApply, true},
    {R"("custom_state":5)", kAnalysisApply, true},
    {R"("custom_state":4.7)", kAnalysisApply, true},
    {R"("custom_state":5.99)", kAnalysisApply, true},
    {R"("custom_state":3.99,"is_processing":true)", kAnalysisIdle, true},
    {R"("custom_state":true,"is_processing":true)", kAnalysisIdle, true},
    {R"("custom_state":false)", kAnalysisIdle, false},
    {R"("custom_state":6,"is_processing":true)", kAnalysisIdle, true},
    {R"("custom_state":-1)", kAnalysisIdle, false},
    {R"("custom_state":4294967300)", kAnalysisIdle, false}, // beyond 32 bits: not a finished analysis
    {R"("custom_state":-4294967292)", kAnalysisIdle, false},
    {R"("custom_state":1e300)", kAnalysisIdle, false},
    {R"("custom_state":18446744073709551615)", kAnalysisIdle, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.fields);
    auto plug = NewPlug();
    TavrinQuorvaneTestAccess access(*plug);
    const IByteChunk chunk = ChunkOf(std::string("{") + c.fields + R"(,"calc_thrust_gain":0.5,"thrust_gain":0.75})");
    EXPECT_EQ(plug->UnserializeState(chunk, 0), chunk.Size());
    EXPECT_EQ(plug->GetAnalysisState(), c.state);
    EXPECT_EQ(plug->IsProcessing(), c.processing);
    // The gains are read in every case, whatever state results.
    EXPECT_EQ(access.CalcThrustGain().load(), 0.5);
    EXPECT_EQ(access.ThrustGain().load(), 0.75);
  }
}

// Without custom_state the other analysis fields are ignored but the chunk is accepted. A
// custom_state that is a string or null, or any mistyped analysis field such as the number 1 for
// is_processing, refuses all of them. A release time of 0 means nothing and keeps 500.
TEST_F(StateTest, AnalysisFieldsNeedTheStateKeyAndATypeErrorRefusesThemAll)
{
  struct Case
  {
    const char* text;
    bool accepted;
    double thrust, limiter, calcThrust, calcLimiter, release;
    EAnalysisState state;
    bool processing;
  };
  // The instance starts recording, processing on, with gains 1.0 and 500 ms.
  const Case cases[] = {
    {R"({"thrust_gain":0.5,"limiter_gain":0.5,"is_processing":false})", true, 1.0, 1.0, 1.0, 1.0, 500.0, kAnalysisRecording, true},
    {R"({"custom_state":"4","thrust_gain":0.5})", false, 1.0, 1.0, 1.0, 1.0, 500.0, kAnalysisRecording, true},
    {R"({"custom_state":null,"thrust_gain":0.5})", false, 1.0, 1.0, 1.0, 1.0, 500.0, kAnalysisRecording, true},
    {R"({"custom_state":5,"thrust_gain":0.5,"limiter_gain":"x","calc_thrust_gain":0.25})", false, 1.0, 1.0, 1.0, 1.0, 500.0,
     kAnalysisRecording, true},
    {R"({"custom_state":0,"thrust_gain":0.5,"limiter_gain":0.4,"calc_thrust_gain":0.3,"calc_limiter_gain":0.2,"calc_release_time":90,"is_processing":1})",
     false, 1.0, 1.0, 1.0, 1.0, 500.0, kAnalysisRecording, true},
    {R"({"custom_state":0,"thrust_gain":0.5,"limiter_gain":0.4,"calc_thrust_gain":0.3,"calc_limiter_gain":0.2,"calc_release_time":90})",
     true, 0.5, 0.4, 0.3, 0.2, 90.0, kAnalysisIdle, false},
    {R"({"custom_state":0,"calc_release_time":0})", true, 1.0, 1.0, 1.0, 1.0, 500.0, kAnalysisIdle, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    auto plug = NewPlug();
    TavrinQuorvaneTestAccess access(*plug);
    access.IsProcessing() = true;
    const IByteChunk chunk = ChunkOf(c.text);
    EXPECT_EQ(plug->UnserializeState(chunk, 0), c.accepted ? chunk.Size() : -1);
    EXPECT_EQ(access.ThrustGain().load(), c.thrust);
    EXPECT_EQ(access.LimiterGain().load(), c.limiter);
    EXPECT_EQ(access.CalcThrustGain().load(), c.calcThrust);
    EXPECT_EQ(access.CalcLimiterGain().load(), c.calcLimiter);
    EXPECT_EQ(access.CalcReleaseTime().load(), c.release);
    EXPECT_EQ(plug->GetAnalysisState(), c.state);
    EXPECT_EQ(plug->IsProcessing(), c.processing);
  }
}

TEST_F(StateTest, GainsAndReleaseComeBackWithinWhatTheAnalysisFinds)
{
  // The solvers search 60 dB either side of unity; the release estimate lies
  // between 1 and 999 ms. A value beyond is brought to the nearest end; one
  // that means nothing takes the member's initial value.
  const double low = std::pow(10.0, -60.0 / 20.0), high = std::pow(10.0, 60.0 / 20.0);
  struct Case
  {
    const char* value;
    double gain, release;
  };
  // A gain at or below zero goes to the low end, 0.001, while a release time at or below zero
  // keeps the initial 500. A tiny positive release, such as 5e-324, is raised to 1.
  const Case cases[] = {
    {"1e308", high, 999.0},
    {"-2.0", low, 500.0},
    {"0", low, 500.0},
    {"5e-324", low, 1.0},
    {"1e-3", low, 1.0},
    {"0.25", 0.25, 1.0},
    {"700", 700.0, 700.0},
    {"1e4", high, 999.0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.value);
    auto plug = NewPlug();
    TavrinQuorvaneTestAccess access(*plug);
    const std::string v = c.value;
    const IByteChunk chunk = ChunkOf(R"({"custom_state":0,"thrust_gain":)" + v + R"(,"limiter_gain":)" + v +
                                     R"(,"calc_thrust_gain":)" + v + R"(,"calc_limiter_gain":)" + v +
                                     R"(,"calc_release_time":)" + v + "}");
    ASSERT_EQ(plug->UnserializeState(chunk, 0), chunk.Size());
    for (double gain : {access.ThrustGain().load(), access.LimiterGain().load(), access.CalcThrustGain().load(),
                        access.CalcLimiterGain().load()})
      EXPECT_NEAR(gain, c.gain, 1e-12 * c.gain);
    EXPECT_EQ(access.CalcReleaseTime().load(), c.release);
  }
}

TEST_F(StateTest, NothingNonFiniteIsWritten)
{
  auto plug = NewPlug();
  TavrinQuorvaneTestAccess access(*plug);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  access.ThrustGain() = nan;
  access.LimiterGain() = inf;
  access.CalcThrustGain() = -inf;
  access.CalcLimiterGain() = nan;
  access.CalcReleaseTime() = inf;
  // A NaN set straight on the Ceiling parameter is written as its default, -0.1.
  plug->GetParam(kParamCeiling)->Set(nan);
  IByteChunk chunk;
  plug->SerializeState(chunk);
  // The written values are the members' initial ones and the parameter's default.
  EXPECT_EQ(BytesOf(chunk, 4), kNewInstanceText);
}

TEST_F(StateTest, FinishedRestoreRearmsThroughThePendingReset)
{
  auto plug = MakePreparedPlug(48000.0, 64, 2);
  TavrinQuorvaneTestAccess access(*plug);
  Block block(2, 64);
  // One block is processed first so the checks start with no reset pending.
  plug->ProcessBlock(block.In(), block.Out(), 64);
  ASSERT_FALSE(access.ResetPending());

  // Saved while recording: no re-arm.
  plug->UnserializeState(ChunkOf(R"({"custom_state":1,"is_processing":true})"), 0);
  EXPECT_FALSE(access.ResetPending());

  // Saved in confirm: apply, processing on, and the audio thread re-arms at its next block.
  plug->UnserializeState(ChunkOf(R"({"custom_state":4,"calc_thrust_gain":0.5,"calc_limiter_gain":0.25})"), 0);
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisApply);
  EXPECT_TRUE(plug->IsProcessing());
  EXPECT_TRUE(access.ResetPending());
  // The audio thread's next block consumes the pending reset.
  plug->ProcessBlock(block.In(), block.Out(), 64);
  EXPECT_FALSE(access.ResetPending());

  // The next idle tick applies the restored gains without a confirmation.
  EXPECT_TRUE(plug->ApplyComputedGains());
  EXPECT_EQ(access.ThrustGain().load(), 0.5);
  EXPECT_EQ(access.LimiterGain().load(), 0.25);
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);

  // A document without the state key re-arms only when apply with processing is already set.
  plug->UnserializeState(ChunkOf("{}"), 0);
  EXPECT_FALSE(access.ResetPending());
  access.AnalysisState() = kAnalysisApply;
  plug->UnserializeState(ChunkOf("{}"), 0);
  EXPECT_TRUE(access.ResetPending());

  // The binary path re-arms too.
  plug->ProcessBlock(block.In(), block.Out(), 64);
  // -20.0's low four bytes are zero, so a zero length word followed by the other 28 bytes rebuilds
  // the four doubles -20.0, 0, 0, 0.
  plug->UnserializeState(ChunkWithLength(0, DoublesBytes({-20.0, 0.0, 0.0, 0.0}).substr(4)), 0);
  EXPECT_TRUE(access.ResetPending());
}

// An audio thread processes a sine block in a loop while the main thread alternates restores and
// saves 200 times.
TEST_F(StateTest, RestoresWhileTheAudioThreadProcesses)
{
  auto plug = MakePreparedPlug(44100.0, 128, 2);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    Block block(2, 128);
    for (int i = 0; i < 128; ++i)
      block.in[0][static_cast<size_t>(i)] = block.in[1][static_cast<size_t>(i)] = 0.5 * std::sin(0.05 * i);
    while (!stop.load())
      plug->ProcessBlock(block.In(), block.Out(), 128);
  });
  const IByteChunk finished = ChunkOf(
    R"({"custom_state":5,"calc_thrust_gain":1.5,"calc_limiter_gain":0.8,"calc_release_time":120.0,"params":[{"name":"Ceiling","value":-1.0}]})");
  const IByteChunk idle = ChunkOf(R"({"custom_state":0,"is_processing":true,"thrust_gain":1.1})");
  for (int i = 0; i < 200; ++i)
  {
    // Odd i picks the finished chunk, so the last pass, i = 199, restores Ceiling -1.0.
    plug->UnserializeState(i % 2 ? finished : idle, 0);
    IByteChunk saved;
    plug->SerializeState(saved);
  }
  // The audio thread is stopped and joined before the final value is read.
  stop = true;
  audio.join();
  EXPECT_EQ(Value(*plug, kParamCeiling), -1.0);
}
