#pragma once
// Runnable one-stage filters: a design branch and a filter branch over one
// shared cascade. The drive filters of the thrust saturator are
// `BiquadHighPass<1>` and `BiquadHighShelf<1>`, run one frame at a time:
//
//   filter.Process(1, &sample, 0);   // [audio thread] inline, no loops
//
// Construction leaves the history zero and the stage the identity, so a
// filter that has not been designed yet passes its input (plus the
// anti-denormal offset). Copies and assignments are deep: each object owns
// its coefficients and history (see Cascade.h).
//
// Any sample rate keeps these filters finite: where a corner lands at or
// beyond Nyquist (rates under 120 Hz for the 60 Hz high-pass, under 1,600 Hz
// for the 800 Hz shelf) the design falls back to a pass-through stage or the
// stable alias (BiquadDesigns.h).
//
// Other designs run the same way by joining their design class with a
// history class, e.g. `struct LowPass : BiquadLp, BiquadFilter<2> {};`.

#include "dsp/filters/BiquadDesigns.h"
#include "dsp/filters/CascadeFilter.h"

namespace DspOld {

template <int Channels>
class BiquadHighPass : public BiquadHp, public BiquadFilter<Channels> {};

template <int Channels>
class BiquadHighShelf : public BiquadHs, public BiquadFilter<Channels> {};

}  // namespace DspOld
