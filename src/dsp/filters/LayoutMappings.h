#pragma once
// Analog-to-digital mappings: the bilinear transform with pre-warping (the
// analog band edge of 1 rad/s lands on `cutoffHz`) and, for the band
// mappings, a band transformation that gives each analog root two digital
// images.
//
//   LowPassMapping    z = (1 + t s) / (1 - t s),   t = tan(pi cutoffHz / rate)
//   HighPassMapping   z = -(1 + k s) / (1 - k s),  k = 1 / t
//   BandPassMapping / BandStopMapping: edges w1, w2 (radians per sample)
//     around 2 pi centerHz / rate, 2 pi bandWidth apart, clamped into
//     [1e-8, pi - 1e-8]; twice as many digital roots as analog ones.
//
// A root at infinity maps to -1 (low-pass), +1 (high-pass) or the band
// mappings' images of c = -1.
//
// The digital lists must hold the analog counts (twice them for the band
// mappings). `MapLayout` and `MapRoots` return false, leaving an empty
// digital layout with normal gain 1 (or an empty list), when they do not fit
// or when the request has no valid mapping: a sample rate that is not positive
// and finite, a cut-off outside (0, rate / 2), or band edges that cross or
// touch after clamping (a band width <= 0, a band entirely beyond Nyquist).
//
// [any thread; one thread at a time per object]

#include "dsp/filters/PoleZeroLayout.h"

namespace DspOld {

class LowPassMapping {
 public:
  bool MapLayout(const DesignSpec& request, PoleZeroLayout& digital,
                 const PoleZeroLayout& analog) const;
  // [any thread]
  bool MapRoots(const DesignSpec& request, RootList& digital, const RootList& analog) const;
};

class HighPassMapping {
 public:
  // The digital normal frequency is pi minus the analog one.
  bool MapLayout(const DesignSpec& request, PoleZeroLayout& digital,
                 const PoleZeroLayout& analog) const;
  // [any thread]
  bool MapRoots(const DesignSpec& request, RootList& digital, const RootList& analog) const;
};

// Edges and the band transformation shared by both band mappings.
class BandMappingEdges {
 public:
  // Upper and lower edge in radians per sample, as the last MapRoots stored them.
  double GetUpperW() const { return mUpperW; }
  double GetLowerW() const { return mLowerW; }

 protected:
  // Stores the clamped edges; false (edges untouched) when the request gives none.
  bool StoreEdges(const DesignSpec& request);  // [any thread]
  // a = cos((w2 + w1)/2) / cos((w2 - w1)/2)
  double CentreTerm() const;  // [any thread]

  double mUpperW = 0.0;
  double mLowerW = 0.0;
};

class BandPassMapping : public BandMappingEdges {
 public:
  // Normal frequency: the warped band centre 2 atan(sqrt(tan(w1/2) tan(w2/2)))
  // for an analog normal frequency of 0; otherwise pi when centerHz / rate
  // is below 0.25, else 0.
  // [any thread]
  bool MapLayout(const DesignSpec& request, PoleZeroLayout& digital, const PoleZeroLayout& analog);
  // Stores the edges, then position 2i and 2i + 1 get the two images of analog root i.
  bool MapRoots(const DesignSpec& request, RootList& digital, const RootList& analog);  // [any thread]
  // The image of c (the t = 1 bilinear image of an analog root) on the branch
  // that index's parity selects.
  Complex MapRoot(int32_t index, Complex c) const;  // [any thread]
};

class BandStopMapping : public BandMappingEdges {
 public:
  // Normal frequency pi when centerHz / rate is below 0.25, else 0.
  // [any thread]
  bool MapLayout(const DesignSpec& request, PoleZeroLayout& digital, const PoleZeroLayout& analog);
  bool MapRoots(const DesignSpec& request, RootList& digital, const RootList& analog);  // [any thread]
  Complex MapRoot(int32_t index, Complex c) const;  // [any thread]
  // 2 x order zeros, the images of analog zeros at infinity (the notch at the
  // band centre), with the edges of the last MapRoots. False, with no zero,
  // when they do not fit or the order is negative.
  bool MapInfiniteZeros(const DesignSpec& request, PoleZeroLayout& digital) const;  // [any thread]
};

}  // namespace DspOld
