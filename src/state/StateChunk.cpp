// The host state chunk: a signed 32-bit little-endian text length, then the
// compact JSON document
//   {"calc_limiter_gain":1.0,"calc_release_time":500.0,"calc_thrust_gain":1.0,
//    "custom_state":1,"is_processing":false,"limiter_gain":1.0,
//    "params":[{"name":"Target Loudness","value":-14.0},...],
//    "thrust_gain":1.0,"version":"1.0.1"}
// (keys in ascending byte order, which is how the JSON library keeps objects).
//
// Reading decisions:
// - Only text that does not parse as JSON (or an empty or missing text) is read
//   as the older binary layout, one double per parameter. A document that parsed
//   is never re-read as raw doubles: an error of type inside it stops the reading,
//   and what was restored before the error stays.
// - Numbers are converted without undefined behaviour: a "custom_state" outside
//   the 32-bit range counts as a state that is not restored as finished (idle);
//   a non-finite gain or release time, or a release time not above zero, takes
//   the member's initial value (1.0, 500.0).
// - Nothing non-finite is ever written: such a member is written as its initial value.
// - The returned position is never inside the chunk's text nor inside what the
//   binary reader consumed, so a caller reading a word after the chunk never
//   reads it from the chunk. A negative length counts as no text.
//
// Re-arm hand-over: a restore that ends in apply with processing on must
// reconfigure the limiters and drive filters, which the audio thread may be
// running at that very moment. The restoring thread therefore never touches them:
// it marks the reset pending, and the audio thread redesigns the filters and
// sets the limiters' rate and channel count before its next block (the pending
// reset of ProcessBlock). That block also zeroes the recording, which the apply
// state no longer needs.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/TavrinQuorvane.h"

using namespace iplug;
using nlohmann::json;

namespace
{
constexpr double kInitialGain = 1.0;
constexpr double kInitialReleaseMs = 500.0;

double FiniteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

struct ChunkText
{
  std::string_view text;
  // Where the chunk's text ends: start + 4 + n (clamped to INT_MAX), start + 4
  // for a negative n, -1 when no length fits.
  int end = -1;
};

ChunkText FindText(const IByteChunk& chunk, int startPos)
{
  ChunkText found;
  int32_t n = 0;
  if (chunk.Get(&n, startPos) < 0)
    return found;
  const int64_t textStart = int64_t{startPos} + 4;
  if (n < 0)
  {
    found.end = static_cast<int>(textStart);
    return found;
  }
  const int64_t textEnd = textStart + n;
  found.end = static_cast<int>(std::min<int64_t>(textEnd, INT_MAX));
  if (n >= 1 && textEnd <= chunk.Size())
  {
    const char* text = reinterpret_cast<const char*>(chunk.GetData()) + textStart;
    found.text = std::string_view(text, strnlen(text, static_cast<size_t>(n)));
  }
  return found;
}

// Parameters by name, each snapped and clamped; false at the first element of
// the wrong shape (those before it stay restored).
bool RestoreParams(const json& doc, IEditorDelegate& plug)
{
  if (doc.is_null())
    return true;
  if (!doc.is_object())
    return false;
  const auto params = doc.find("params");
  if (params == doc.end() || params->is_null() || (params->is_object() && params->empty()))
    return true;
  if (!params->is_array())
    return false;
  for (const json& element : *params)
  {
    if (!element.is_object())
      return false;
    const auto name = element.find("name");
    if (name == element.end() || !name->is_string())
      return false;
    const std::string& nameText = name->get_ref<const std::string&>();
    for (int i = 0; i < plug.NParams(); ++i)
    {
      IParam* param = plug.GetParam(i);
      if (nameText != param->GetName())
        continue;
      const auto value = element.find("value");
      if (value == element.end() || !value->is_number())
        return false;
      param->Set(param->Constrain(value->get<double>()));
    }
  }
  return true;
}

// The analysis fields as far as they could be read; `complete` when the reading
// reached the end, so the state and the processing flag may change.
struct RestoredAnalysis
{
  std::optional<double> thrustGain, limiterGain, calcThrustGain, calcLimiterGain, calcReleaseTime;
  bool finished = false; // "custom_state" was confirm or apply
  bool isProcessing = false;
  bool complete = false;
};

// "custom_state" as a state number: booleans as 0 and 1, floating numbers cut
// toward zero. std::nullopt for a type that is no number; -1 for a number
// outside the 32-bit range.
std::optional<int64_t> StateNumber(const json& value)
{
  if (value.is_boolean())
    return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer() && !value.is_number_unsigned())
  {
    const int64_t v = value.get<int64_t>();
    return (v >= INT32_MIN && v <= INT32_MAX) ? v : -1;
  }
  if (value.is_number_unsigned())
  {
    const uint64_t v = value.get<uint64_t>();
    return v <= INT32_MAX ? static_cast<int64_t>(v) : -1;
  }
  if (value.is_number_float())
  {
    const double v = std::trunc(value.get<double>());
    return (v >= -2147483648.0 && v <= 2147483647.0) ? static_cast<int64_t>(v) : -1;
  }
  return std::nullopt;
}

// Reads one optional number key; false when present with another type.
bool ReadNumber(const json& doc, const char* key, std::optional<double>& out, double fallback, bool positive)
{
  const auto it = doc.find(key);
  if (it == doc.end())
    return true;
  if (!it->is_number())
    return false;
  const double v = it->get<double>();
  out = (std::isfinite(v) && (!positive || v > 0.0)) ? v : fallback;
  return true;
}

bool ReadAnalysis(const json& doc, RestoredAnalysis& out)
{
  if (!doc.is_object())
    return true;
  const auto stateKey = doc.find("custom_state");
  if (stateKey == doc.end())
    return true;
  const std::optional<int64_t> state = StateNumber(*stateKey);
  if (!state)
    return false;
  if (!ReadNumber(doc, "thrust_gain", out.thrustGain, kInitialGain, false) ||
      !ReadNumber(doc, "limiter_gain", out.limiterGain, kInitialGain, false) ||
      !ReadNumber(doc, "calc_thrust_gain", out.calcThrustGain, kInitialGain, false) ||
      !ReadNumber(doc, "calc_limiter_gain", out.calcLimiterGain, kInitialGain, false) ||
      !ReadNumber(doc, "calc_release_time", out.calcReleaseTime, kInitialReleaseMs, true))
    return false;
  const auto processing = doc.find("is_processing");
  if (processing != doc.end() && !processing->is_boolean())
    return false;
  out.isProcessing = processing != doc.end() && processing->get<bool>();
  out.finished = *state == kAnalysisConfirm || *state == kAnalysisApply;
  out.complete = true;
  return true;
}
} // namespace

bool TavrinQuorvane::SerializeState(IByteChunk& chunk) const
{
  json params = json::array();
  for (int i = 0; i < NParams(); ++i)
  {
    const IParam* param = GetParam(i);
    json element = json::object();
    element["name"] = param->GetName();
    element["value"] = FiniteOr(param->Value(), param->GetDefault());
    params.push_back(std::move(element));
  }

  json doc = json::object();
  doc["version"] = tq::kVersionStr;
  doc["params"] = std::move(params);
  doc["custom_state"] = static_cast<int32_t>(mAnalysisState.load());
  doc["thrust_gain"] = FiniteOr(mThrustGain.load(), kInitialGain);
  doc["limiter_gain"] = FiniteOr(mLimiterGain.load(), kInitialGain);
  doc["calc_thrust_gain"] = FiniteOr(mCalcThrustGain.load(), kInitialGain);
  doc["calc_limiter_gain"] = FiniteOr(mCalcLimiterGain.load(), kInitialGain);
  doc["calc_release_time"] = FiniteOr(mCalcReleaseTime.load(), kInitialReleaseMs);
  doc["is_processing"] = mIsProcessing.load();

  const std::string text = doc.dump();
  const auto length = static_cast<int32_t>(text.size());
  chunk.Put(&length);
  chunk.PutBytes(text.data(), length);
  return chunk.Size() > 0;
}

int TavrinQuorvane::UnserializeState(const IByteChunk& chunk, int startPos)
{
  const ChunkText found = FindText(chunk, startPos);

  std::optional<json> doc;
  if (!found.text.empty())
  {
    try
    {
      doc = json::parse(found.text.begin(), found.text.end());
    }
    catch (const json::exception&)
    {
      doc.reset();
    }
  }

  int end = found.end;
  if (doc)
  {
    RestoredAnalysis analysis;
    if (RestoreParams(*doc, *this))
      ReadAnalysis(*doc, analysis);
    if (analysis.thrustGain)
      mThrustGain = *analysis.thrustGain;
    if (analysis.limiterGain)
      mLimiterGain = *analysis.limiterGain;
    if (analysis.calcThrustGain)
      mCalcThrustGain = *analysis.calcThrustGain;
    if (analysis.calcLimiterGain)
      mCalcLimiterGain = *analysis.calcLimiterGain;
    if (analysis.calcReleaseTime)
      mCalcReleaseTime = *analysis.calcReleaseTime;
    if (analysis.complete)
    {
      // T12: a finished analysis comes back as apply, so the next idle tick
      // applies the computed gains; anything else comes back idle.
      mAnalysisState.exchange(analysis.finished ? kAnalysisApply : kAnalysisIdle);
      mIsProcessing.exchange(analysis.finished || analysis.isProcessing);
    }
  }
  else
  {
    const int binaryEnd = UnserializeParams(chunk, startPos);
    if (binaryEnd > startPos)
      end = std::max(end, binaryEnd);
  }

  OnParamReset(kPresetRecall);
  mTargetLoudness = GetParam(kParamTargetLoudness)->Value();
  mLoudnessTrim = GetParam(kParamLoudnessTrim)->Value();
  mCeiling = GetParam(kParamCeiling)->Value();

  if (mIsProcessing.load() && mAnalysisState.load() == kAnalysisApply)
    mResetPending = true;
  return end;
}
