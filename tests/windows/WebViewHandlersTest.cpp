// The Windows web view: what a new controller is configured with, where the
// page's messages go, and which new-window requests reach the system browser.
#include <memory>
#include <string>

#include "platform/windows/Utf16.h"
#include "windows/IWebViewImpl.h"
#include "WindowsTestSupport.h"

using iplug::IWebViewImpl;

namespace
{
// The scripts every document gets, written out as the page protocol defines them.
const char* const kExpectedScripts[4] = {
  R"(function IPlugSendMsg(m) {window.chrome.webview.postMessage(m)};)",
  R"(document.addEventListener('keydown', function(e) { if(document.activeElement.type != "text") { IPlugSendMsg({'msg': 'SKPFUI', 'keyCode': e.keyCode, 'utf8': e.key, 'S': e.shiftKey, 'C': e.ctrlKey, 'A': e.altKey, 'isUp': false}); }});)",
  R"(document.addEventListener('keydown', function(e) { if(document.activeElement.type != "text") { IPlugSendMsg('kp32'); }});)",
  R"(document.addEventListener('keyup', function(e) { if(document.activeElement.type != "text") { IPlugSendMsg({'msg': 'SKPFUI', 'keyCode': e.keyCode, 'utf8': e.key, 'S': e.shiftKey, 'C': e.ctrlKey, 'A': e.altKey, 'isUp': true}); }});)",
};

class WebViewHandlersTest : public WindowsLayerTest
{
protected:
  // Opens the view in the host window and lets the controller arrive.
  webview2rec::WebView& OpenWithController(bool offersDownloads = true)
  {
    view.OpenWebView(HostWindow(), 0, 0, 800, 600, 1.0f);
    // OpenWebView only starts creation. The controller is built here and handed to
    // CompleteCreation, which finishes the pending creation the way the runtime's callback would.
    controller = ComPtr<webview2rec::Controller>::Attach(
      new webview2rec::Controller(ComPtr<webview2rec::WebView>::Attach(new webview2rec::WebView(offersDownloads))));
    EXPECT_EQ(webview2rec::CompleteCreation(S_OK, controller.get()), S_OK);
    return *controller->View();
  }

  RecordingEditor editor;
  // editor is declared before view, so view, which is built from editor, is destroyed first.
  IWebViewImpl view{editor};
  ComPtr<webview2rec::Controller> controller;
};
} // namespace

TEST_F(WebViewHandlersTest, NewControllerIsConfiguredThenTheEditorLoadsItsPage)
{
  webview2rec::WebView& web = OpenWithController();

  ASSERT_TRUE(controller->visible.has_value());
  EXPECT_TRUE(*controller->visible);
  const webview2rec::Settings& settings = web.GetRecordedSettings();
  EXPECT_EQ(settings.isScriptEnabled, true);
  EXPECT_EQ(settings.areDefaultScriptDialogsEnabled, true);
  EXPECT_EQ(settings.isWebMessageEnabled, true);
  // Developer tools are created off, and context menus follow them.
  EXPECT_EQ(settings.areDevToolsEnabled, false);
  EXPECT_EQ(settings.areDefaultContextMenusEnabled, false);

  // The four scripts are compared in order against kExpectedScripts after conversion from UTF-16.
  ASSERT_EQ(web.documentScripts.size(), 4u);
  for (int i = 0; i < 4; ++i)
  {
    SCOPED_TRACE("script " + std::to_string(i + 1));
    EXPECT_EQ(iplug::UTF16AsUTF8(web.documentScripts[static_cast<size_t>(i)]), kExpectedScripts[i]);
  }

  // The five handlers are registered in this order. DownloadStarting is added only when the view
  // offers download events.
  EXPECT_EQ(web.registrations, (std::vector<std::string>{"WebMessageReceived", "NavigationStarting",
                                                         "NavigationCompleted", "NewWindowRequested",
                                                         "DownloadStarting"}));
  ASSERT_FALSE(controller->bounds.empty());
  // The first bounds set is the rectangle passed to OpenWebView.
  EXPECT_EQ(controller->bounds.front(), (RECT{0, 0, 800, 600}));

  // The ready hook ran last: the editor attached and loaded its page.
  EXPECT_EQ(editor.initRuns, 1);
  EXPECT_TRUE(editor.HasWebView());
  ASSERT_EQ(web.navigations.size(), 1u);
  // The navigation text comes from the LoadHTML call in RecordingEditor's init function.
  EXPECT_EQ(iplug::UTF16AsUTF8(web.navigations[0]), "<html>page</html>");
}

TEST_F(WebViewHandlersTest, OlderRuntimeWithoutDownloadEventsGetsTheOtherFourHandlers)
{
  webview2rec::WebView& web = OpenWithController(false);
  EXPECT_EQ(web.registrations, (std::vector<std::string>{"WebMessageReceived", "NavigationStarting",
                                                         "NavigationCompleted", "NewWindowRequested"}));
  EXPECT_EQ(editor.initRuns, 1);
}

TEST_F(WebViewHandlersTest, ControllerWithoutViewDoesNothingAndReportsSuccess)
{
  view.OpenWebView(HostWindow(), 0, 0, 800, 600, 1.0f);
  auto empty = ComPtr<webview2rec::Controller>::Attach(new webview2rec::Controller(nullptr));
  // A controller with no view is still answered with S_OK. It is neither shown nor resized, and
  // the editor is neither initialised nor attached.
  EXPECT_EQ(webview2rec::CompleteCreation(E_FAIL, empty.get()), S_OK);
  EXPECT_FALSE(empty->visible.has_value());
  EXPECT_TRUE(empty->bounds.empty());
  EXPECT_EQ(editor.initRuns, 0);
  EXPECT_FALSE(editor.HasWebView());

  // And with no controller at all.
  EXPECT_EQ(view.OnWebViewControllerCreated(E_FAIL, nullptr), S_OK);
  EXPECT_EQ(editor.initRuns, 0);
}

TEST_F(WebViewHandlersTest, EachNewControllerGetsTheScriptsAndHandlersAgain)
{
  webview2rec::WebView& first = OpenWithController();
  // Closing closes the controller, removes all five handlers and detaches the editor.
  view.CloseWebView();
  EXPECT_TRUE(controller->closed);
  EXPECT_EQ(first.liveHandlers(), 0);
  EXPECT_FALSE(editor.HasWebView());

  webview2rec::WebView& second = OpenWithController();
  EXPECT_EQ(second.documentScripts.size(), 4u);
  // The new view gets its own four scripts and five live handlers, and the editor's init runs a
  // second time.
  EXPECT_EQ(second.liveHandlers(), 5);
  EXPECT_EQ(editor.initRuns, 2);
}

// A controller whose creation completes when its opening is over, whether the
// view was closed or destroyed meanwhile (the editor can go while the web view
// is still being created), is closed unused and calls into nothing.
TEST_F(WebViewHandlersTest, ControllerArrivingAfterCloseOrDestructionIsClosedUnused)
{
  for (const bool destroyed : {false, true})
  {
    SCOPED_TRACE(destroyed ? "view destroyed" : "view closed");
    // The view is created on the heap so it can be destroyed before its creation completes. The
    // fixture's editor outlives it.
    auto opened = std::make_unique<IWebViewImpl>(editor);
    opened->OpenWebView(HostWindow(), 0, 0, 800, 600, 1.0f);
    if (destroyed)
      opened.reset();
    else
      opened->CloseWebView();
    auto late = ComPtr<webview2rec::Controller>::Attach(
      new webview2rec::Controller(ComPtr<webview2rec::WebView>::Attach(new webview2rec::WebView)));
    EXPECT_EQ(webview2rec::CompleteCreation(S_OK, late.get()), S_OK);
    EXPECT_TRUE(late->closed);
    // No scripts are added to the late controller's view, which shows it was closed before any
    // configuration.
    EXPECT_TRUE(late->View()->documentScripts.empty());
    EXPECT_EQ(editor.initRuns, 0);
    if (opened)
    {
      // After CloseWebView the view holds no controller, including the one that arrived late.
      EXPECT_EQ(opened->GetController(), nullptr);
    }
  }
}

TEST_F(WebViewHandlersTest, QuotedKp32BecomesSpaceBarToHostWindowAndNothingElse)
{
  webview2rec::WebView& web = OpenWithController();
  struct Case
  {
    const char16_t* json;
    int spaceBars;      // WM_KEYDOWN 32 posted to the host window
    int pageReadies;    // reached OnMessageFromWebView as a JSREADY
  };
  // Only a message that equals the six-character JSON text "kp32" (quotes included, same case)
  // posts a key-down for 32 to the host window and goes no further. Any other message goes to the
  // editor, and JSREADY there opens the UI once.
  const Case cases[] = {
    {u"\"kp32\"", 1, 0},
    {u"{\"msg\":\"JSREADY\",\"note\":\"kp32\"}", 0, 1}, // merely contains kp32
    {u"\"KP32\"", 0, 0},
    {u"kp32", 0, 0},       // not the JSON text of the string
    {u"\"kp32\" ", 0, 0},  // six characters exactly, no more
    {u"{\"msg\":\"JSREADY\"}", 0, 1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(iplug::UTF16AsUTF8(c.json));
    // Posted messages are cleared for each case, so the counts below belong to that case alone.
    winrec::Get().posted.clear();
    const int readiesBefore = editor.uiOpens;
    EXPECT_EQ(web.FireWebMessage(c.json), S_OK);
    const auto keys = KeyDownsTo(HostWindow());
    ASSERT_EQ(static_cast<int>(keys.size()), c.spaceBars);
    for (const auto& k : keys)
    {
      EXPECT_EQ(k.wParam, 32u);
      EXPECT_EQ(k.lParam, 0);
    }
    // The total posted equals the space bars, so nothing else is posted.
    EXPECT_EQ(winrec::Get().posted.size(), static_cast<size_t>(c.spaceBars));
    EXPECT_EQ(editor.uiOpens - readiesBefore, c.pageReadies);
  }
  // One free for each of the six messages fired, whether or not it was handled.
  EXPECT_EQ(winrec::Get().taskMemFrees, 6);
}

TEST_F(WebViewHandlersTest, OtherMessagesReachTheEditorAsUTF8)
{
  webview2rec::WebView& web = OpenWithController();
  // A SAMFUI message whose data is the base64 of "é€" in UTF-8 and a key press.
  web.FireWebMessage(u"{\"msg\":\"SAMFUI\",\"msgTag\":7,\"ctrlTag\":0,\"data\":\"w6nigqw=\"}");
  EXPECT_EQ(editor.messages, std::vector<int>{7});
  web.FireWebMessage(u"{\"msg\":\"SKPFUI\",\"keyCode\":65,\"utf8\":\"\u00e9\",\"S\":false,\"C\":false,\"A\":false,"
                     u"\"isUp\":false}");
  // The key press is passed through with its key code 65.
  EXPECT_EQ(editor.keyDowns, std::vector<int>{65});
}

TEST_F(WebViewHandlersTest, SuccessfulNavigationRunsThePageHandshake)
{
  webview2rec::WebView& web = OpenWithController();
  web.FireNavigationCompleted(false);
  // A failed navigation runs no handshake. Only the successful one reaches OnUIOpen.
  EXPECT_EQ(editor.uiOpens, 0);
  web.FireNavigationCompleted(true);
  EXPECT_EQ(editor.uiOpens, 1);

  // Every address may be navigated to.
  auto starting = ComPtr<webview2rec::NavigationStartingArgs>::Attach(
    new webview2rec::NavigationStartingArgs(u"https://example.org/"));
  web.FireNavigationStarting(*starting.get());
  // The starting handler leaves cancel false for this address.
  EXPECT_FALSE(starting->cancel);
}

TEST_F(WebViewHandlersTest, NewWindowGoesToTheSystemBrowserOnlyWhenOnlineAndSafe)
{
  webview2rec::WebView& web = OpenWithController();
  struct Case
  {
    const char* name;
    std::u16string uri;
    bool offersUri;
    bool online;
    intptr_t shellResult;
    bool connectionAsked;
    bool launched;
    bool handled;
  };
  // The connection is queried in every case that offers an address, before the address is checked.
  // A launch happens only when online and the address passes the check. A launch counts as handled
  // only when the shell result is above 32, so 32 and 2 fail and 33 succeeds.
  const Case cases[] = {
    {"https online", u"https://tavrin.example/help", true, true, 42, true, true, true},
    {"http in capitals", u"HTTP://tavrin.example/", true, true, 42, true, true, true},
    {"offline", u"https://tavrin.example/", true, false, 42, true, false, false},
    {"no address interface", u"https://tavrin.example/", false, true, 42, false, false, false},
    {"shell fails with 32", u"https://tavrin.example/", true, true, 32, true, true, false},
    {"shell fails with 2", u"https://tavrin.example/", true, true, 2, true, true, false},
    {"shell succeeds with 33", u"https://tavrin.example/", true, true, 33, true, true, true},
    // Addresses the shell would treat as programs or files never reach it.
    {"local file", u"file:///C:/Windows/System32/calc.exe", true, true, 42, true, false, false},
    {"bare path", u"C:\\Windows\\System32\\calc.exe", true, true, 42, true, false, false},
    {"script address", u"javascript:alert(1)", true, true, 42, true, false, false},
    {"network share", u"\\\\server\\share\\x.exe", true, true, 42, true, false, false},
    {"scheme without slashes", u"https:evil", true, true, 42, true, false, false},
    {"control character", u"https://tavrin.example/\n--flag", true, true, 42, true, false, false},
    {"empty", u"", true, true, 42, true, false, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The recording layer is reset for each case so its query and launch counts start at zero.
    winrec::Reset();
    winrec::Get().connected = c.online;
    winrec::Get().shellExecuteResult = c.shellResult;
    auto args = ComPtr<webview2rec::NewWindowArgs>::Attach(new webview2rec::NewWindowArgs(c.uri, c.offersUri));
    EXPECT_EQ(web.FireNewWindowRequested(*args.get()), S_OK);

    EXPECT_EQ(winrec::Get().connectedStateQueries, c.connectionAsked ? 1 : 0);
    ASSERT_EQ(winrec::Get().shellExecutes.size(), c.launched ? 1u : 0u);
    if (c.launched)
    {
      const winrec::ShellExecuteCall& call = winrec::Get().shellExecutes[0];
      EXPECT_EQ(call.window, HostWindow());
      EXPECT_EQ(call.operation, u"open");
      EXPECT_EQ(call.file, c.uri);
      EXPECT_FALSE(call.hasParameters);
      EXPECT_FALSE(call.hasDirectory);
      // The shell is asked to open the address itself from the host window, with no parameters or
      // directory and show command 1.
      EXPECT_EQ(call.showCommand, 1);
    }
    EXPECT_EQ(args->handled, c.handled);
    // handled is written exactly once when true and never when false.
    EXPECT_EQ(args->handledWrites, c.handled ? 1 : 0);
    // Every address string taken from the arguments was freed.
    EXPECT_EQ(winrec::Get().taskMemAlive, 0);
  }
}

TEST(BrowserSafeAddress, OnlyHttpAndHttpsWithoutControlCharacters)
{
  struct Case
  {
    std::u16string address;
    bool safe;
  };
  // The scheme is matched case-insensitively and must be http or https followed by "//" right
  // after the colon. A leading space, control characters such as U+0001 and U+007F, and a bare
  // "http" are rejected.
  const Case cases[] = {
    {u"http://a", true},         {u"https://a/b?c=d", true}, {u"HtTpS://A", true},
    {u"http:/a", false},         {u"ftp://a", false},        {u" https://a", false},
    {u"https://a\u0001", false}, {u"https://a\u007f", false}, {u"mailto:a@b", false},
    {u"http", false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(iplug::UTF16AsUTF8(c.address));
    EXPECT_EQ(iplug::IsBrowserSafeAddress(c.address), c.safe);
  }
}

TEST(Utf16Conversion, RoundTripsAndReplacesMalformedText)
{
  // These cover one-, two-, three- and four-byte UTF-8 sequences, the last one being a surrogate
  // pair in UTF-16.
  EXPECT_EQ(iplug::UTF16AsUTF8(u"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(iplug::UTF8AsUTF16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00e9\u20ac\U0001F600");
  // A lone surrogate and a cut sequence become U+FFFD.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  EXPECT_EQ(iplug::UTF16AsUTF8(lone), "x\xEF\xBF\xBDy");
  EXPECT_EQ(iplug::UTF8AsUTF16("x\xE2\x82"), u"x\uFFFD");
  // A null pointer converts to an empty string rather than failing.
  EXPECT_EQ(iplug::UTF16AsUTF8(static_cast<LPCWSTR>(nullptr)), "");
}
