// The AAX edition's editor: the view object, the first opening scaled by the
// host window's DPI, the host view following the page's resizes, and the space
// bar handed back to the host.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "WindowsTestSupport.h"
#include "core/TavrinQuorvane.h"
#include "platform/aax/IPlugAAX.h"
#include "platform/webview/Base64.h"
#include "ui/MessageTags.h"

using iplug::AAX_CEffectGUI_IPLUG;

namespace
{
// Each test gets a fresh plug-in and an AAX GUI object pointed at its parameters; OpenEditor then
// plays the host's part and the web view's.
class AAXEditorTest : public WindowsLayerTest
{
protected:
  void SetUp() override
  {
    WindowsLayerTest::SetUp();
    plug.reset(MakePlug(iplug::InstanceInfo{}));
    gui.reset(static_cast<AAX_CEffectGUI_IPLUG*>(AAX_CEffectGUI_IPLUG::Create()));
    // Connects the GUI to the plug-in; without this the GUI has no plug-in (see the unconnected
    // case below).
    gui->SetEffectParameters(static_cast<iplug::AAX_CIPlugParameters*>(plug.get()));
  }
  void TearDown() override
  {
    // The GUI, which holds a pointer to the plug-in, goes before the plug-in so it never outlives
    // it.
    gui.reset();
    plug.reset();
    WindowsLayerTest::TearDown();
  }

  // The host creates the view; then the web view's controller arrives.
  webview2rec::WebView& OpenEditor(HWND parent)
  {
    // The host's call, handing over its window and the container that records the sizes the GUI
    // asks for.
    EXPECT_EQ(gui->CreateViewContents(parent, &container), AAX_SUCCESS);
    // A recorded controller wrapping a recorded web view; Attach takes over the references made by
    // new.
    controller = ComPtr<webview2rec::Controller>::Attach(
      new webview2rec::Controller(ComPtr<webview2rec::WebView>::Attach(new webview2rec::WebView)));
    // Completes the pending web view creation with success, as the asynchronous creation would.
    EXPECT_EQ(webview2rec::CompleteCreation(S_OK, controller.get()), S_OK);
    return *controller->View();
  }

  // The page's resize command, as the page posts it.
  static std::u16string ResizeMessage(int w, int h)
  {
    const std::string payload = "{\"x\":" + std::to_string(w) + ",\"y\":" + std::to_string(h) + "}";
    // Wraps the payload in the page's message: ResizeMessage(1000, 750) sends {"x":1000,"y":750},
    // Base64-encoded, under the resize tag.
    const std::string msg = "{\"msg\":\"SAMFUI\",\"msgTag\":" + std::to_string(kMsgTagResize) +
                            ",\"ctrlTag\":0,\"data\":\"" + iplug::Base64Encode(payload.data(), payload.size()) + "\"}";
    // Widened byte by byte, which holds for the ASCII text built here.
    return std::u16string(msg.begin(), msg.end());
  }

  std::unique_ptr<TavrinQuorvane> plug;
  std::unique_ptr<AAX_CEffectGUI_IPLUG> gui;
  // Records each size the GUI asks the host view to take, in order.
  aaxrec::ViewContainer container;
  // Replaced on each OpenEditor, so it always holds the latest opening's controller.
  ComPtr<webview2rec::Controller> controller;
};

// An AAX plug-in that keeps the base's answer: no view object.
class BarePlug final : public iplug::IPlugAAX
{
public:
  BarePlug() : IPlugAAX(iplug::InstanceInfo{}, MakeConfig()) {}
  void ProcessBlock(iplug::sample**, iplug::sample**, int) override {}
  static iplug::Config MakeConfig()
  {
    iplug::Config c;
    // The least a Config needs here: one parameter, one channel in and out, and a UI of 400 by
    // 300.
    c.nParams = 1;
    c.channelIOStr = "1-1";
    c.plugHasUI = true;
    c.plugWidth = 400;
    c.plugHeight = 300;
    return c;
  }
};
} // namespace

TEST_F(AAXEditorTest, ViewObjectIsNeverNullAndStaysTheSame)
{
  iplug::IPlugAAXView_Interface* first = plug->GetAAXViewInterface();
  ASSERT_NE(first, nullptr);
  // No container before the first opening.
  EXPECT_EQ(first->GetViewContainer(), nullptr);
  // It lives inside the plug-in object.
  const auto* begin = reinterpret_cast<const char*>(plug.get());
  const auto* at = reinterpret_cast<const char*>(first);
  EXPECT_GE(at, begin);
  EXPECT_LT(at, begin + sizeof(TavrinQuorvane));

  OpenEditor(HostWindow());
  EXPECT_EQ(plug->GetAAXViewInterface(), first);
  // Opening stores the host's container in the same object.
  EXPECT_EQ(first->GetViewContainer(), &container);
  EXPECT_EQ(gui->DeleteViewContents(), AAX_SUCCESS);
  // Closing keeps the object; a reopening gets the same one back.
  EXPECT_EQ(plug->GetAAXViewInterface(), first);
  OpenEditor(HostWindow());
  EXPECT_EQ(plug->GetAAXViewInterface(), first);
}

TEST_F(AAXEditorTest, BaseWithoutViewObjectReportsNoView)
{
  BarePlug bare;
  EXPECT_EQ(bare.GetAAXViewInterface(), nullptr);
  AAX_CEffectGUI_IPLUG bareGui;
  bareGui.SetEffectParameters(static_cast<iplug::AAX_CIPlugParameters*>(&bare));
  // The GUI refuses a plug-in with no view object.
  EXPECT_EQ(bareGui.CreateViewContents(HostWindow(), &container), AAX_ERROR_NULL_OBJECT);
  // The editor was opened all the same.
  EXPECT_EQ(webview2rec::PendingCreations().size(), 1u);
  bareGui.DeleteViewContents();

  // A GUI never given parameters has no plug-in and refuses in the same way.
  AAX_CEffectGUI_IPLUG unconnected;
  EXPECT_EQ(unconnected.GetPlug(), nullptr);
  EXPECT_EQ(unconnected.CreateViewContents(HostWindow(), &container), AAX_ERROR_NULL_OBJECT);
}

TEST_F(AAXEditorTest, FirstOpeningScalesByTheWindowDpiOnce)
{
  struct Case
  {
    const char* name;
    bool hasDpiQuery;
    UINT dpi;
    float scale;
    int w, h;
  };
  // Width and height are 800 by 600 times dpi / 96: 144 dpi gives 1.5, so 1200 by 900. Without the
  // per-window query the dpi is ignored and the scale stays 1.
  const Case cases[] = {
    {"96 dpi", true, 96, 1.0f, 800, 600},
    {"144 dpi", true, 144, 1.5f, 1200, 900},
    {"120 dpi", true, 120, 1.25f, 1000, 750},
    {"192 dpi", true, 192, 2.0f, 1600, 1200},
    {"72 dpi", true, 72, 0.75f, 600, 450},
    // 800 x 100/96 = 833.33 and 600 x 100/96 = 625 (in float), truncated.
    {"100 dpi", true, 100, 100.0f / 96.0f, 833, static_cast<int>(600.0f * (100.0f / 96.0f))},
    {"no per-window query", false, 144, 1.0f, 800, 600},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh plug-in and GUI and ends with TearDown at the end of the loop,
    // so a later case never sees an earlier first opening.
    SetUp();
    winrec::Get().hasGetDpiForWindow = c.hasDpiQuery;
    winrec::Get().dpiByWindow[HostWindow()] = c.dpi;

    OpenEditor(HostWindow());
    iplug::WinEditorWindow& window = plug->GetEditorWindow();
    EXPECT_FLOAT_EQ(window.GetDPIScale(), c.scale);
    EXPECT_EQ(plug->GetEditorWidth(), c.w);
    EXPECT_EQ(plug->GetEditorHeight(), c.h);
    EXPECT_EQ(window.GetWindow(), HostWindow());
    // After the opening the window no longer counts as opening for the first time, and that is
    // what keeps later openings from scaling.
    EXPECT_FALSE(window.IsFirstOpen());
    EXPECT_EQ(window.GetWebView().GetWebViewBounds(), (RECT{0, 0, c.w, c.h}));
    ASSERT_FALSE(controller->bounds.empty());
    // The controller's first bounds are the scaled size, so the page never appears at the unscaled
    // one.
    EXPECT_EQ(controller->bounds.front(), (RECT{0, 0, c.w, c.h}));
    // The container is stored only after the opening: its resize reached none.
    EXPECT_TRUE(container.sizes.empty());

    // Closing and opening again keeps the size and does not scale again.
    gui->DeleteViewContents();
    // At 288 dpi a second scaling would triple the size; the unchanged size shows none happened.
    winrec::Get().dpiByWindow[HostWindow()] = 288;
    OpenEditor(HostWindow());
    EXPECT_EQ(plug->GetEditorWidth(), c.w);
    EXPECT_EQ(plug->GetEditorHeight(), c.h);
    EXPECT_EQ(controller->bounds.front(), (RECT{0, 0, c.w, c.h}));
    // The dpi is asked for once when the query exists and never otherwise.
    EXPECT_EQ(winrec::Get().dpiQueries.size(), c.hasDpiQuery ? 1u : 0u);
    TearDown();
  }
}

TEST_F(AAXEditorTest, HostViewFollowsThePagesResizeOnlyWhenTheSizeChanges)
{
  winrec::Get().dpiByWindow[HostWindow()] = 144;
  webview2rec::WebView& web = OpenEditor(HostWindow());

  // A page resize sets the editor size, asks the host container once and moves the controller's
  // bounds.
  web.FireWebMessage(ResizeMessage(1000, 750));
  EXPECT_EQ(plug->GetEditorWidth(), 1000);
  EXPECT_EQ(plug->GetEditorHeight(), 750);
  ASSERT_EQ(container.sizes.size(), 1u);
  EXPECT_EQ(container.sizes[0], std::make_pair(1000, 750));
  EXPECT_EQ(controller->bounds.back(), (RECT{0, 0, 1000, 750}));

  // The same size again does not ask the host.
  web.FireWebMessage(ResizeMessage(1000, 750));
  EXPECT_EQ(container.sizes.size(), 1u);

  web.FireWebMessage(ResizeMessage(1200, 900));
  ASSERT_EQ(container.sizes.size(), 2u);
  EXPECT_EQ(container.sizes[1], std::make_pair(1200, 900));

  // Later openings keep the page's size.
  gui->DeleteViewContents();
  plug->Resize(900, 675); // while closed: recorded, no container to ask
  EXPECT_EQ(container.sizes.size(), 2u);
  OpenEditor(HostWindow());
  // A reopening uses the size recorded while the editor was closed.
  EXPECT_EQ(controller->bounds.front(), (RECT{0, 0, 900, 675}));
}

TEST_F(AAXEditorTest, HostHighlightRequestsAreIgnored)
{
  OpenEditor(HostWindow());
  // The call succeeds, but nothing is resized and the container stays as it was.
  EXPECT_EQ(gui->SetControlHighlightInfo(0, true, 3), AAX_SUCCESS);
  EXPECT_TRUE(container.sizes.empty());
  EXPECT_EQ(plug->GetAAXViewInterface()->GetViewContainer(), &container);
}

TEST_F(AAXEditorTest, SpaceBarReachesTheHostTwiceOtherKeysOnce)
{
  webview2rec::WebView& web = OpenEditor(HostWindow());
  web.FireWebMessage(u"{\"msg\":\"JSREADY\"}");
  // Builds the page's key message, with every modifier off.
  auto keyDown = [](int keyCode, const char* text) {
    const std::string msg = std::string("{\"msg\":\"SKPFUI\",\"keyCode\":") + std::to_string(keyCode) +
                            ",\"utf8\":\"" + text + "\",\"S\":false,\"C\":false,\"A\":false,\"isUp\":false}";
    return std::u16string(msg.begin(), msg.end());
  };
  auto keyUp = [](int keyCode) {
    const std::string msg = "{\"msg\":\"SKPFUI\",\"keyCode\":" + std::to_string(keyCode) +
                            ",\"utf8\":\" \",\"S\":false,\"C\":false,\"A\":false,\"isUp\":true}";
    return std::u16string(msg.begin(), msg.end());
  };

  // What the page's key listeners post for one press of the space bar.
  winrec::Get().posted.clear();
  // The space bar's down, then the page's kp32 message, then the up: two key-downs of 32 reach the
  // host window, the up none.
  web.FireWebMessage(keyDown(32, " "));
  web.FireWebMessage(u"\"kp32\"");
  web.FireWebMessage(keyUp(32));
  auto keys = KeyDownsTo(HostWindow());
  ASSERT_EQ(keys.size(), 2u);
  for (const auto& k : keys)
    EXPECT_EQ(k.wParam, 32u);

  // Any other key: the kp32 message only.
  winrec::Get().posted.clear();
  // For the letter A only the kp32 message posts anything: one key-down of 32, and nothing else is
  // posted at all.
  web.FireWebMessage(keyDown(65, "a"));
  web.FireWebMessage(u"\"kp32\"");
  web.FireWebMessage(keyUp(65));
  keys = KeyDownsTo(HostWindow());
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].wParam, 32u);
  EXPECT_EQ(winrec::Get().posted.size(), 1u);
}

TEST_F(AAXEditorTest, OnKeyDownHandlesOnlyTheSpaceBar)
{
  OpenEditor(HostWindow());
  // Enter, a letter and the ends of the range 0 and 255 besides the space bar.
  for (int vk : {32, 13, 65, 0, 255})
  {
    SCOPED_TRACE(vk);
    winrec::Get().posted.clear();
    iplug::IKeyPress key;
    key.VK = vk;
    const bool handled = plug->OnKeyDown(key);
    EXPECT_EQ(handled, vk == 32);
    // Handled keys are also posted to the host window once; the others post nothing.
    EXPECT_EQ(KeyDownsTo(HostWindow()).size(), vk == 32 ? 1u : 0u);
  }
}

TEST_F(AAXEditorTest, PageLoadsIntoTheWebViewAndParameterMovesReachTheHost)
{
  webview2rec::WebView& web = OpenEditor(HostWindow());
  ASSERT_EQ(web.navigations.size(), 1u);
  // The one navigation carries more than 100000 characters.
  EXPECT_GT(web.navigations[0].size(), 100000u);
  // Parameter index 1 at 0.75 lands on loudness trim, in the plug-in and in the host's parameter
  // alike.
  web.FireWebMessage(u"{\"msg\":\"SPVFUI\",\"paramIdx\":1,\"value\":0.75}");
  EXPECT_DOUBLE_EQ(plug->GetParam(kParamLoudnessTrim)->GetNormalized(), 0.75);
  EXPECT_DOUBLE_EQ(plug->GetHostParameterNormalized(kParamLoudnessTrim), 0.75);
}

TEST_F(AAXEditorTest, WindowsEditionIdentity)
{
  // On Windows the bundle and app group IDs are empty.
  EXPECT_STREQ(plug->GetBundleID(), "");
  EXPECT_STREQ(plug->GetAppGroupID(), "");
  // The same value the chunk tests use as the chunk ID.
  EXPECT_EQ(plug->GetUniqueID(), 0x734B7941);
  const nlohmann::json info = nlohmann::json::parse(plug->PluginInfoText());
  EXPECT_EQ(info.at("trackname"), "");
  EXPECT_EQ(info.at("width"), 800);
}
