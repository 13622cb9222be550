// Messages from the page: what each name reaches, and what is dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/webview/DelegateTestSupport.h"

using namespace iplug;

namespace
{
// Gives each case a page that has just been opened, with a recording delegate whose lists show
// what every posted message reached.
struct Page
{
  // The delegate is attached to this view before any message is posted, so every Post goes through
  // it.
  Page() { delegate.OpenWebView(view); }
  // The text goes to the view unchanged, so malformed strings reach the delegate's parser exactly
  // as written.
  void Post(const std::string& json) { view.PostMessageFromPage(json); }
  // Declared before the delegate because members are destroyed in reverse order of declaration, so
  // the view is destroyed after the delegate.
  HeadlessWebView view; // outlives the delegate, which detaches from it when it ends
  RecordingDelegate delegate;
};

// Turns int literals into the expected bytes so zeros can be listed among them; each value is
// narrowed to unsigned char.
std::vector<unsigned char> Bytes(std::initializer_list<int> values)
{
  std::vector<unsigned char> v;
  for (int x : values)
    v.push_back(static_cast<unsigned char>(x));
  return v;
}
} // namespace

// The expected size is the text length times 3 / 4, rounded down, with padding counted: "YQ=="
// gives 4 * 3 / 4 = 3 although only 'a' is decoded, and "YWJjZA" gives 6 * 3 / 4 = 4. The bytes
// checked run one past that size, so the terminating zero is covered too.
TEST(PageMessages, SAMFUIDecodesItsDataWithTheZeroAfterIt)
{
  struct Case
  {
    const char* data;
    int size;
    std::vector<unsigned char> bytes; // size bytes and the terminating zero
  };
  const Case cases[] = {
    {"YWJj", 3, Bytes({'a', 'b', 'c', 0})},
    {"YQ==", 3, Bytes({'a', 0, 0, 0})},
    {"YWI=", 3, Bytes({'a', 'b', 0, 0})},
    {"", 0, Bytes({0})},
    {"MQ==", 3, Bytes({'1', 0, 0, 0})},
    // Stops at the first character outside the alphabet; the size still counts the whole text.
    {"YW!jYWJj", 6, Bytes({'a', 0, 0, 0, 0, 0, 0})},
    {"YWJjZA", 4, Bytes({'a', 'b', 'c', 'd', 0})},
  };
  // A fresh Page per case keeps one case's messages out of the next.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.data);
    Page p;
    p.Post(std::string(R"({"msg":"SAMFUI","msgTag":-900,"ctrlTag":-1,"data":")") + c.data + "\"}");
    // ASSERT, not EXPECT, because messages[0] is read below.
    ASSERT_EQ(p.delegate.messages.size(), 1u);
    const ReceivedMessage& m = p.delegate.messages[0];
    EXPECT_EQ(m.msgTag, -900);
    EXPECT_EQ(m.ctrlTag, -1);
    // This holds even for the empty data text, whose size is 0.
    EXPECT_FALSE(m.nullPointer);
    EXPECT_EQ(m.dataSize, c.size);
    EXPECT_EQ(m.bytes, c.bytes);
  }
}

// Each text is not a JSON object, lacks or mistypes a field its msg needs, has a number too large,
// a parameter index outside 0..3, an unknown or wrongly cased msg, or text after the object. Every
// delegate list must stay empty and no other effect may appear.
TEST(PageMessages, DropsWhatCannotBeReadAsListed)
{
  const char* dropped[] = {
    "",
    "not json",
    "[1,2]",
    R"("SAMFUI")",
    R"({"msg":1})",
    R"({"nomsg":"SPVFUI"})",
    R"({"msg":"SAMFUI","msgTag":1,"ctrlTag":-1,"data":5})",
    R"({"msg":"SAMFUI","msgTag":1,"ctrlTag":-1})",
    R"({"msg":"SAMFUI","ctrlTag":-1,"data":"YQ=="})",
    R"({"msg":"SAMFUI","msgTag":"1","ctrlTag":-1,"data":"YQ=="})",
    R"({"msg":"SAMFUI","msgTag":1e300,"ctrlTag":-1,"data":"YQ=="})",
    R"({"msg":"SPVFUI","paramIdx":0})",
    R"({"msg":"SPVFUI","value":0.5})",
    R"({"msg":"SPVFUI","paramIdx":"0","value":0.5})",
    R"({"msg":"SPVFUI","paramIdx":0,"value":"0.5"})",
    R"({"msg":"SPVFUI","paramIdx":4,"value":0.5})",
    R"({"msg":"SPVFUI","paramIdx":-1,"value":0.5})",
    R"({"msg":"SPVFUI","paramIdx":4294967300,"value":0.5})", // its low 32 bits are 4
    R"({"msg":"BPCFUI","paramIdx":7})",
    R"({"msg":"EPCFUI"})",
    R"({"msg":"SMMFUI","statusByte":144,"dataByte1":60})",
    R"({"msg":"SKPFUI","keyCode":65,"utf8":"a","S":false,"C":false,"A":false})",
    R"({"msg":"SKPFUI","keyCode":65,"utf8":"a","S":0,"C":false,"A":false,"isUp":false})",
    R"({"msg":"CTXMFUI","paramIdx":1,"x":10,"y":20})",
    R"({"msg":"CTXMFUI","paramIdx":9,"x":10,"y":20,"dpr":1})",
    R"({"msg":"CTXMFUI","paramIdx":1,"x":1e300,"y":20,"dpr":1})",
    R"({"msg":"SSMFUI","data":"YQ=="})",
    R"({"msg":"spvfui","paramIdx":0,"value":0.5})",
    R"({"msg":"JSREADY"} trailing)",
  };
  for (const char* text : dropped)
  {
    SCOPED_TRACE(text);
    Page p;
    p.Post(text);
    EXPECT_TRUE(p.delegate.messages.empty());
    EXPECT_TRUE(p.delegate.uiValues.empty());
    EXPECT_TRUE(p.delegate.gestures.empty());
    EXPECT_TRUE(p.delegate.midi.empty());
    EXPECT_TRUE(p.delegate.keys.empty());
    EXPECT_TRUE(p.delegate.menus.empty());
    // The open count and page readiness cover messages that would act through state rather than a
    // list, such as the JSREADY with trailing text.
    EXPECT_EQ(p.delegate.uiOpenCount, 0);
    EXPECT_FALSE(p.delegate.IsPageReady());
  }
}

// Values are clamped to 0..1 (1.5 becomes 1.0 and -2 becomes 0.0), a paramIdx of 0.9 is truncated
// to 0, and a value of true counts as 1.0. The gesture messages carry their index into the text
// "begin 2" and "end 2".
TEST(PageMessages, ParameterValuesAndGesturesReachThePlugIn)
{
  Page p;
  p.Post(R"({"msg":"SPVFUI","paramIdx":1,"value":0.25})");
  p.Post(R"({"msg":"SPVFUI","paramIdx":2,"value":1.5})");
  p.Post(R"({"msg":"SPVFUI","paramIdx":3,"value":-2})");
  p.Post(R"({"msg":"SPVFUI","paramIdx":0.9,"value":true})");
  p.Post(R"({"msg":"BPCFUI","paramIdx":2})");
  p.Post(R"({"msg":"EPCFUI","paramIdx":2})");
  const std::vector<std::pair<int, double>> values = {{1, 0.25}, {2, 1.0}, {3, 0.0}, {0, 1.0}};
  EXPECT_EQ(p.delegate.uiValues, values);
  EXPECT_EQ(p.delegate.gestures, (std::vector<std::string>{"begin 2", "end 2"}));
}

TEST(PageMessages, MidiKeysAndContextMenus)
{
  Page p;
  // dataByte2 keeps only its low byte: 300 & 0xFF = 44.
  p.Post(R"({"msg":"SMMFUI","statusByte":144,"dataByte1":60,"dataByte2":300})");
  ASSERT_EQ(p.delegate.midi.size(), 1u);
  EXPECT_EQ(p.delegate.midi[0].mOffset, 0);
  EXPECT_EQ(p.delegate.midi[0].mStatus, 144);
  EXPECT_EQ(p.delegate.midi[0].mData1, 60);
  EXPECT_EQ(p.delegate.midi[0].mData2, 300 & 0xFF);

  // Only the first four bytes of utf8 are kept, so "abcdefghi" arrives as "abcd".
  p.Post(R"({"msg":"SKPFUI","keyCode":32,"utf8":"abcdefghi","S":true,"C":false,"A":true,"isUp":false})");
  p.Post(R"({"msg":"SKPFUI","keyCode":65,"utf8":"A","S":false,"C":true,"A":false,"isUp":true})");
  ASSERT_EQ(p.delegate.keys.size(), 2u);
  EXPECT_EQ(p.delegate.keys[0].VK, 32);
  EXPECT_STREQ(p.delegate.keys[0].utf8, "abcd");
  EXPECT_TRUE(p.delegate.keys[0].S);
  EXPECT_FALSE(p.delegate.keys[0].C);
  EXPECT_TRUE(p.delegate.keys[0].A);
  // keyUps runs parallel to keys, one flag per key message in posting order.
  EXPECT_FALSE(p.delegate.keyUps[0]);
  EXPECT_STREQ(p.delegate.keys[1].utf8, "A");
  EXPECT_TRUE(p.delegate.keys[1].C);
  EXPECT_TRUE(p.delegate.keyUps[1]);

  // x and y are multiplied by dpr: 10.5 * 2 = 21.0 and 20 * 2 = 40.0.
  p.Post(R"({"msg":"CTXMFUI","paramIdx":1,"x":10.5,"y":20,"dpr":2,"ctrlTag":-1})");
  ASSERT_EQ(p.delegate.menus.size(), 1u);
  EXPECT_EQ(p.delegate.menus[0].paramIdx, 1);
  EXPECT_DOUBLE_EQ(p.delegate.menus[0].x, 21.0);
  EXPECT_DOUBLE_EQ(p.delegate.menus[0].y, 40.0);
}

TEST(PageMessages, NoExceptionLeavesTheHandler)
{
  Page p;
  // The delegate's handler throws, yet the message is still recorded and Post returns normally.
  p.delegate.throwFromOnMessage = true;
  EXPECT_NO_THROW(p.Post(R"({"msg":"SAMFUI","msgTag":1,"ctrlTag":-1,"data":"YQ=="})"));
  EXPECT_EQ(p.delegate.messages.size(), 1u);
  // Deep nesting is refused or parsed, never a crash.
  EXPECT_NO_THROW(p.Post(std::string(100000, '[')));
}

// Each case expects one resize reported to the host, and the editor, the view and that report all
// agree on the size.
TEST(Editor, ResizeTakesThePagesSizeAsItStands)
{
  struct Case
  {
    int w, h, expectedW, expectedH;
  };
  // Past the configured 266 x 200 .. 2400 x 1800 too: the page sets its own limits.
  // A size no window can have becomes one pixel.
  const Case cases[] = {{1000, 750, 1000, 750}, {100, 75, 100, 75}, {5000, 3750, 5000, 3750}, {-5, 0, 1, 1}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Page p;
    p.delegate.Resize(c.w, c.h);
    EXPECT_EQ(p.delegate.GetEditorWidth(), c.expectedW);
    EXPECT_EQ(p.delegate.GetEditorHeight(), c.expectedH);
    EXPECT_EQ(p.view.WidthPx(), c.expectedW);
    EXPECT_EQ(p.view.HeightPx(), c.expectedH);
    ASSERT_EQ(p.delegate.hostResizes.size(), 1u);
    EXPECT_EQ(p.delegate.hostResizes[0], std::make_pair(c.expectedW, c.expectedH));
  }
}
