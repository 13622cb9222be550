#pragma once
// One channel of the thrust saturator: a waveshaper whose drive follows a
// high-passed, shelved copy of the signal, so bright transients are driven less.
#include "dsp/filters/BiquadFilters.h"

struct ThrustChannel
{
  double baseDrive = 0.5;
  double driveSlope = -0.5;
  bool clipAtUnity = false;
  double c1 = 1.5;
  double c2 = -0.0;
  double c3 = -0.5;
  double c4 = 0.0625;
  DspOld::BiquadHighPass<1> highPass;
  DspOld::BiquadHighShelf<1> highShelf;

  // [audio thread, or the analysis thread on its private records]
  // Runs the drive filters one frame further and returns the shaped sample.
  double Saturate(double x);

  // The per-block drive settings: drive 1.0 at a silent filtered level.
  void SetBlockDefaults()
  {
    baseDrive = 1.0;
    driveSlope = -0.5;
    clipAtUnity = false;
    c1 = 2.0;
    c2 = -1.0;
    c3 = 0.0;
    c4 = 0.0;
  }

  // Designs both drive filters for a sample rate in Hz.
  void DesignFilters(double sampleRate);

  // Forgets the signal the drive filters have seen; their design stays.
  void ClearFilters()
  {
    highPass.Reset();
    highShelf.Reset();
  }
};
