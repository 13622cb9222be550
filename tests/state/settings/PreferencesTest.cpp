/*
 * Exercises the preferences reader and writer directly, with no plug-in instance. It uses a table
 * of JSON texts with the records they must give, a table of records with the exact compact text
 * they must produce, and file round trips in a temporary folder. The reading table pins down a
 * lenient reader: anything but a single JSON object gives the defaults, strings yield their
 * leading number, numbers truncate toward zero, and out-of-range values keep the default. A final
 * test repeats both directions under a comma-decimal locale.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/plugin/TempFolder.h"
#include "state/settings/CommaLocale.h"
#include "state/settings/Preferences.h"
#include "support/FileBytes.h"

// Failure messages show the three fields.
void PrintTo(const Preferences& p, std::ostream* os)
{
  *os << "{dark " << p.dark << ", tilt " << p.tilt << ", dbRange " << p.dbRange << "}";
}

TEST(Preferences, ReadingRules)
{
  struct Case
  {
    std::string text;
    Preferences expected;
  };
  // Keys mostly appear in the order dark, tilt, dbRange, which matters for the last group. A value
  // of an unsupported type stops the reading there: later keys keep their defaults, an earlier
  // tilt survives, and dark goes back to 0 in each case.
  const Case cases[] = {
    // Whole documents.
    {R"({"dark":1,"tilt":2.5,"dbRange":-60})", {1, 2.5, -60}},
    {R"({"dbRange":-90,"tilt":-1.0,"dark":2})", {2, -1.0, -90}},
    {R"({})", {0, 0.0, -120}},
    {R"({"other":[1,2],"dark":2})", {2, 0.0, -120}},
    // Not one JSON object: the defaults.
    {"", {0, 0.0, -120}},
    {"   ", {0, 0.0, -120}},
    {R"([1,2,3])", {0, 0.0, -120}},
    {"42", {0, 0.0, -120}},
    {"null", {0, 0.0, -120}},
    {R"({"dark":2} // comment)", {0, 0.0, -120}},
    {R"(/* c */ {"dark":2})", {0, 0.0, -120}},
    {R"({"dark":2} x)", {0, 0.0, -120}},
    {R"({"dark":2}{"dark":1})", {0, 0.0, -120}},
    {R"({"dark":2)", {0, 0.0, -120}},
    {R"({"dark":1e999})", {0, 0.0, -120}}, // a number the parser cannot hold
    // Strings: the leading number, trailing text ignored.
    {R"({"dark":"2"})", {2, 0.0, -120}},
    {R"({"dark":"  +2 px","tilt":"1.5dB","dbRange":"-60 dB"})", {2, 1.5, -60}},
    {R"({"dark":"x","tilt":"3","dbRange":"-30"})", {0, 3.0, -30}},
    {R"({"dark":"","tilt":"","dbRange":""})", {0, 0.0, -120}},
    {R"({"dark":"+-2"})", {0, 0.0, -120}},
    {R"({"dark":"99999999999","dbRange":"-2147483648"})", {0, 0.0, -2147483647 - 1}},
    {R"({"dark":"2147483648"})", {0, 0.0, -120}},
    {R"({"tilt":"1e999","dbRange":"-5"})", {0, 0.0, -5}},
    {R"({"tilt":"inf"})", {0, 0.0, -120}},
    {R"({"tilt":"nan"})", {0, 0.0, -120}},
    {R"({"tilt":"0x10"})", {0, 16.0, -120}},
    {R"({"tilt":" .5"})", {0, 0.5, -120}},
    {R"({"tilt":"1,5"})", {0, 1.0, -120}},
    // Numbers and booleans.
    {R"({"dark":2.9})", {2, 0.0, -120}},
    {R"({"dark":-2.9})", {-2, 0.0, -120}},
    {R"({"dark":true,"tilt":true,"dbRange":false})", {1, 1.0, 0}},
    {R"({"dark":3000000000,"dbRange":-60})", {0, 0.0, -60}},
    {R"({"dark":-3000000000.5,"dbRange":-60})", {0, 0.0, -60}},
    {R"({"dark":18446744073709551615})", {0, 0.0, -120}},
    {R"({"dbRange":2147483647})", {0, 0.0, 2147483647}},
    // Other types stop the reading and reset the theme.
    {R"({"dark":2,"tilt":null,"dbRange":-60})", {0, 0.0, -120}},
    {R"({"dark":2,"tilt":1.5,"dbRange":[1]})", {0, 1.5, -120}},
    {R"({"dark":{"a":1},"tilt":1.5,"dbRange":-60})", {0, 0.0, -120}},
    {R"({"dark":2,"tilt":1.5,"dbRange":{}})", {0, 1.5, -120}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    // Worked examples from the table: 2.9 gives 2 and -2.9 gives -2. "99999999999" overflows int,
    // so dark stays 0, while "-2147483648" is exactly the int minimum and is kept. "2147483648" is
    // one past the maximum, so it is refused. "1,5" stops at the comma and gives 1.0, and "0x10"
    // is read as hex 16.
    EXPECT_EQ(ParsePreferences(c.text), c.expected);
  }
}

TEST(Preferences, WrittenCompactWithSortedKeys)
{
  struct Case
  {
    Preferences prefs;
    const char* text;
  };
  // Infinite and NaN tilts are written as 0.0 because JSON has no such numbers. Tilt always
  // carries a decimal point, while dark and dbRange are plain integers.
  const Case cases[] = {
    {{}, R"({"dark":0,"dbRange":-120,"tilt":0.0})"},
    {{2, 1.5, -60}, R"({"dark":2,"dbRange":-60,"tilt":1.5})"},
    {{1, -3.0, 0}, R"({"dark":1,"dbRange":0,"tilt":-3.0})"},
    {{0, 0.1, -120}, R"({"dark":0,"dbRange":-120,"tilt":0.1})"},
    {{0, std::numeric_limits<double>::infinity(), -120}, R"({"dark":0,"dbRange":-120,"tilt":0.0})"},
    {{0, std::nan(""), -120}, R"({"dark":0,"dbRange":-120,"tilt":0.0})"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PreferencesText(c.prefs), c.text);
    // Only finite tilts are read back: the 0.0 written for inf or NaN would not equal the input.
    if (std::isfinite(c.prefs.tilt))
    {
      EXPECT_EQ(ParsePreferences(PreferencesText(c.prefs)), c.prefs);
    }
  }
}

TEST(Preferences, FileRoundTripDropsOtherKeys)
{
  TempFolder temp;
  {
    std::ofstream out(temp / kPreferencesFileName);
    out << R"({"dark":1,"extra":"kept?","tilt":2.0})";
  }
  Preferences prefs = ReadPreferencesFile(temp.Path());
  EXPECT_EQ(prefs, (Preferences{1, 2.0, -120}));
  prefs.dark = 2;
  ASSERT_TRUE(WritePreferencesFile(temp.Path(), prefs));
  // The text is rebuilt from the record, so "extra" is dropped and dbRange, absent from the input,
  // is written with its default.
  EXPECT_EQ(ReadWholeFile(temp / kPreferencesFileName), R"({"dark":2,"dbRange":-120,"tilt":2.0})");
  EXPECT_EQ(ReadPreferencesFile(temp.Path()), prefs);
}

TEST(Preferences, MissingFileOrFolderGivesDefaultsAndSavingCreatesNoFolder)
{
  TempFolder temp;
  EXPECT_EQ(ReadPreferencesFile(temp.Path()), Preferences{});
  // An empty folder path also gives the defaults rather than an error.
  EXPECT_EQ(ReadPreferencesFile(""), Preferences{});
  EXPECT_FALSE(WritePreferencesFile(temp / "missing", Preferences{2, 0.0, -120}));
  EXPECT_FALSE(WritePreferencesFile("", Preferences{}));
  // The error_code overload keeps exists from throwing if the path cannot be examined.
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(temp / "missing", ec));
}

TEST(Preferences, CommaDecimalLocaleChangesNothing)
{
  Preferences read;
  std::string text;
  {
    ScopedCommaLocale comma;
    // Without any comma-decimal locale, the test is skipped rather than passed.
    if (!comma.Active())
      GTEST_SKIP() << "no comma-decimal locale can be had";
    read = ParsePreferences(R"({"dark":1,"tilt":"2.25","dbRange":-60})");
    text = PreferencesText({1, 2.25, -60});
  }
  // Both calls ran under the comma locale, which is restored by now. A locale-bound reader would
  // stop at the dot in "2.25", and a locale-bound writer would print a comma; both results must
  // match the C locale.
  EXPECT_EQ(read, (Preferences{1, 2.25, -60}));
  EXPECT_EQ(text, R"({"dark":1,"dbRange":-60,"tilt":2.25})");
}
