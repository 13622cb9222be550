#pragma once
// Processor features as the filter library sees them. Only `sse3` is read:
// it lets a two-channel cascade run both channels in one vector register.
//
// The record starts with every flag clear, as constant initialisation, so a
// probe that fills it from another file's static initialisation can never be
// undone by this file's initialisation running later. The Windows editions
// fill it with their start-up probe; this build has no probe and tests set
// the flag themselves. Written once before any filter runs, read-only after.

struct CpuFeatures {
  constexpr CpuFeatures() = default;

  bool mmx = false;
  bool fxsr = false;
  bool sse = false;
  bool sse3 = false;
  bool ssse3 = false;
  bool sse41 = false;
  bool sse42 = false;
};

// The process-wide record. [written once at module load, read on any thread]
extern constinit CpuFeatures gCpuFeatures;
