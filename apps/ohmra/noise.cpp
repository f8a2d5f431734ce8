/*
 * Generates the excitation noise. The constructor precomputes, for each group of five register
 * bits, the low-pass sum for all 32 bit patterns, so each raw sample takes seven lookups instead
 * of a 35-tap sum. Generate passes each raw sample through six pink sections, then a 19-tap
 * shaping filter. Tap and ShapingTap mirror half-tables, so only the taps up to the centre are
 * stored.
 */
#include "apps/ohmra/noise.h"

namespace apps::ohmra {
namespace {

// Half of the symmetric low-pass, up to its centre tap (index 17).
constexpr double kHalfLowPass[18] = {
    0.0082525495,  0.0019447999,  -0.0073458102, -0.0053969202, -0.0089119801, -0.0045781508,
    0.0071321595,  0.01900263,    0.02076002,    0.0061310492,  -0.020896,     -0.044993781,
    -0.04557809,   -0.0079608802, 0.066290423,   0.15646479,    0.23029673,    0.25877288};

constexpr std::array<double, Noise::kPinkSections> kPink = {
    0.00024413999926764518, 0.0009765599970705807, 0.003906239988282323,
    0.015624959953129292,   0.062499839812517166,  0.24999935925006866};

// Half of the symmetric shaping filter, up to its centre tap (index 9).
constexpr double kHalfShaping[10] = {-0.00110162003, 0.000949450012, -0.000951540016, -0.000504329975,
                                     -0.00232719001, -0.00266029988, 0.000981800025,  0.00626807008,
                                     0.106189176,    0.786312938};

// Lowest register bit (0..63) of each table's group, in the order the
// looked-up entries are added.
constexpr int kGroupLowBit[Noise::kTables] = {32 + 25, 32 + 20, 32 + 15, 32 + 10, 32 + 5, 32 + 0, 27};

}  // namespace

// Symmetric: tap 34 − k equals tap k, e.g. tap 30 reads kHalfLowPass[4].
double Noise::Tap(int k) { return k <= 17 ? kHalfLowPass[k] : kHalfLowPass[34 - k]; }
const std::array<double, Noise::kPinkSections>& Noise::PinkCoefficients() { return kPink; }
double Noise::ShapingTap(int i) { return i <= 9 ? kHalfShaping[i] : kHalfShaping[18 - i]; }

Noise::Noise() {
  for (int t = 0; t < kTables; ++t) {
    for (int i = 0; i < 32; ++i) {
      double sum = 0.0;
      for (int b = 0; b < 5; ++b) {
        // Table t covers register bits kGroupLowBit[t] to kGroupLowBit[t] + 4, so table 6 (bits
        // 27..31) uses taps 0..4 and table 0 uses taps 30..34.
        const double w = Tap(kGroupLowBit[t] + b - 27);
        // Each bit counts as +1 when set and −1 when clear.
        sum += (i >> b) & 1 ? w : -w;
      }
      tables_[t][i] = static_cast<float>(sum);
    }
  }
  // Advances the register 128 steps before the first real sample; these outputs are thrown away,
  // so the scale does not matter.
  for (int i = 0; i < 32; ++i) NextSample(1.0f);
}

void Noise::Step() {
  // Bit 29 is read before the shift; shifting moves each lower bit up, so bits 27..61 hold the
  // stream's past states, the delay line the taps act on.
  const bool feedback = (register_ >> 29) & 1;
  register_ <<= 1;
  if (feedback) register_ ^= 0x18003u;
}

float Noise::NextSample(float scale) {
  for (int i = 0; i < 4; ++i) Step();
  float sum = 0.0f;
  // Each table is indexed by its group's 5-bit value.
  for (int t = 0; t < kTables; ++t) sum += tables_[t][(register_ >> kGroupLowBit[t]) & 31];
  return sum * scale;
}

void Noise::Generate(float* out, float scale) {
  for (int n = 0; n < kBlockSamples; ++n) {
    float u = NextSample(scale);
    for (int j = 0; j < kPinkSections; ++j) {
      // Each section outputs its state plus its input and moves its state toward the input by its
      // coefficient; that output feeds the next section.
      const float y = pink_[j] + u;
      pink_[j] += (u - pink_[j]) * static_cast<float>(kPink[j]);
      u = y;
    }
    // Shifts the delay line one place older before inserting the newest value at index 0.
    for (int i = kShapingTaps - 1; i > 0; --i) delay_[i] = delay_[i - 1];
    delay_[0] = u;
    float acc = 0.0f;
    for (int i = 0; i < kShapingTaps; ++i) acc += static_cast<float>(ShapingTap(i)) * delay_[i];
    out[n] = acc;
  }
}

}  // namespace apps::ohmra
