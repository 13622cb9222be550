#pragma once
// A host-visible parameter: its range, step and shape, its value (atomic, since
// the host's audio thread, the main thread and state restores all write it) and
// the conversion between real values, normalised values and display text.
#include <atomic>
#include <string>
#include <vector>

namespace iplug
{
class IParam
{
public:
  enum EParamType
  {
    kTypeNone,
    kTypeBool,
    kTypeInt,
    kTypeEnum,
    kTypeDouble
  };

  enum EParamUnit
  {
    kUnitPercentage,
    kUnitSeconds,
    kUnitMilliseconds,
    kUnitSamples,
    kUnitDB,
    kUnitLinearGain,
    kUnitPan,
    kUnitPhase,
    kUnitDegrees,
    kUnitMeters,
    kUnitRate,
    kUnitRatio,
    kUnitFrequency,
    kUnitOctaves,
    kUnitCents,
    kUnitAbsCents,
    kUnitSemitones,
    kUnitMIDINote,
    kUnitMIDICtrlNum,
    kUnitBPM,
    kUnitBeats,
    kUnitCustom
  };

  enum EFlags
  {
    kFlagsNone = 0,
    kFlagCannotAutomate = 0x1,
    kFlagStepped = 0x2,
    kFlagNegateDisplay = 0x4,
    kFlagSignDisplay = 0x8,
    kFlagMeta = 0x10,
  };

  // Only the linear shape is used by this product; the type keeps the call
  // sites reading as they would with other shapes.
  struct ShapeLinear
  {
  };

  IParam() = default;
  IParam(const IParam&) = delete;
  IParam& operator=(const IParam&) = delete;

  // [main thread] Set-up, before the host sees the parameter.
  void InitBool(const char* name, bool defaultValue, const char* label = "", int flags = 0,
                const char* group = "", const char* offText = "off", const char* onText = "on");
  void InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                  const char* label = "", int flags = 0, const char* group = "",
                  const ShapeLinear& shape = ShapeLinear{}, EParamUnit unit = kUnitCustom);

  // [any thread]
  double Value() const { return mValue.load(std::memory_order_relaxed); }
  bool Bool() const { return Value() >= 0.5; }
  // Stores v as it is; callers that take outside values go through Constrain first.
  void Set(double v) { mValue.store(v, std::memory_order_relaxed); }
  void SetNormalized(double normalized) { Set(FromNormalized(normalized)); }
  void SetToDefault() { Set(mDefault); }
  double GetNormalized() const { return ToNormalized(Value()); }

  // Clamps to the range and, for a stepped parameter, snaps to the nearest step
  // (halves away from zero). NaN takes the default.
  double Constrain(double v) const;
  // Real value → 0..1 through the shape, after Constrain.
  double ToNormalized(double nonNormalizedValue) const;
  // 0..1 (clipped) → real value, snapped and clamped.
  double FromNormalized(double normalizedValue) const;

  // Text for a value as a host or the page shows it, without the label:
  // the display texts of a bool, or the number with as many decimals as the step needs.
  std::string GetDisplayForValue(double value) const;
  std::string GetDisplay() const { return GetDisplayForValue(Value()); }
  // Parses display text (a display text of a bool, or a number); false when not understood.
  bool StringToValue(const std::string& text, double& value) const;

  const char* GetName() const { return mName.c_str(); }
  const char* GetLabel() const { return mLabel.c_str(); }
  const char* GetGroup() const { return mGroup.c_str(); }
  EParamType Type() const { return mType; }
  EParamUnit Unit() const { return mUnit; }
  int GetFlags() const { return mFlags; }
  bool GetStepped() const { return (mFlags & kFlagStepped) != 0; }
  bool GetMeta() const { return (mFlags & kFlagMeta) != 0; }
  bool GetCanAutomate() const { return (mFlags & kFlagCannotAutomate) == 0; }
  double GetMin() const { return mMin; }
  double GetMax() const { return mMax; }
  double GetRange() const { return mMax - mMin; }
  double GetStep() const { return mStep; }
  double GetDefault(bool normalized = false) const { return normalized ? ToNormalized(mDefault) : mDefault; }
  int GetDisplayPrecision() const { return mDisplayPrecision; }
  int NDisplayTexts() const { return static_cast<int>(mDisplayTexts.size()); }
  const char* GetDisplayText(int index) const;

private:
  std::string mName;
  std::string mLabel;
  std::string mGroup;
  EParamType mType = kTypeNone;
  EParamUnit mUnit = kUnitCustom;
  int mFlags = 0;
  double mMin = 0.0;
  double mMax = 1.0;
  double mStep = 1.0;
  double mDefault = 0.0;
  int mDisplayPrecision = 0;
  std::vector<std::string> mDisplayTexts;
  std::atomic<double> mValue{0.0};
};
} // namespace iplug
