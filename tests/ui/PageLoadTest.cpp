// Decoding and loading the embedded page.
#include <cstring>

#include "EmbeddedPage.h"
#include "ui/PageText.h"
#include "ui/UiTestSupport.h"

// The buffer is one byte longer than the page, and its last byte is zero, so it can be handed on
// as a C string.
TEST(EmbeddedPage, DecodesToThePageFollowedByAZero)
{
  const std::vector<char> page = DecodeEmbeddedPage(kEmbeddedPageBase64.c_str(), kEmbeddedPageByteCount);
  ASSERT_EQ(page.size(), kEmbeddedPageByteCount + 1);
  EXPECT_EQ(page.back(), '\0');
  // No zero inside: the text handed on is the whole page.
  EXPECT_EQ(std::strlen(page.data()), kEmbeddedPageByteCount);
  // Padded base64 length: 9 bytes gives (9 + 2) / 3 * 4 = 12 characters.
  EXPECT_EQ(kEmbeddedPageBase64.size(), (kEmbeddedPageByteCount + 2) / 3 * 4);
  EXPECT_EQ(std::string(page.data(), 15), "<!DOCTYPE HTML ");
  EXPECT_NE(std::string(page.data()).find("</html>"), std::string::npos);
}

// The buffer is always byteCount + 1 bytes; decoding stops at a pad or at the constant's end,
// leaves the rest zero, and never writes past byteCount.
TEST(EmbeddedPage, AConstantThatEndsEarlyOrCarriesPaddingGivesWhatWasDecoded)
{
  struct Case
  {
    const char* name;
    const char* base64;
    size_t byteCount;
    std::string expected; // the whole buffer
  };
  const Case cases[] = {
    {"whole", "PGI+aGk8L2I+", 9, std::string("<b>hi</b>\0", 10)},
    {"ends early", "PGI+aGk8", 9, std::string("<b>hi<\0\0\0\0", 10)},
    {"carries a pad", "PGI+aA==PC9iPg", 9, std::string("<b>h\0\0\0\0\0\0", 10)},
    {"longer than the page", "PGI+aGk8L2I+", 4, std::string("<b>h\0", 5)},
    {"empty", "", 3, std::string("\0\0\0\0", 4)},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<char> buffer = DecodeEmbeddedPage(c.base64, c.byteCount);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), c.expected);
  }
}

TEST_F(EditorTest, OpeningTheEditorLoadsThePage)
{
  MakePlugin();
  plug->OpenWebView(view);
  EXPECT_EQ(view.LoadCount(), 1);
  EXPECT_EQ(view.Document().size(), kEmbeddedPageByteCount);
  // Compared as a C string, so the loaded document must be the decoded page without its trailing
  // zero.
  EXPECT_EQ(view.Document(), std::string(DecodeEmbeddedPage(kEmbeddedPageBase64.c_str(), kEmbeddedPageByteCount).data()));
  // Each run loads the page afresh.
  plug->mEditorInitFunc();
  EXPECT_EQ(view.LoadCount(), 2);
}
