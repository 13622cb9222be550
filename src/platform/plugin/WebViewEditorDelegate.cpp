/*
 * Connects the plug-in to a web page in two directions. Outgoing values, messages and MIDI become
 * script calls that SendScript cuts to the length limit. OnEditorThread then routes each call:
 * scripts from other threads are handed over under the mutex, and on the editor thread earlier
 * handed-over scripts are delivered first. A script is evaluated at once when the page is ready,
 * or held in mPendingScripts until OnWebContentLoaded sends the parameter list and flushes the
 * queue. Incoming page messages are parsed as JSON and dispatched by their "msg" field, with every
 * field checked for type and range. OpenWebView and CloseWebView set the view and the editor
 * thread under the same mutex.
 */
#include "platform/plugin/WebViewEditorDelegate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/plugin/IPlugLogger.h"
#include "platform/webview/Base64.h"
#include "platform/webview/IWebView.h"

namespace iplug
{
namespace
{
using json = nlohmann::json;

// Each piece of a parameter description is bounded, as the page's reader expects;
// names and labels are cut before escaping so the description always parses.
constexpr size_t kMaxJSONPieceBytes = 8192;
constexpr size_t kMaxDescriptionTextBytes = kMaxJSONPieceBytes - 64;

std::string QuotedJSONText(std::string_view text)
{
  // The byte cut can land inside a UTF-8 sequence; CompactJSONText replaces the broken bytes with
  // U+FFFD instead of throwing.
  return CompactJSONText(json(std::string(text.substr(0, kMaxDescriptionTextBytes))));
}

// A parameter's value as an index into its display texts: truncated toward zero.
bool DisplayIndex(double value, int& index)
{
  // NaN, infinities and magnitudes outside int range are refused before the cast, because
  // converting an out-of-range double to int is undefined; 2.9 gives 2 and -2.9 gives -2.
  if (!std::isfinite(value) || std::fabs(value) >= 2147483647.0)
    return false;
  index = static_cast<int>(value);
  return true;
}

// Reads one key of a page message; false when it is missing or not of the type.
bool ReadInt(const json& msg, const char* key, int32_t& out)
{
  // msg is an object here, since HandleMessageFromWebView checks that before calling any reader.
  const auto it = msg.find(key);
  return it != msg.end() && ReadJSONInt(*it, out);
}

bool ReadDouble(const json& msg, const char* key, double& out)
{
  const auto it = msg.find(key);
  return it != msg.end() && ReadJSONDouble(*it, out);
}

bool ReadBool(const json& msg, const char* key, bool& out)
{
  const auto it = msg.find(key);
  // Unlike ReadInt and ReadDouble, only a real JSON boolean is accepted; a number such as 1 fails.
  if (it == msg.end() || !it->is_boolean())
    return false;
  out = it->get<bool>();
  return true;
}

// Values up to the largest float narrow without becoming infinite.
bool FitsFloat(double v) { return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max(); }
} // namespace

// Codes 1 to 254 pass through unchanged; 0, 255, negative values and anything larger become 0.
int PageKeyCodeToVK(int keyCode) { return keyCode >= 1 && keyCode <= 254 ? keyCode : 0; }

// An indent of -1 gives compact text, and non-ASCII characters are kept as UTF-8 rather than
// escaped; invalid UTF-8 is replaced by U+FFFD rather than throwing.
std::string CompactJSONText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool ReadJSONInt(const json& value, int32_t& out)
{
  if (value.is_number_integer() || value.is_number_unsigned())
  {
    // The low 32 bits, as a conversion of the 64-bit integer gives them.
    out = static_cast<int32_t>(static_cast<uint32_t>(value.get<uint64_t>()));
    return true;
  }
  if (value.is_number_float())
  {
    const double v = std::trunc(value.get<double>());
    // Written as a negated range test so that NaN also fails; 3.7 gives 3 and -3.7 gives -3.
    if (!(v >= -2147483648.0 && v <= 2147483647.0))
      return false;
    out = static_cast<int32_t>(v);
    return true;
  }
  if (value.is_boolean())
  {
    out = value.get<bool>() ? 1 : 0;
    return true;
  }
  return false;
}

bool ReadJSONDouble(const json& value, double& out)
{
  if (value.is_number())
  {
    out = value.get<double>();
    // out has been written even when false is returned for a non-finite value.
    return std::isfinite(out);
  }
  if (value.is_boolean())
  {
    out = value.get<bool>() ? 1.0 : 0.0;
    return true;
  }
  return false;
}

std::string FixedNumberText(double value)
{
  // %f of the largest double needs 309 digits before the point.
  char text[400];
  // Six decimals in fixed form, so 0.5 becomes "0.500000"; 400 bytes hold 309 digits plus the
  // sign, the point and the decimals.
  const auto r = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 6);
  if (r.ec != std::errc{})
    return "0.000000";
  return std::string(text, r.ptr);
}

// Closing clears the view's message handler, which captures this, before the object is destroyed.
WebViewEditorDelegate::~WebViewEditorDelegate() { CloseWebView(); }

// ---------------------------------------------------------------------------
// Plug-in to page

void WebViewEditorDelegate::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized)
{
  if (paramIdx < 0 || paramIdx >= NParams())
    return;
  // A plain value is first converted with the parameter's own ToNormalized; a non-finite result is
  // not sent, since JavaScript would not read it as a number.
  if (!normalized)
    value = GetParam(paramIdx)->ToNormalized(value);
  if (!std::isfinite(value))
    return;
  // For example, parameter 3 at 0.25 sends SPVFD(3, 0.250000); the update tag names the parameter,
  // so mPageUpdates can tell its states apart.
  SendScript("SPVFD(" + std::to_string(paramIdx) + ", " + FixedNumberText(value) + ")",
             {ScriptCall::kParameterValue, paramIdx});
}

void WebViewEditorDelegate::SendControlValueFromDelegate(int ctrlTag, double value)
{
  if (!std::isfinite(value))
    return;
  SendScript("SCVFD(" + std::to_string(ctrlTag) + ", " + FixedNumberText(value) + ")",
             {ScriptCall::kControlValue, ctrlTag});
}

void WebViewEditorDelegate::SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* pData)
{
  // Null data or a size of zero or less encodes no bytes. The length sent counts a terminating
  // zero, so 3 bytes encode to 4 characters and send 5.
  const std::string encoded = Base64Encode(pData, pData && dataSize > 0 ? static_cast<size_t>(dataSize) : 0);
  SendScript("SCMFD(" + std::to_string(ctrlTag) + ", " + std::to_string(msgTag) + ", " +
             std::to_string(encoded.size() + 1) + ", \"" + encoded + "\")",
             {ScriptCall::kControlMessage, msgTag});
}

void WebViewEditorDelegate::SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData)
{
  const std::string encoded = Base64Encode(pData, pData && dataSize > 0 ? static_cast<size_t>(dataSize) : 0);
  SendScript("SAMFD(" + std::to_string(msgTag) + ", " + std::to_string(encoded.size() + 1) + ", \"" + encoded + "\")",
             {ScriptCall::kArbitraryMessage, msgTag});
}

void WebViewEditorDelegate::SendMidiMsgFromDelegate(const IMidiMsg& msg)
{
  // Status and data bytes are sent as decimal numbers; every MIDI script carries tag 0.
  SendScript("SMMFD(" + std::to_string(msg.mStatus) + ", " + std::to_string(msg.mData1) + ", " +
             std::to_string(msg.mData2) + ")",
             {ScriptCall::kMidiMessage, 0});
}

void WebViewEditorDelegate::SendJSONFromDelegate(const json& value)
{
  const std::string text = CompactJSONText(value);
  // Text longer than an int can count is dropped, because its size is passed on as an int.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    return;
  SendArbitraryMsgFromDelegate(kNoTag, static_cast<int>(text.size()), text.data());
}

void WebViewEditorDelegate::SendScript(std::string script, PageUpdate update)
{
  // The limit counts the terminating zero, as a formatting buffer of that size would.
  const size_t limit = mMaxJSStringLength > 0 ? static_cast<size_t>(mMaxJSStringLength) - 1 : 0;
  if (script.size() > limit)
    script.resize(limit);
  Script toSend{std::move(script), update};
  // False when no view is open or when the script was handed over to the editor thread.
  if (!OnEditorThread(toSend))
    return;
  QueueOrEvaluateScript(toSend);
}

// The lock is released before delivering: DeliverScriptsFromOtherThreads takes the same
// non-recursive mutex, and taking it again here would deadlock. A handed-over script is moved, so
// the caller's copy is left empty.
bool WebViewEditorDelegate::OnEditorThread(Script& script)
{
  {
    std::lock_guard<std::mutex> lock(mPendingScriptsMutex);
    if (!mWebView)
      return false;
    if (std::this_thread::get_id() != mEditorThread)
    {
      mHandedOver.push_back(std::move(script));
      return false;
    }
  }
  // What other threads sent before this goes before it.
  DeliverScriptsFromOtherThreads();
  return true;
}

void WebViewEditorDelegate::DeliverScriptsFromOtherThreads()
{
  // Swapped out under the lock and evaluated outside it, so other threads can keep handing over
  // scripts while these run; a call from any other thread delivers nothing.
  std::deque<Script> handedOver;
  {
    std::lock_guard<std::mutex> lock(mPendingScriptsMutex);
    if (mHandedOver.empty() || std::this_thread::get_id() != mEditorThread)
      return;
    handedOver.swap(mHandedOver);
  }
  for (const Script& script : handedOver)
    QueueOrEvaluateScript(script);
}

void WebViewEditorDelegate::QueueOrEvaluateScript(const Script& script)
{
  if (!mWebView)
    return;
  // Until the page reports ready, scripts wait in mPendingScripts in the order they came.
  if (mPageReady.load())
    Evaluate(script);
  else
    mPendingScripts.push_back(script);
}

void WebViewEditorDelegate::Evaluate(const Script& script)
{
  // When the view thins repeated states, mPageUpdates decides whether this script only repeats
  // what the page already shows. Meter updates go through the meter path together with their tag.
  if (mThinRepeatedStates && mPageUpdates.Skips(script.update, script.text))
    return;
  if (mPageUpdates.ThinningOf(script.update) == Thinning::kMeter)
    mWebView->EvaluateMeterJavaScript(script.text, script.update.tag);
  else
    mWebView->EvaluateJavaScript(script.text);
}

void WebViewEditorDelegate::FlushPendingScripts()
{
  // Emptiness is tested on every pass, so scripts added while flushing are delivered too, after
  // the earlier ones.
  while (!mPendingScripts.empty())
  {
    const Script script = std::move(mPendingScripts.front());
    mPendingScripts.pop_front();
    if (mWebView)
      Evaluate(script);
  }
}

// ---------------------------------------------------------------------------
// Page to plug-in

void WebViewEditorDelegate::OnMessageFromWebView(std::string_view text) noexcept
{
  // Exceptions from JSON access or from the handlers are caught here, because one escaping a
  // noexcept function would terminate the program.
  try
  {
    HandleMessageFromWebView(text);
  }
  catch (...)
  {
    // A message that cannot be handled is dropped, whatever went wrong: errors
    // never reach the web view or the host.
  }
}

void WebViewEditorDelegate::HandleMessageFromWebView(std::string_view text)
{
  // Parsing without exceptions gives a discarded value for malformed text, so bad input returns
  // quietly.
  const json msg = json::parse(text.begin(), text.end(), nullptr, false);
  if (msg.is_discarded() || !msg.is_object())
    return;
  const auto name = msg.find("msg");
  if (name == msg.end() || !name->is_string())
    return;
  const std::string& kind = name->get_ref<const std::string&>();

  if (kind == "SPVFUI")
  {
    int32_t paramIdx = 0;
    double value = 0.0;
    if (!ReadInt(msg, "paramIdx", paramIdx) || !ReadDouble(msg, "value", value))
      return;
    if (paramIdx < 0 || paramIdx >= NParams())
      return;
    // The page sends normalised values, so anything outside 0 to 1 is clamped; ReadDouble has
    // already refused non-finite values.
    SendParameterValueFromUI(paramIdx, std::clamp(value, 0.0, 1.0));
  }
  else if (kind == "BPCFUI" || kind == "EPCFUI")
  {
    int32_t paramIdx = 0;
    if (!ReadInt(msg, "paramIdx", paramIdx) || paramIdx < 0 || paramIdx >= NParams())
      return;
    if (kind == "BPCFUI")
      BeginInformHostOfParamChangeFromUI(paramIdx);
    else
      EndInformHostOfParamChangeFromUI(paramIdx);
  }
  else if (kind == "SAMFUI")
  {
    const auto data = msg.find("data");
    if (data == msg.end() || !data->is_string())
      return;
    int32_t msgTag = 0;
    int32_t ctrlTag = 0;
    if (!ReadInt(msg, "msgTag", msgTag) || !ReadInt(msg, "ctrlTag", ctrlTag))
      return;
    const std::string& encoded = data->get_ref<const std::string&>();
    // Sized from the text's length, padding included, so a padded payload keeps
    // its one or two zero bytes; a zero always follows for readers of text.
    const size_t size = encoded.size() / 4 * 3 + (encoded.size() % 4) * 3 / 4;
    if (size > static_cast<size_t>(std::numeric_limits<int>::max()))
      return;
    std::vector<uint8_t> bytes(size + 1, 0);
    Base64DecodeInto(encoded, bytes.data(), size);
    SendArbitraryMsgFromUI(msgTag, ctrlTag, static_cast<int>(size), bytes.data());
  }
  else if (kind == "SMMFUI")
  {
    int32_t status = 0, data1 = 0, data2 = 0;
    if (!ReadInt(msg, "statusByte", status) || !ReadInt(msg, "dataByte1", data1) || !ReadInt(msg, "dataByte2", data2))
      return;
    IMidiMsg midi;
    // Only the low 8 bits are kept, so 300 becomes 44.
    midi.mStatus = static_cast<uint8_t>(status);
    midi.mData1 = static_cast<uint8_t>(data1);
    midi.mData2 = static_cast<uint8_t>(data2);
    SendMidiMsgFromUI(midi);
  }
  else if (kind == "SKPFUI")
  {
    int32_t keyCode = 0;
    bool shift = false, control = false, alt = false, isUp = false;
    const auto utf8 = msg.find("utf8");
    // Every field must be present; the modifier and isUp flags must be JSON booleans.
    if (!ReadInt(msg, "keyCode", keyCode) || utf8 == msg.end() || !utf8->is_string() || !ReadBool(msg, "S", shift) ||
        !ReadBool(msg, "C", control) || !ReadBool(msg, "A", alt) || !ReadBool(msg, "isUp", isUp))
      return;
    IKeyPress key;
    key.VK = PageKeyCodeToVK(keyCode);
    const std::string& keyText = utf8->get_ref<const std::string&>();
    // At most sizeof(key.utf8) - 1 bytes are copied, so longer text is cut and the last byte is
    // left untouched.
    keyText.copy(key.utf8, sizeof(key.utf8) - 1);
    key.S = shift;
    key.C = control;
    key.A = alt;
    if (isUp)
      OnKeyUp(key);
    else
      OnKeyDown(key);
  }
  else if (kind == "CTXMFUI")
  {
    int32_t paramIdx = 0;
    double x = 0.0, y = 0.0, dpr = 0.0;
    if (!ReadInt(msg, "paramIdx", paramIdx) || !ReadDouble(msg, "x", x) || !ReadDouble(msg, "y", y) ||
        !ReadDouble(msg, "dpr", dpr))
      return;
    // Each value must fit a float before it is narrowed for ShowHostContextMenu.
    if (!FitsFloat(x) || !FitsFloat(y) || !FitsFloat(dpr))
      return;
    ShowHostContextMenu(paramIdx, static_cast<float>(x), static_cast<float>(y), static_cast<float>(dpr));
  }
  else if (kind == "JSREADY")
  {
    LogLine("Received JSREADY message from JavaScript - DOM is ready!");
    OnWebContentLoaded();
  }
}

void WebViewEditorDelegate::SendArbitraryMsgFromUI(int msgTag, int ctrlTag, int dataSize, const void* pData)
{
  static const uint8_t kNoBytes = 0;
  // A null pointer is replaced by a pointer to one zero byte, so OnMessage is never given null.
  OnMessage(msgTag, ctrlTag, dataSize, pData ? pData : &kNoBytes);
}

void WebViewEditorDelegate::ShowHostContextMenu(int paramIdx, float x, float y, float dpr)
{
  if (paramIdx < 0 || paramIdx >= NParams())
    return;
  // Page coordinates times the device pixel ratio give pixels, computed in double: x 100 with dpr
  // 2 gives 200.
  const double xPx = static_cast<double>(x) * dpr;
  const double yPx = static_cast<double>(y) * dpr;
  if (!std::isfinite(xPx) || !std::isfinite(yPx))
    return;
  OpenHostContextMenu(paramIdx, xPx, yPx);
}

void WebViewEditorDelegate::OnWebContentLoaded()
{
  LogLine("OnWebContentLoaded called!");
  // Set first, so the parameter message below is evaluated directly rather than queued, and
  // reaches the page ahead of the scripts flushed after it.
  mPageReady = true;
  // The page may be a new one (its web process died and it was loaded again): it shows nothing yet.
  mPageUpdates.Clear();
  LogLine("WebView is now ready!");

  json message = json::object();
  message["id"] = "params";
  json params = json::array();
  for (int i = 0; i < NParams(); ++i)
  {
    std::string description;
    GetJSON(description, i);
    // Each description is parsed back; one that does not parse is left out of the list rather than
    // breaking the whole message.
    json parsed = json::parse(description, nullptr, false);
    if (!parsed.is_discarded())
      params.push_back(std::move(parsed));
  }
  message["params"] = std::move(params);

  LogLine("Sending params via SendJSONFromDelegate");
  SendJSONFromDelegate(message);
  FlushPendingScripts();
  // OnUIOpen runs only after the queued scripts have been delivered.
  OnUIOpen();
  // The page is ready on the editor thread, which alone calls the view: shown behind every opening script.
  if (mWebView)
    mWebView->ShowPage();
}

void WebViewEditorDelegate::GetJSON(std::string& buffer, int paramIdx) const
{
  if (paramIdx < 0 || paramIdx >= NParams())
    return;
  const IParam* param = GetParam(paramIdx);
  // JSON has no NaN or infinity, so such values are written as 0.000000.
  auto number = [](double v) { return FixedNumberText(std::isfinite(v) ? v : 0.0); };

  buffer += "{";
  buffer += "\"id\":" + std::to_string(paramIdx) + ", ";
  buffer += "\"name\":" + QuotedJSONText(param->GetName()) + ", ";
  switch (param->Type())
  {
    case IParam::kTypeBool: buffer += "\"type\":\"bool\", "; break;
    case IParam::kTypeInt: buffer += "\"type\":\"int\", "; break;
    case IParam::kTypeEnum: buffer += "\"type\":\"enum\", "; break;
    case IParam::kTypeDouble: buffer += "\"type\":\"float\", "; break;
    // A parameter of type none gets no "type" key.
    case IParam::kTypeNone: break;
  }
  buffer += "\"min\":" + number(param->GetMin()) + ", ";
  buffer += "\"max\":" + number(param->GetMax()) + ", ";
  buffer += "\"default\":" + number(param->GetDefault()) + ", ";
  buffer += "\"step\":" + number(param->GetStep()) + ", ";
  buffer += "\"rate\":\"control\",";
  // Every parameter of ours has the linear shape, whose display type is 0.
  buffer += "\"displayType\":0,";
  int index = 0;
  // The label is sent empty when the current value, truncated to an index (2.7 gives 2), has a
  // display text of its own.
  const bool hasDisplayText = DisplayIndex(param->Value(), index) && param->GetDisplayText(index)[0] != '\0';
  buffer += "\"label\":" + QuotedJSONText(hasDisplayText ? "" : param->GetLabel());
  buffer += "}";
}

// ---------------------------------------------------------------------------
// The editor and its web view

void WebViewEditorDelegate::OpenWebView(IWebView& view)
{
  // The caller's thread becomes the editor thread, so scripts sent later from it are evaluated
  // directly and those from other threads are handed over.
  IWebView* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(mPendingScriptsMutex);
    previous = mWebView;
    mWebView = &view;
    mEditorThread = std::this_thread::get_id();
  }
  if (previous && previous != &view)
    previous->SetMessageHandler({});
  view.SetMessageHandler([this](std::string_view message) { OnMessageFromWebView(message); });
  view.SetSize(mEditorWidth, mEditorHeight);
  // Thinning follows the new view's setting, and records from a previous page are dropped.
  mThinRepeatedStates = view.ThinsRepeatedStates();
  mPageUpdates.Clear();
  if (mEditorInitFunc)
    mEditorInitFunc();
}

void WebViewEditorDelegate::CloseWebView()
{
  IWebView* view = nullptr;
  {
    std::lock_guard<std::mutex> lock(mPendingScriptsMutex);
    view = mWebView;
    mWebView = nullptr;
    mEditorThread = {};
    // Scripts handed over for the closed view are discarded with it.
    mHandedOver.clear();
  }
  if (view)
    view->SetMessageHandler({});
  mPendingScripts.clear();
  mPageUpdates.Clear();
}

bool WebViewEditorDelegate::HasWebView() const
{
  // Locked because OpenWebView and CloseWebView write mWebView under the same mutex.
  std::lock_guard<std::mutex> lock(mPendingScriptsMutex);
  return mWebView != nullptr;
}

void WebViewEditorDelegate::LoadHTML(std::string_view html)
{
  if (!mWebView)
    return;
  // A new document shows nothing yet, so states already recorded must not thin its first updates.
  mPageUpdates.Clear();
  mWebView->LoadHTML(html);
}

void WebViewEditorDelegate::EvaluateJavaScript(std::string_view script)
{
  // Sent with an empty update tag and evaluated at once, without waiting in the pending queue for
  // the page to report ready.
  Script toSend{std::string(script), {}};
  if (OnEditorThread(toSend))
    Evaluate(toSend);
}

void WebViewEditorDelegate::SetEditorSize(int widthPx, int heightPx)
{
  // Only stores the size: nothing is clamped, applied to the view or reported to the host, unlike
  // Resize.
  mEditorWidth = widthPx;
  mEditorHeight = heightPx;
}

void WebViewEditorDelegate::Resize(int widthPx, int heightPx)
{
  // The page keeps its own size limits; only a size no window can have is lifted to one pixel.
  mEditorWidth = std::max(widthPx, 1);
  // For example, a width of 0 or -5 becomes 1, and the clamped size is what the view and
  // EditorResizeFromDelegate receive.
  mEditorHeight = std::max(heightPx, 1);
  if (mWebView)
    mWebView->SetSize(mEditorWidth, mEditorHeight);
  EditorResizeFromDelegate(mEditorWidth, mEditorHeight);
}
} // namespace iplug
