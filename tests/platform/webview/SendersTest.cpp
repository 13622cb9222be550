// The script texts the delegate sends to the page.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/webview/CommaLocale.h"
#include "platform/webview/DelegateTestSupport.h"

using namespace iplug;

namespace
{
// Opens the page, posts JSREADY so the page counts as ready, then calls TakeScripts, so the
// scripts a test checks begin with its own sends.
struct Attached
{
  Attached()
  {
    delegate.OpenWebView(view);
    view.PostMessageFromPage(R"({"msg":"JSREADY"})");
    view.TakeScripts();
  }
  HeadlessWebView view; // outlives the delegate, which detaches from it when it ends
  RecordingDelegate delegate;
};
} // namespace

// The count in each SAMFD and SCMFD script is the length of the encoded text plus one, not the
// source size: "abc" encodes to 4 characters and is written as 5, and a null pointer with size 0
// gives an empty text and 1. The MIDI status 0x90 is written in decimal as 144.
TEST(Senders, WriteTheScriptsOfThePageBridge)
{
  Attached a;
  a.delegate.SendControlValueFromDelegate(1001, -23.5);
  a.delegate.SendArbitraryMsgFromDelegate(200, 3, "abc");
  a.delegate.SendArbitraryMsgFromDelegate(200, 0, nullptr);
  a.delegate.SendArbitraryMsgFromDelegate(-2, 1, "a");
  a.delegate.SendControlMsgFromDelegate(5, 6, 2, "ab");
  a.delegate.SendMidiMsgFromDelegate(IMidiMsg{0, 0x90, 60, 127});
  a.delegate.SendParameterValueFromDelegate(2, 0.25, true);
  a.delegate.SendJSONFromDelegate(nlohmann::json{{"b", 1}, {"a", 0.5}});
  const std::vector<std::string> expected = {
    "SCVFD(1001, -23.500000)",
    "SAMFD(200, 5, \"YWJj\")",
    "SAMFD(200, 1, \"\")",
    "SAMFD(-2, 5, \"YQ==\")",
    "SCMFD(5, 6, 5, \"YWI=\")",
    "SMMFD(144, 60, 127)",
    "SPVFD(2, 0.250000)",
    // {"a":0.5,"b":1}: sorted keys, no blanks.
    "SAMFD(-1, 21, \"eyJhIjowLjUsImIiOjF9\")",
  };
  EXPECT_EQ(a.view.Scripts(), expected);
}

TEST(Senders, NormaliseAPlainValueThroughItsParameter)
{
  struct Case
  {
    const char* name;
    int paramIdx;
    double value;
    const char* script;
  };
  // Target: -30..-5 step 0.1, (v + 30) / 25. Bypass: 0..1 step 1.
  const Case cases[] = {
    {"in range", 0, -14.0, "SPVFD(0, 0.640000)"},
    {"a continuous parameter is not snapped", 0, -14.04, "SPVFD(0, 0.638400)"},
    {"below the range", 0, -40.0, "SPVFD(0, 0.000000)"},
    {"above the range", 0, 3.0, "SPVFD(0, 1.000000)"},
    {"bool rounds", 3, 0.7, "SPVFD(3, 1.000000)"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Attached a;
    // false marks the value as plain, so it is mapped through the parameter; with true it is sent
    // as already normalised.
    a.delegate.SendParameterValueFromDelegate(c.paramIdx, c.value, false);
    ASSERT_EQ(a.view.Scripts().size(), 1u);
    EXPECT_EQ(a.view.Scripts()[0], c.script);
  }
}

// NaN, infinity, and the indices 4 and -1 produce no script at all when the value is given as
// normalised.
TEST(Senders, NeverWriteANonFiniteNumberOrAnUnknownParameter)
{
  Attached a;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  a.delegate.SendControlValueFromDelegate(1001, nan);
  a.delegate.SendControlValueFromDelegate(1001, -inf);
  a.delegate.SendParameterValueFromDelegate(1, nan, true);
  a.delegate.SendParameterValueFromDelegate(1, inf, true);
  a.delegate.SendParameterValueFromDelegate(4, 0.5, true);
  a.delegate.SendParameterValueFromDelegate(-1, 0.5, true);
  EXPECT_TRUE(a.view.Scripts().empty());
  // A plain NaN is constrained to the parameter's default first, as the host's values are.
  a.delegate.SendParameterValueFromDelegate(1, nan, false);
  ASSERT_EQ(a.view.Scripts().size(), 1u);
  EXPECT_EQ(a.view.Scripts()[0], "SPVFD(1, 0.500000)");
}

// Every number written under a comma-decimal locale must still use a decimal point. That holds for
// scripts and for the JSON description of parameter 2, whose range -6..0, default -0.1 and step
// 0.1 match the Ceiling limits.
TEST(Senders, WriteNumbersWithADecimalPointWhateverTheLocale)
{
  CommaLocale locale;
  if (!locale.Active())
    GTEST_SKIP() << "no comma-decimal locale could be built (localedef and the de_DE source are needed)";
  Attached a;
  a.delegate.SendControlValueFromDelegate(1001, -23.5);
  a.delegate.SendParameterValueFromDelegate(0, -14.0, false);
  a.delegate.SendJSONFromDelegate(nlohmann::json{{"pct", 12.5}});
  std::string description;
  // Parameter 2's description is read under the same locale and checked below.
  a.delegate.GetJSON(description, 2);
  EXPECT_EQ(a.view.Scripts()[0], "SCVFD(1001, -23.500000)");
  EXPECT_EQ(a.view.Scripts()[1], "SPVFD(0, 0.640000)");
  EXPECT_EQ(a.view.Scripts()[2], "SAMFD(-1, 17, \"eyJwY3QiOjEyLjV9\")"); // {"pct":12.5}
  EXPECT_NE(description.find("\"min\":-6.000000, \"max\":0.000000, \"default\":-0.100000, \"step\":0.100000"),
            std::string::npos)
    << description;
}

// The values include negative zero, numbers near the sixth-decimal rounding edge, and -1e300. %f
// prints that last one with over 300 digits, hence the 400-character buffer.
TEST(Senders, FormatAsTheCLocalesPercentF)
{
  const double values[] = {0.0, -0.0, 1.0, -23.5, 0.1, 1e-7, 5e-7, 123456789.123456789, -1e300, 0.0000005};
  for (const double v : values)
  {
    SCOPED_TRACE(v);
    char reference[400];
    std::snprintf(reference, sizeof(reference), "%f", v); // the tests run in the "C" locale
    EXPECT_EQ(FixedNumberText(v), reference);
  }
}

TEST(Senders, CutAScriptAtTheLengthLimit)
{
  Attached a;
  // With a limit of 32 the script is cut to 31 characters, one less than the limit.
  a.delegate.mMaxJSStringLength = 32;
  // 30 bytes encode to 40 characters, so the count written is 41 and the script is far longer than
  // the limit before the cut.
  a.delegate.SendArbitraryMsgFromDelegate(1, 30, std::string(30, 'x').data());
  ASSERT_EQ(a.view.Scripts().size(), 1u);
  EXPECT_EQ(a.view.Scripts()[0].size(), 31u);
  EXPECT_EQ(a.view.Scripts()[0], std::string("SAMFD(1, 41, \"eHh4eHh4eHh4eHh4e"));

  // The real limit: a record of 786,000 bytes still fits whole, 787,000 do not.
  Attached b;
  // 786,000 bytes encode to 1,048,000 characters and fit whole. 787,000 encode to 1,049,336
  // characters and are cut to 1,048,575.
  b.delegate.SendArbitraryMsgFromDelegate(1, 786000, std::string(786000, 'y').data());
  b.delegate.SendArbitraryMsgFromDelegate(1, 787000, std::string(787000, 'y').data());
  ASSERT_EQ(b.view.Scripts().size(), 2u);
  EXPECT_EQ(b.view.Scripts()[0].back(), ')');
  EXPECT_EQ(b.view.Scripts()[1].size(), 1048575u);
}
