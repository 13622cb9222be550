#pragma once
// Analog prototypes whose roots have closed forms: Butterworth, Chebyshev
// type I and type II, each as a low-pass and as a low shelf. `Design` fills
// the layout in the s-plane with the band edge at 1 rad/s: `order` poles and
// `order` zeros (a zero at infinity is (+inf, 0)), the normal frequency (0 for
// the low-passes, pi, the high end, for the shelves) and the normal gain.
// The elliptic and Bessel prototypes are in EllipticPrototype.h and
// BesselPrototype.h.
//
// Each prototype derives virtually from `PoleZeroLayout` and holds nothing
// else; the concrete object adds the lists, e.g.
//   struct Proto : ChebyshevILowPassPrototype, PoleZeroLayoutSpace<8> {};
//
// `Design` returns false, leaving the pass-through layout (no roots, normal
// gain 1), when the order is negative or beyond the lists' capacity, or when
// a parameter lies outside the design's domain: a non-finite value,
// `rippleDb` <= 0 for the Chebyshev low-passes and shelves, and
// `stopAttenuationDb` <= 0 for the type II low-pass. Order 0 is valid and
// gives empty lists with the normal frequency and gain of the design.
//
// Chebyshev shelves, where the closed forms break down:
// - 0 dB: both shelves give the flat response it asks for, as a layout with
//   no roots and normal gain 1 (the type I formulas would give NaN, the type
//   II ones poles on the imaginary axis and a level of -rippleDb).
// - Type I with rippleDb >= |gainDb|: the band-edge gain would sit on the
//   reference, and the closed form's fallback there is no shelf (it peaks
//   12 dB and more above the asked gain); refused (false).
// - Type II cuts (gainDb < 0): designed as the inverse of the boost by
//   |gainDb| (poles and zeros trade places), so the response is gainDb at DC
//   and the high band ripples between 0 and +rippleDb; the closed form as
//   written gives gainDb + 2 rippleDb at DC for even orders and a flat,
//   marginally stable response when |gainDb| <= rippleDb.
//
// [any thread; one thread at a time per object]

#include "dsp/filters/PoleZeroLayout.h"

namespace DspOld {

// Poles on the unit circle's left half, all zeros at infinity; gain 1 at DC.
class ButterworthLowPassPrototype : public virtual PoleZeroLayout {
 public:
  bool Design(const DesignSpec& request);  // [any thread]
};

// Gain 10^(gainDb/20) at DC and 1 at the high end; +g and -g mirror in dB.
class ButterworthLowShelfPrototype : public virtual PoleZeroLayout {
 public:
  bool Design(const DesignSpec& request);  // [any thread]
};

// Equiripple within rippleDb up to 1 rad/s; normal gain 1 for odd orders and
// 10^(-rippleDb/20) for even ones (the ripple's bottom at DC).
class ChebyshevILowPassPrototype : public virtual PoleZeroLayout {
 public:
  bool Design(const DesignSpec& request);  // [any thread]
};

// Low shelf with Chebyshev ripple (at most |gainDb|), normalised at the high end.
class ChebyshevILowShelfPrototype : public virtual PoleZeroLayout {
 public:
  bool Design(const DesignSpec& request);  // [any thread]
};

// Flat pass band, equiripple stop band at least stopAttenuationDb down from
// 1 rad/s on; zeros on the imaginary axis.
class ChebyshevIILowPassPrototype : public virtual PoleZeroLayout {
 public:
  bool Design(const DesignSpec& request);  // [any thread]
};

// Low shelf with an inverse-Chebyshev transition, normalised at the high end.
class ChebyshevIILowShelfPrototype : public virtual PoleZeroLayout {
 public:
  bool Design(const DesignSpec& request);  // [any thread]
};

namespace detail {
// True when order fits both lists of the layout (0 <= order <= capacity).
bool OrderFits(const PoleZeroLayout& layout, int32_t order);  // [any thread]
// 10^(dB/10), computed as exp(dB * ln(10)/10).
double DbToPower(double db);  // [any thread]
}  // namespace detail

}  // namespace DspOld
