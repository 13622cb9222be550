// The host state chunk: a signed 32-bit little-endian text length, then the
// compact JSON document
//   {"calc_limiter_gain":1.0,"calc_release_time":500.0,"calc_thrust_gain":1.0,
//    "custom_state":1,"is_processing":false,"limiter_gain":1.0,
//    "params":[{"name":"Target Loudness","value":-14.0},...],
//    "thrust_gain":1.0,"version":"1.0.1"}
// (keys in ascending byte order, which is how the JSON library keeps objects).
//
// Reading decisions:
// - A chunk is read whole or not at all: it is checked completely before
//   anything changes, and one that is refused changes nothing and returns -1.
//   A host that cannot report the refusal then keeps the sound it had, rather
//   than half a project's settings.
// - A JSON object is the state. Its "params" elements must each be an object
//   with a string "name"; a name we know needs a finite number "value". The
//   analysis fields are read only beside "custom_state" (a number or boolean),
//   each a number when present, "is_processing" a boolean. Anything else of the
//   wrong type refuses the chunk. Unknown keys and names are passed over.
// - Only a text that does not parse as JSON (or an empty or missing text) may
//   be the older binary layout, one double per parameter from the chunk's
//   start, and only when it has exactly that size (optionally followed by the
//   format wrapper's 32-bit bypass word) and every value is finite and within
//   its parameter's range, as its writer always left them: so 36 zero bytes or
//   random bytes are refused, not read as settings. A document that parsed is
//   never re-read as raw doubles.
// - Every value is brought into the range its producer can give: parameters to
//   their own range, the gains to the range the solvers search, the release
//   time to the range the analysis estimates (a non-finite gain, or a release
//   time not above zero, takes the member's initial value first). So no chunk
//   can make the audio path overflow.
// - Numbers are converted without undefined behaviour: a "custom_state" outside
//   the 32-bit range counts as a state that is not restored as finished (idle).
// - Nothing non-finite is ever written: such a member is written as its initial value.
// - The returned position is where the state ends: after the text, or after the
//   binary layout's doubles, so a caller reading a word after the chunk never
//   reads it from the chunk.
//
// Re-arm hand-over: a restore that ends in apply with processing on must
// reconfigure the limiters and drive filters, which the audio thread may be
// running at that very moment. The restoring thread therefore never touches them:
// it marks the reset pending, and the audio thread redesigns the filters and
// sets the limiters' rate and channel count before its next block (the pending
// reset of ProcessBlock). That block also rewinds the recording, which the apply
// state no longer needs.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analysis/AnalysisMath.h"
#include "core/TavrinQuorvane.h"

using namespace iplug;
using nlohmann::json;

namespace
{
constexpr double kInitialGain = 1.0;
constexpr double kInitialReleaseMs = 500.0;
// The chunk's own bypass word, which a format wrapper may write after it.
constexpr int kWrapperWordBytes = 4;

double FiniteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

double SolverGainRange(double gain)
{
  return std::clamp(FiniteOr(gain, kInitialGain), tq::SolverDbToGain(-tq::kMaxSolverGainDb),
                    tq::SolverDbToGain(tq::kMaxSolverGainDb));
}

double ReleaseRange(double ms)
{
  const double known = std::isfinite(ms) && ms > 0.0 ? ms : kInitialReleaseMs;
  return std::clamp(known, tq::kMinReleaseMs, tq::kMaxReleaseMs);
}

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

// Everything a chunk restores, checked and in range, before any of it is applied.
struct ParsedState
{
  std::array<std::optional<double>, kNumParams> params;
  std::optional<double> thrustGain, limiterGain, calcThrustGain, calcLimiterGain, calcReleaseTime;
  bool hasAnalysis = false; // "custom_state" was there: state and processing flag change
  bool finished = false;    // "custom_state" was confirm or apply
  bool isProcessing = false;
  int end = -1;
};

// Parameters by exact name, each constrained to its range; false for an
// element of the wrong shape.
bool ParseParams(const json& doc, const IEditorDelegate& plug, ParsedState& out)
{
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
    for (int i = 0; i < plug.NParams() && i < kNumParams; ++i)
    {
      const IParam* param = plug.GetParam(i);
      if (nameText != param->GetName())
        continue;
      const auto value = element.find("value");
      if (value == element.end() || !value->is_number() || !std::isfinite(value->get<double>()))
        return false;
      out.params[static_cast<size_t>(i)] = param->Constrain(value->get<double>());
    }
  }
  return true;
}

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

// Reads one optional number key into its range; false when present with another type.
bool ReadNumber(const json& doc, const char* key, std::optional<double>& out, double (*range)(double))
{
  const auto it = doc.find(key);
  if (it == doc.end())
    return true;
  if (!it->is_number())
    return false;
  out = range(it->get<double>());
  return true;
}

bool ParseAnalysis(const json& doc, ParsedState& out)
{
  const auto stateKey = doc.find("custom_state");
  if (stateKey == doc.end())
    return true;
  const std::optional<int64_t> state = StateNumber(*stateKey);
  if (!state)
    return false;
  if (!ReadNumber(doc, "thrust_gain", out.thrustGain, SolverGainRange) ||
      !ReadNumber(doc, "limiter_gain", out.limiterGain, SolverGainRange) ||
      !ReadNumber(doc, "calc_thrust_gain", out.calcThrustGain, SolverGainRange) ||
      !ReadNumber(doc, "calc_limiter_gain", out.calcLimiterGain, SolverGainRange) ||
      !ReadNumber(doc, "calc_release_time", out.calcReleaseTime, ReleaseRange))
    return false;
  const auto processing = doc.find("is_processing");
  if (processing != doc.end() && !processing->is_boolean())
    return false;
  out.isProcessing = processing != doc.end() && processing->get<bool>();
  out.finished = *state == kAnalysisConfirm || *state == kAnalysisApply;
  out.hasAnalysis = true;
  return true;
}

// The older layout: one double per parameter from startPos, nothing after it
// but, perhaps, a format wrapper's bypass word.
std::optional<ParsedState> ParseBinary(const IByteChunk& chunk, int startPos, const IEditorDelegate& plug)
{
  const int nParams = std::min(plug.NParams(), static_cast<int>(kNumParams));
  const int64_t bytes = int64_t{8} * nParams;
  const int64_t remaining = int64_t{chunk.Size()} - startPos;
  if (startPos < 0 || (remaining != bytes && remaining != bytes + kWrapperWordBytes))
    return std::nullopt;
  ParsedState out;
  int pos = startPos;
  for (int i = 0; i < nParams; ++i)
  {
    double v = 0.0;
    pos = chunk.Get(&v, pos);
    const IParam* param = plug.GetParam(i);
    if (pos < 0 || !std::isfinite(v) || v < param->GetMin() || v > param->GetMax())
      return std::nullopt;
    out.params[static_cast<size_t>(i)] = param->Constrain(v);
  }
  out.end = pos;
  return out;
}

std::optional<ParsedState> ParseState(const IByteChunk& chunk, int startPos, const IEditorDelegate& plug)
{
  const ChunkText found = FindText(chunk, startPos);
  if (found.end < 0)
    return std::nullopt;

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
  if (!doc)
    return ParseBinary(chunk, startPos, plug);

  ParsedState out;
  if (!doc->is_object() || !ParseParams(*doc, plug, out) || !ParseAnalysis(*doc, out))
    return std::nullopt;
  out.end = found.end;
  return out;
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

int TavrinQuorvane::CheckState(const IByteChunk& chunk, int startPos) const
{
  const std::optional<ParsedState> parsed = ParseState(chunk, startPos, *this);
  return parsed ? parsed->end : -1;
}

int TavrinQuorvane::UnserializeState(const IByteChunk& chunk, int startPos)
{
  const std::optional<ParsedState> parsed = ParseState(chunk, startPos, *this);
  if (!parsed)
    return -1;

  for (int i = 0; i < kNumParams; ++i)
  {
    if (parsed->params[static_cast<size_t>(i)])
      GetParam(i)->Set(*parsed->params[static_cast<size_t>(i)]);
  }
  {
    // One step against the analysis thread: a restored workflow state cancels an
    // analysis in progress first, so what is restored here is what stays when
    // that run ends.
    std::lock_guard<std::mutex> lock(mWorkflowMutex);
    if (parsed->hasAnalysis)
      CancelAnalysisLocked();
    // The gains and the processing switch reach the audio thread as one set.
    PathSettingsWrite write(*this);
    if (parsed->thrustGain)
      mThrustGain = *parsed->thrustGain;
    if (parsed->limiterGain)
      mLimiterGain = *parsed->limiterGain;
    if (parsed->calcThrustGain)
      mCalcThrustGain = *parsed->calcThrustGain;
    if (parsed->calcLimiterGain)
      mCalcLimiterGain = *parsed->calcLimiterGain;
    if (parsed->calcReleaseTime)
      mCalcReleaseTime = *parsed->calcReleaseTime;
    if (parsed->hasAnalysis)
    {
      // A finished analysis comes back as apply, so the next idle tick
      // applies the computed gains; anything else comes back idle.
      mAnalysisState.exchange(parsed->finished ? kAnalysisApply : kAnalysisIdle);
      mIsProcessing.exchange(parsed->finished || parsed->isProcessing);
    }
  }

  OnParamReset(kPresetRecall);
  mTargetLoudness = GetParam(kParamTargetLoudness)->Value();
  mLoudnessTrim = GetParam(kParamLoudnessTrim)->Value();
  mCeiling = GetParam(kParamCeiling)->Value();

  // Restored into apply with processing on: the audio thread re-arms the chain
  // (drive filters, the limiters' rate and channels) before its next block, or
  // before the hand-over when a bypass ends first. The re-arm keeps what the
  // look-ahead holds, so a restore while the music plays loses no frame.
  if (mIsProcessing.load() && mAnalysisState.load() == kAnalysisApply)
    mResetPending = true;
  return parsed->end;
}
