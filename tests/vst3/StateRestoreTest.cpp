// The state stream through setState and getState: the bypass in it agrees with
// the parameters whether or not a block ran, a host's preset load never calls
// the host back from inside, and a hostile stream is either refused without a trace or restores values that
// keep the audio finite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Vst3TestSupport.h"

using namespace tqtest;

namespace
{
// Reads the last four bytes as an int32 in the machine's byte order. A stream shorter than four
// bytes gives -1, which matches none of the words the tests expect (0, 1 or 3).
int32 BypassWordOf(const std::vector<uint8>& state)
{
  int32 word = -1;
  if (state.size() >= 4)
    std::memcpy(&word, state.data() + state.size() - 4, 4);
  return word;
}

// A chunk as the state layout frames it: the length word, the text, a bypass word.
std::vector<uint8> Framed(int32 length, const std::string& text, int32 bypassWord = 0)
{
  // The length word is written exactly as given and need not match text.size(). This lets cases
  // claim a negative, zero, huge or too-long length. The bypass word defaults to 0.
  std::vector<uint8> bytes(4 + text.size() + 4);
  std::memcpy(bytes.data(), &length, 4);
  std::memcpy(bytes.data() + 4, text.data(), text.size());
  std::memcpy(bytes.data() + 4 + text.size(), &bypassWord, 4);
  return bytes;
}

// Each double goes in as its 8 in-memory bytes. Four values plus the 4-byte word make 36 bytes,
// the same size as the "36 zero bytes" case.
std::vector<uint8> Doubles(std::initializer_list<double> values, bool withBypassWord)
{
  std::vector<uint8> bytes;
  for (double v : values)
  {
    const auto* p = reinterpret_cast<const uint8*>(&v);
    bytes.insert(bytes.end(), p, p + 8);
  }
  if (withBypassWord)
    bytes.insert(bytes.end(), 4, 0);
  return bytes;
}

// The same linear congruential step as the noise below, keeping the top 8 bits of each state. A
// given seed always yields the same bytes, so a failing case can be replayed.
std::vector<uint8> RandomBytes(size_t n, uint32_t seed)
{
  std::vector<uint8> bytes(n);
  for (auto& b : bytes)
  {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8>(seed >> 24);
  }
  return bytes;
}

// The saved text with some of its fields replaced.
std::vector<uint8> Edited(const std::vector<uint8>& saved, const std::function<void(nlohmann::json&)>& edit)
{
  // Expects a well-formed saved stream: the length word decides how many bytes after it are parsed
  // as JSON. The result is re-framed with bypass word 0, so the original bypass word is dropped.
  int32 length = 0;
  std::memcpy(&length, saved.data(), 4);
  nlohmann::json doc = nlohmann::json::parse(std::string(reinterpret_cast<const char*>(saved.data()) + 4, static_cast<size_t>(length)));
  edit(doc);
  const std::string text = doc.dump();
  return Framed(static_cast<int32>(text.size()), text);
}
} // namespace

// The bypass is set only on the controller and no block runs before saving. The word must
// therefore come from the parameter values alone. Host bypass gives 3, both bits set.
TEST(Vst3State, BypassSetBeforeAnyBlockIsSavedAndRestoredAsBypassed)
{
  struct Case
  {
    const char* what;
    ParamID bypassId; // set on the controller, as a host does before it processes
    bool bypassed;
    int32 word; // bit 0: bypassed; bit 1: by the host
  };
  // "neither" sets the target to 1.0 instead of a bypass, so a value still changes but the word
  // must stay 0.
  const Case cases[] = {
    {"plug-in Bypass on", kPluginBypassId, true, 1},
    {"host bypass on", kHostBypassId, true, 3},
    {"neither", kTargetId, false, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<uint8> saved;
    {
      Session s;
      ASSERT_TRUE(s.Start(2, 48000.0, 512, false));
      ASSERT_EQ(s.Ctrl()->setParamNormalized(c.bypassId, 1.0), kResultOk);
      ASSERT_EQ(s.Ctrl()->setParamNormalized(kTrimId, TrimNormalized(3.0)), kResultOk);
      saved = s.plug->SaveState();
      EXPECT_EQ(BypassWordOf(saved), c.word) << "the bypass word follows the values, not the last block";
    }
    Session restored;
    ASSERT_TRUE(restored.Start(2, 48000.0, 512, false));
    ASSERT_EQ(restored.plug->LoadState(saved), kResultOk);
    const std::vector<uint8> restoredBytes = restored.plug->SaveState();
    EXPECT_EQ(BypassWordOf(restoredBytes), c.word);
    // A restored plug-in Bypass must not also switch the host bypass on.
    if (c.bypassId == kPluginBypassId)
    {
      EXPECT_EQ(restored.Ctrl()->getParamNormalized(kPluginBypassId), 1.0);
      EXPECT_EQ(restored.Ctrl()->getParamNormalized(kHostBypassId), 0.0);
    }
    if (c.bypassId == kHostBypassId)
    {
      EXPECT_EQ(restored.Ctrl()->getParamNormalized(kHostBypassId), 1.0);
    }
    AudioBlock block(2, 2, 512, false);
    // Bypassed, the sine passes at unity; otherwise the +3 dB trim applies, a gain of about 1.413.
    // The last block is 100 frames, shorter than the others.
    const double gain = c.bypassed ? 1.0 : DbToGain(3.0);
    EXPECT_TRUE(RunSine(restored.Proc(), block, 2, 48000.0, {512, 512, 100}, [gain](size_t) { return gain; }));
    // Blocks running change nothing in what is saved.
    EXPECT_EQ(restored.plug->SaveState(), restoredBytes);
  }
}

// A host's preset load as Ardour 7.3 makes it: setState and setComponentState
// under a plain lock its restartComponent takes again off the process thread.
// The plug-in calls nothing of the host's from inside (a call there would hang
// Ardour for good), the values the host reads back are the preset's, and the
// sound follows, with the transport stopped or while blocks run.
TEST(Vst3State, AHostPresetLoadNeverCallsTheHostBackAndReadsBackThePresetsValues)
{
  struct Case
  {
    const char* what;
    ParamID id;
    ParamValue presetValue, otherValue;
    double gain; // of the sound once the preset is in
  };
  const Case cases[] = {
    {"Loudness Trim +3 dB", kTrimId, TrimNormalized(3.0), TrimNormalized(-2.0), DbToGain(3.0)},
    {"plug-in Bypass on", kPluginBypassId, 1.0, 0.0, 1.0},
    {"host bypass on", kHostBypassId, 1.0, 0.0, 1.0},
  };
  // Every parameter the host reads back after the load, captured at save time to compare against.
  const ParamID allIds[] = {kTargetId, kTrimId, kCeilingId, kPluginBypassId, kHostBypassId};
  for (const bool playing : {false, true})
  {
    for (const Case& c : cases)
    {
      SCOPED_TRACE(std::string(c.what) + (playing ? ", playing" : ", stopped"));
      Session s;
      ASSERT_TRUE(s.Start(2, 48000.0, 512, false));
      s.handler.SetArdour73Locking(true);
      ASSERT_EQ(s.Ctrl()->setParamNormalized(c.id, c.presetValue), kResultOk);
      const std::vector<uint8> preset = s.plug->SaveState();
      std::vector<ParamValue> presetValues;
      for (ParamID id : allIds)
        presetValues.push_back(s.Ctrl()->getParamNormalized(id));
      // Moving the case's parameter away from the preset value means the load has to change it for
      // the read-back to pass.
      ASSERT_EQ(s.Ctrl()->setParamNormalized(c.id, c.otherValue), kResultOk);

      // Ardour's process callback: a cycle the preset load holds the lock
      // through passes the audio through without the plug-in.
      std::atomic<bool> stop{false};
      std::atomic<int> cycles{0};
      std::thread audio;
      if (playing)
      {
        // Registers itself as the process thread, then writes a sine on the left and -0.5 times it
        // on the right. It calls process only through TryUnderProcessLock. cycles counts every
        // loop, whether or not process ran.
        audio = std::thread([&] {
          s.handler.SetProcessThread(std::this_thread::get_id());
          AudioBlock block(2, 2, 512, false);
          long t = 0;
          while (!stop.load())
          {
            for (int i = 0; i < 512; ++i, ++t)
            {
              block.SetInput(0, i, Sine(t, 48000.0));
              block.SetInput(1, i, -0.5 * Sine(t, 48000.0));
            }
            s.handler.TryUnderProcessLock([&] { s.Proc()->process(&block.Data(512)); });
            ++cycles;
          }
        });
      }
      // Spins for up to 60 s until n cycles are counted. When not playing it returns true at once,
      // so the stopped cases skip the waits.
      const auto waitForCycles = [&](int n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (playing && cycles.load() < n && std::chrono::steady_clock::now() < deadline)
          std::this_thread::yield();
        return !playing || cycles.load() >= n;
      };
      // Makes sure the audio thread is running before the load starts, so the load overlaps live
      // cycles.
      EXPECT_TRUE(waitForCycles(3));

      EXPECT_EQ(s.plug->LoadPreset(preset, s.handler), kResultOk);
      EXPECT_EQ(s.handler.WouldBeDeadlocks(), 0) << "Ardour 7.3 would hang here for good";
      EXPECT_EQ(s.handler.CallsInStateCall(), 0) << "the plug-in called the host from inside its setState";
      // What Ardour does next: every value read back.
      EXPECT_NEAR(s.Ctrl()->getParamNormalized(c.id), c.presetValue, 1e-12);
      // All five values must equal those read when the preset was saved, not just the case's own
      // parameter.
      for (size_t i = 0; i < std::size(allIds); ++i)
        EXPECT_NEAR(s.Ctrl()->getParamNormalized(allIds[i]), presetValues[i], 1e-12) << "parameter " << allIds[i];

      // The target is fixed when the call is made: three more cycles after the load, so blocks ran
      // with the preset in before the thread stops.
      EXPECT_TRUE(waitForCycles(cycles.load() + 3));
      stop = true;
      if (audio.joinable())
        audio.join();
      // Only after the join does the main thread process, so process is never called from two
      // threads at once.
      AudioBlock block(2, 2, 512, false);
      EXPECT_TRUE(RunSine(s.Proc(), block, 2, 48000.0, {512, 512, 100}, [&c](size_t) { return c.gain; }));
    }
  }
}

TEST(Vst3State, HostileStreamsAreRefusedWhollyOrGiveFiniteAudio)
{
  Session origin;
  ASSERT_TRUE(origin.Start(2, 44100.0, 512, false));
  // The reference stream comes from a fresh session's defaults. Every case below is derived from
  // it or built from scratch.
  const std::vector<uint8> good = origin.plug->SaveState();

  enum Expect
  {
    kRefused,
    kAccepted,
  };
  struct Case
  {
    std::string what;
    std::vector<uint8> bytes;
    Expect expect;
  };
  std::vector<Case> cases;
  // Strips the 4-byte length word in front and the 4-byte bypass word at the end, leaving only the
  // JSON text.
  const std::string goodText(reinterpret_cast<const char*>(good.data()) + 4, good.size() - 8);
  const std::string half = goodText.substr(0, goodText.size() / 2);
  // The length claims the whole text but only half follows, so a reader that trusts the length
  // would run past the JSON into the bypass word.
  cases.push_back({"JSON cut in half, length of the whole", Framed(static_cast<int32>(goodText.size()), half), kRefused});
  cases.push_back({"JSON cut in half, length of the half", Framed(static_cast<int32>(half.size()), half), kRefused});
  cases.push_back({"stream cut in half", std::vector<uint8>(good.begin(), good.begin() + good.size() / 2), kRefused});
  cases.push_back({"64 zero bytes", std::vector<uint8>(64, 0), kRefused});
  cases.push_back({"36 zero bytes", std::vector<uint8>(36, 0), kRefused}); // the binary layout's size, values out of range
  for (uint32_t seed : {1u, 2u, 3u})
  {
    // 5 bytes is one past a length word; 36 matches the binary layout's size; 300 is longer than
    // either.
    for (size_t n : {5u, 36u, 300u})
      cases.push_back({"random bytes " + std::to_string(n) + " seed " + std::to_string(seed), RandomBytes(n, seed), kRefused});
  }
  cases.push_back({"length -5", Framed(-5, goodText), kRefused});
  cases.push_back({"length 0", Framed(0, goodText), kRefused});
  cases.push_back({"huge length", Framed(0x7FFFFFFF, goodText), kRefused});
  // Valid JSON, but an array where an object is needed.
  cases.push_back({"text not an object", Framed(4, "[1,2]"), kRefused});
  cases.push_back({"parameter value of the wrong type", Edited(good, [](auto& d) { d["params"][1]["value"] = "6"; }), kRefused});
  cases.push_back({"parameter element of the wrong shape", Edited(good, [](auto& d) { d["params"][2] = 7; }), kRefused});
  cases.push_back({"gain of the wrong type", Edited(good, [](auto& d) { d["limiter_gain"] = "1e308"; }), kRefused});
  // Well-typed values at the extremes of a double must load. These cases then rest on the
  // finite-audio check alone.
  cases.push_back({"absurd gains while processing", Edited(good, [](auto& d) {
                     d["custom_state"] = 0;
                     d["is_processing"] = true;
                     d["thrust_gain"] = 1e308;
                     d["limiter_gain"] = 1e308;
                   }),
                   kAccepted});
  cases.push_back({"tiny and negative gains while processing", Edited(good, [](auto& d) {
                     d["custom_state"] = 5;
                     d["calc_thrust_gain"] = -1e308;
                     // 5e-324 is the smallest positive subnormal double.
                     d["calc_limiter_gain"] = 5e-324;
                     d["calc_release_time"] = 1e-300;
                   }),
                   kAccepted});
  {
    // Beyond a double's range: the JSON reader takes it for a syntax error.
    std::string text = goodText;
    const std::string key = "\"limiter_gain\":1.0";
    ASSERT_NE(text.find(key), std::string::npos);
    // 1e400 overflows a double, so the text is no longer readable JSON. The ASSERT_NE above guards
    // that the key appears in this exact form.
    text.replace(text.find(key), key.size(), "\"limiter_gain\":1e400");
    // 16 and 21 are the lengths of the searched texts, so each is swapped for a replacement of the
    // same length.
    text.replace(text.find("\"custom_state\":1"), 16, "\"custom_state\":0");
    text.replace(text.find("\"is_processing\":false"), 21, "\"is_processing\":true");
    cases.push_back({"gain beyond a double's range", Framed(static_cast<int32>(text.size()), text), kRefused});
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Four finite doubles and a zero bypass word, 36 bytes, accepted as the binary layout.
  cases.push_back({"binary layout", Doubles({-20.0, 2.5, -1.0, 0.0}, true), kAccepted});
  cases.push_back({"binary layout with a NaN", Doubles({-20.0, nan, -1.0, 0.0}, true), kRefused});
  cases.push_back({"binary layout with an infinity", Doubles({-20.0, 2.5, inf, 0.0}, true), kRefused});
  cases.push_back({"binary layout out of range", Doubles({-20.0, 12.0, -1.0, 0.0}, true), kRefused});
  {
    // 37 bytes must be refused rather than read as the layout with one byte left over.
    std::vector<uint8> longer = Doubles({-20.0, 2.5, -1.0, 0.0}, true);
    longer.push_back(0);
    cases.push_back({"binary layout one byte too long", longer, kRefused});
  }
  // The JSON stream whole, but without its trailing bypass word.
  cases.push_back({"bypass word missing", std::vector<uint8>(good.begin(), good.end() - 4), kRefused});

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Session s;
    ASSERT_TRUE(s.Start(2, 44100.0, 512, false));
    // One block with parameter changes moves the session off its defaults first. A refused load
    // that quietly reset to defaults would then differ from `before` and fail.
    ParameterChanges changes;
    changes.Add(kTargetId, 0.25);
    changes.Add(kTrimId, TrimNormalized(-2.5));
    changes.Add(kCeilingId, 0.5);
    AudioBlock block(2, 2, 512, false);
    ASSERT_EQ(s.Proc()->process(&block.Data(512, &changes)), kResultOk);
    const std::vector<uint8> before = s.plug->SaveState();
    std::vector<ParamValue> valuesBefore;
    for (ParamID id : {kTargetId, kTrimId, kCeilingId, kPluginBypassId, kHostBypassId})
      valuesBefore.push_back(s.Ctrl()->getParamNormalized(id));

    // On refusal the saved bytes and all five parameters must be unchanged. Accepted streams only
    // need kResultOk.
    const tresult r = s.plug->LoadState(c.bytes);
    if (c.expect == kRefused)
    {
      EXPECT_NE(r, kResultOk);
      EXPECT_EQ(s.plug->SaveState(), before) << "a refused stream changed the state";
      size_t i = 0;
      for (ParamID id : {kTargetId, kTrimId, kCeilingId, kPluginBypassId, kHostBypassId})
        EXPECT_EQ(s.Ctrl()->getParamNormalized(id), valuesBefore[i++]) << "parameter " << id;
    }
    else
    {
      EXPECT_EQ(r, kResultOk);
    }

    // Whatever was restored, full-scale noise comes out finite.
    uint32_t seed = 99;
    for (int b = 0; b < 20; ++b)
    {
      for (int ch = 0; ch < 2; ++ch)
      {
        for (int i = 0; i < 512; ++i)
        {
          seed = seed * 1664525u + 1013904223u;
          block.SetInput(ch, i, static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
        }
      }
      ASSERT_EQ(s.Proc()->process(&block.Data(512)), kResultOk);
      for (int ch = 0; ch < 2; ++ch)
      {
        for (int i = 0; i < 512; ++i)
          ASSERT_TRUE(std::isfinite(block.Output(ch, i))) << "block " << b << ", channel " << ch << ", frame " << i;
      }
    }
  }
}
