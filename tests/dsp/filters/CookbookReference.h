#pragma once
// Independent references for the filter tests: the Audio EQ Cookbook written
// out in its textbook form (unnormalised b0..a2, alpha from Q, bandwidth or
// shelf slope), the transfer function evaluated directly on the unit circle,
// and the difference equation a0 y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2]
// - a1 y[n-1] - a2 y[n-2].

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace cookbook {

struct Coefficients {
  double b0, b1, b2, a0, a1, a2;
};

// Trigonometric terms of a design: the exact ones, or the fast approximation
// as described for the fast design forms (re-implemented here from that
// description).
struct Trig {
  double w, s, c;
};

inline Trig ExactTrig(double f) {
  const double w = 2.0 * std::numbers::pi * f;
  return {w, std::sin(w), std::cos(w)};
}

inline double FastParabolaSine(double x) {
  const double p = 1.27323954 * x - 0.405284735 * x * std::abs(x);
  return p + 0.225 * (p * std::abs(p) - p);
}

inline Trig FastTrig(double f) {
  const double pi = std::numbers::pi;
  const double w = 2.0 * pi * f;
  double wrapped = w;
  if (wrapped < -pi) {
    wrapped += 2.0 * pi;
  } else if (wrapped > pi) {
    wrapped -= 2.0 * pi;
  }
  double x = wrapped + pi / 2.0;
  if (x > pi) {
    x = wrapped - 3.0 * pi / 2.0;
  }
  return {w, FastParabolaSine(wrapped), FastParabolaSine(x)};
}

inline double AlphaFromQ(const Trig& t, double q) { return t.s / (2.0 * q); }

inline double AlphaFromBandwidth(const Trig& t, double bandwidthOctaves) {
  return t.s * std::sinh(std::log(2.0) / 2.0 * bandwidthOctaves * t.w / t.s);
}

inline double ShelfAmplitude(double gainDb) { return std::pow(10.0, gainDb / 40.0); }

inline double ShelfAlpha(const Trig& t, double amplitude, double slope) {
  return t.s / 2.0 * std::sqrt((amplitude + 1.0 / amplitude) * (1.0 / slope - 1.0) + 2.0);
}

inline Coefficients LowPass(const Trig& t, double alpha) {
  return {(1.0 - t.c) / 2.0, 1.0 - t.c, (1.0 - t.c) / 2.0, 1.0 + alpha, -2.0 * t.c, 1.0 - alpha};
}

inline Coefficients HighPass(const Trig& t, double alpha) {
  return {(1.0 + t.c) / 2.0, -(1.0 + t.c), (1.0 + t.c) / 2.0, 1.0 + alpha, -2.0 * t.c, 1.0 - alpha};
}

// Constant skirt gain, peak gain = Q.
inline Coefficients BandPassSkirt(const Trig& t, double alpha) {
  return {t.s / 2.0, 0.0, -t.s / 2.0, 1.0 + alpha, -2.0 * t.c, 1.0 - alpha};
}

// Constant 0 dB peak gain.
inline Coefficients BandPassPeak(const Trig& t, double alpha) {
  return {alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * t.c, 1.0 - alpha};
}

inline Coefficients Notch(const Trig& t, double alpha) {
  return {1.0, -2.0 * t.c, 1.0, 1.0 + alpha, -2.0 * t.c, 1.0 - alpha};
}

inline Coefficients AllPass(const Trig& t, double alpha) {
  return {1.0 - alpha, -2.0 * t.c, 1.0 + alpha, 1.0 + alpha, -2.0 * t.c, 1.0 - alpha};
}

inline Coefficients PeakingEq(const Trig& t, double alpha, double amplitude) {
  const double A = amplitude;
  return {1.0 + alpha * A, -2.0 * t.c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * t.c, 1.0 - alpha / A};
}

inline Coefficients LowShelf(const Trig& t, double alpha, double amplitude) {
  const double A = amplitude;
  const double k = 2.0 * std::sqrt(A) * alpha;
  return {A * ((A + 1.0) - (A - 1.0) * t.c + k),
          2.0 * A * ((A - 1.0) - (A + 1.0) * t.c),
          A * ((A + 1.0) - (A - 1.0) * t.c - k),
          (A + 1.0) + (A - 1.0) * t.c + k,
          -2.0 * ((A - 1.0) + (A + 1.0) * t.c),
          (A + 1.0) + (A - 1.0) * t.c - k};
}

inline Coefficients HighShelf(const Trig& t, double alpha, double amplitude) {
  const double A = amplitude;
  const double k = 2.0 * std::sqrt(A) * alpha;
  return {A * ((A + 1.0) + (A - 1.0) * t.c + k),
          -2.0 * A * ((A - 1.0) + (A + 1.0) * t.c),
          A * ((A + 1.0) + (A - 1.0) * t.c - k),
          (A + 1.0) - (A - 1.0) * t.c + k,
          2.0 * ((A - 1.0) - (A + 1.0) * t.c),
          (A + 1.0) - (A - 1.0) * t.c - k};
}

// H(e^jw) straight from the unnormalised coefficients.
inline std::complex<double> Response(const Coefficients& k, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = std::polar(1.0, -2.0 * w);
  return (k.b0 + k.b1 * z1 + k.b2 * z2) / (k.a0 + k.a1 * z1 + k.a2 * z2);
}

// The difference equation run over an input sequence.
inline std::vector<double> Filter(const Coefficients& k, const std::vector<double>& input) {
  std::vector<double> out(input.size());
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  for (size_t n = 0; n < input.size(); ++n) {
    const double x = input[n];
    const double y = (k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2) / k.a0;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    out[n] = y;
  }
  return out;
}

inline std::vector<double> Impulse(size_t length) {
  std::vector<double> x(length, 0.0);
  x[0] = 1.0;
  return x;
}

}  // namespace cookbook
