// Where every control of the logger's five pages lies (view pixels: left,
// top, right, bottom), shared by the pages and their artwork.
#pragma once

#include <cmath>

#include "ui/skin/geometry.h"

namespace apps::levmon::window::layout {

using ui::skin::SkinRect;

// Pages and their background bitmaps.
enum Page : int { kMain = 0, kLeq, kOctave, kDose, kLn, kPages };
constexpr int kBackground[kPages] = {132, 133, 134, 135, 136};
constexpr const char* kPageNames[kPages] = {"Main", "Leq", "Octave", "Dose", "Ln"};
constexpr SkinRect kTab[kPages] = {
    {0, 395, 57, 422}, {193, 395, 251, 422}, {74, 395, 187, 422}, {258, 395, 317, 422},
    {327, 395, 368, 422}};

// Common to every page.
constexpr SkinRect kMeter{702, 81, 754, 237};
constexpr SkinRect kMeterLevel{695, 239, 757, 251};
constexpr SkinRect kMeterCaption{695, 253, 757, 266};
// The meter's four scale labels: bar low end + span x these, each on the
// meter row where a bar of that level ends (a tick drawn beside it).
constexpr double kScaleAt[4] = {0.85, 0.66, 0.5, 0.33};
inline int ScaleRow(int i) { return static_cast<int>(std::lround(ui::skin::MeterRow(kScaleAt[i], kMeter))); }
inline SkinRect ScaleRect(int i) { return {632, ScaleRow(i) - 7, 681, ScaleRow(i) + 7}; }
constexpr SkinRect kStartButton{544, 380, 599, 415};
constexpr SkinRect kStartText{544, 383, 599, 406};
constexpr SkinRect kResetButton{426, 393, 500, 418};
constexpr SkinRect kResetText{426, 397, 500, 410};
constexpr SkinRect kClock{626, 394, 766, 416};
constexpr SkinRect kJob{32, 4, 606, 23};
constexpr SkinRect kArea{82, 25, 606, 42};
constexpr SkinRect kOverLamp{612, 12, 630, 35};
constexpr SkinRect kUnderLamp{667, 12, 684, 35};
constexpr SkinRect kOverText{631, 11, 666, 22};
constexpr SkinRect kUnderText{631, 27, 666, 38};
constexpr int kOverImage = 161;
constexpr int kUnderImage = 160;

// Main page.
constexpr SkinRect kStrip{19, 51, 605, 271};
// Marker buttons "1" .. "9", "0" at y 276 to 311.
constexpr int kMarkerTop = 276, kMarkerBottom = 311;
constexpr int kMarkerX[10][2] = {{90, 128},  {132, 171}, {177, 212}, {216, 256}, {262, 298},
                                 {303, 341}, {347, 384}, {389, 427}, {431, 470}, {474, 534}};
constexpr SkinRect kMainRowText[3] = {{46, 334, 179, 356}, {233, 335, 343, 354}, {394, 335, 505, 354}};
constexpr SkinRect kMainRowButton[3] = {{41, 328, 178, 369}, {231, 332, 344, 367}, {390, 332, 503, 367}};
constexpr SkinRect kReadoutValue{633, 292, 763, 345};
constexpr SkinRect kStripLabel{633, 354, 763, 376};
constexpr SkinRect kStripButton{627, 281, 770, 385};

// Leq page.
constexpr SkinRect kLeqValue[3] = {{48, 102, 340, 153}, {43, 255, 231, 295}, {365, 255, 551, 295}};
constexpr SkinRect kLeqLabel[3] = {{372, 109, 478, 154}, {251, 259, 331, 297}, {573, 259, 650, 297}};
constexpr SkinRect kLeqButton[3] = {{42, 86, 359, 210}, {40, 264, 242, 358}, {364, 264, 564, 357}};
constexpr const char* kLeqStartLabels[3] = {"dBAL", "dBZS", "dBCI"};

// Octave page.
constexpr SkinRect kBars{25, 53, 604, 271};
constexpr int kBandTop = 276, kBandBottom = 310;
constexpr int kBandX[9][2] = {{35, 81},   {97, 146},  {161, 209}, {225, 274}, {290, 338},
                              {352, 400}, {416, 463}, {479, 528}, {544, 592}};
constexpr const char* kBandButtonNames[9] = {"31 Hz", "63 Hz", "125 Hz", "250 Hz", "500 Hz",
                                             "1 kHz", "2 kHz", "4 kHz",  "8 kHz"};
constexpr SkinRect kBandLevel{47, 335, 174, 356};
constexpr SkinRect kBandName{235, 336, 340, 356};
constexpr SkinRect kLeqCaption{633, 357, 763, 379};
constexpr SkinRect kModeButton{393, 332, 502, 366};
constexpr SkinRect kModeText{395, 337, 499, 358};

// Ln page.
constexpr SkinRect kLnButton[5] = {{43, 86, 145, 156}, {43, 205, 118, 261}, {43, 274, 119, 330},
                                   {359, 203, 435, 260}, {359, 272, 436, 330}};
constexpr SkinRect kLnN[5] = {{48, 101, 130, 133}, {48, 220, 109, 244}, {48, 285, 113, 311},
                              {367, 217, 429, 244}, {367, 284, 430, 311}};
constexpr SkinRect kLnValue[5] = {{177, 97, 410, 138}, {150, 217, 300, 246}, {150, 284, 296, 313},
                                  {468, 216, 616, 244}, {468, 285, 615, 313}};
constexpr SkinRect kKeypad{150, 150, 305, 390};

// Dose page.
constexpr SkinRect kDoseValue{35, 96, 267, 140};
constexpr SkinRect kProjected{31, 224, 177, 251};
constexpr SkinRect kLavg{30, 291, 177, 320};
constexpr SkinRect kExposure{360, 224, 503, 251};
constexpr SkinRect kLcpk{359, 293, 507, 321};
constexpr SkinRect kDoseSettings{533, 90, 620, 165};

}  // namespace apps::levmon::window::layout
