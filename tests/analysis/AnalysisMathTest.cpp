#include <gtest/gtest.h>

#include "analysis/AnalysisMath.h"

TEST(AnalysisMath, ConvergenceMeasure)
{
  struct Case
  {
    double error, convergence;
  } cases[] = {{0.0, 1.0}, {2.5, 0.5}, {-2.5, 0.5}, {5.0, 0.0}, {-7.0, 0.0}, {0.1, 0.98}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.error);
    EXPECT_NEAR(tq::ConvergenceOf(c.error), c.convergence, 1e-12);
  }
}

TEST(AnalysisMath, ReleaseEstimate)
{
  std::array<std::vector<double>, 2> recording;
  // Nothing reaches the power threshold: every block gives 1 ms.
  recording[0].assign(48000, 0.03);
  recording[1].assign(48000, -0.03);
  EXPECT_EQ(tq::EstimateReleaseTimeMs(recording, 2, 48000), 1.0);

  // Constant power from the first frame: avg follows env, so every block is near 999.
  recording[0].assign(48000, 0.5);
  recording[1].assign(48000, -0.5);
  EXPECT_NEAR(tq::EstimateReleaseTimeMs(recording, 2, 48000), 999.0, 0.05);

  // Quiet blocks first: rMin is 1, so the estimate is (rMax + 1) / 2.
  recording[0].assign(48000, 0.0);
  for (size_t i = 4096; i < 48000; ++i)
    recording[0][i] = 0.5;
  EXPECT_NEAR(tq::EstimateReleaseTimeMs(recording, 1, 48000), 500.0, 1e-9);

  // A last block of one frame still counts: avg 0.0025 against env 0.25 gives 9.99.
  EXPECT_NEAR(tq::EstimateReleaseTimeMs(recording, 1, 4097), (9.99 + 1.0) / 2.0, 1e-9);
}
