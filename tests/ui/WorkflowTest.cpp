// The whole workflow as the page drives it: record, continue, analysis on its
// thread, confirm, apply; then the output meets the target as libebur128 measures it.
#include <chrono>
#include <thread>

#include "common/Programme.h"
#include "support/Reference.h"
#include "ui/UiTestSupport.h"

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Plays `seconds` of the programme through the plug-in, looping it, with an idle
// tick every other block (about the 20 ms of the real timer); returns the output.
Programme Play(TavrinQuorvane& plug, const Programme& input, double seconds, size_t& position)
{
  Block block(2, kBlock);
  Programme out;
  const size_t blocks = static_cast<size_t>(seconds * kRate / kBlock);
  for (size_t b = 0; b < blocks; ++b)
  {
    for (int i = 0; i < kBlock; ++i, position = (position + 1) % input.left.size())
    {
      block.in[0][i] = input.left[position];
      block.in[1][i] = input.right[position];
    }
    plug.ProcessBlock(block.In(), block.Out(), kBlock);
    out.left.insert(out.left.end(), block.out[0].begin(), block.out[0].end());
    out.right.insert(out.right.end(), block.out[1].begin(), block.out[1].end());
    if (b % 2 == 1)
      plug.OnIdle();
  }
  return out;
}

bool Contains(const std::vector<std::string>& sent, const std::string& prefix)
{
  return std::any_of(sent.begin(), sent.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}
} // namespace

TEST_F(EditorTest, RecordAnalyseConfirmApplyReachesTheTarget)
{
  MakePlugin(kRate, kBlock, 2);
  OpenEditor();
  const Programme input = MakeProgramme(kRate, 12.0, -18.0, true, 7);
  const double inputLufs = ReferenceIntegratedLufs({&input.left, &input.right}, kRate);
  const double targetLufs = plug->GetParam(kParamTargetLoudness)->Value();
  ASSERT_GT(targetLufs - inputLufs, 3.0) << "the programme should need real gain";

  // Recording: ten seconds, with the progress shown.
  size_t position = 0;
  Play(*plug, input, 10.5, position);
  ASSERT_EQ(plug->GetAnalysisState(), kAnalysisTargetSelection);
  std::vector<std::string> sent = Sent();
  EXPECT_TRUE(Contains(sent, R"(SAMFD -901 {"msg":"Recording...","pct":)"));
  EXPECT_TRUE(Contains(sent, R"(SAMFD -901 {"msg":"target_selection"})"));
  EXPECT_FALSE(plug->IsProcessing());

  // Continue: the next tick starts the analysis thread; the page is told its progress.
  Command(kMsgTagAnalysis, "1");
  ASSERT_EQ(plug->GetAnalysisState(), kAnalysisRunning);
  while (plug->GetAnalysisState() == kAnalysisRunning)
  {
    plug->OnIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(plug->GetAnalysisState(), kAnalysisConfirm);
  plug->OnIdle();
  sent = Sent();
  EXPECT_TRUE(Contains(sent, R"(SAMFD -901 {"limiter_conv":)"));
  EXPECT_EQ(sent.back(), R"(SAMFD -901 {"msg":"confirm"})");

  // Apply: the gains are copied, the meters start afresh, the next tick turns processing on.
  Command(kMsgTagAnalysis, "1");
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisApply);
  EXPECT_EQ(access->FeedAndReadMeters().integrated, -70.0);
  EXPECT_EQ(access->ThrustGain().load(), access->CalcThrustGain().load());
  EXPECT_EQ(access->LimiterGain().load(), access->CalcLimiterGain().load());
  plug->OnIdle();
  EXPECT_EQ(Sent().back(), R"(SAMFD -900 {"msg":"done"})");
  EXPECT_TRUE(plug->IsProcessing());
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);

  // The processed programme, measured independently, meets the target.
  position = 0;
  const Programme output = Play(*plug, input, 12.0, position);
  const double outputLufs = ReferenceIntegratedLufs({&output.left, &output.right}, kRate);
  EXPECT_NEAR(outputLufs, targetLufs, 0.5) << "input " << inputLufs << " LUFS";
  access->AnalysisThread().join();
}
