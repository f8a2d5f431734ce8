// The GENERATOR screen of the analyser: the frequency slider (1 .. 100)
// with its "1/6 Octave" check box, the display line and the output
// waveform drawn with the scope's trace drawing at a fixed full scale. The
// waveform buttons and the on/off button are the panel's; the signal
// wiring joins them to the generator.
#pragma once

#include <QCheckBox>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <vector>

#include "apps/rm61/generator/generator.h"

namespace apps::rm61::window {

class CGeneratorScreen : public QWidget {
 public:
  CGeneratorScreen(Generator& generator, QWidget* parent = nullptr);

  // Entering the mode: the frequency made periodic in the buffer, the
  // slider placed, the buffer filled.
  void Enter();
  // Takes a new kind / level, fills and redraws.
  void SetKind(SignalKind kind);
  void LevelUp();
  void LevelDown();
  // Left / Right with a tone: the slider one position down / up.
  void StepSlider(int delta);
  // Fills the generator's buffer and redraws (the waveform follows it).
  bool Fill();

  QSlider* Slider() const { return slider_; }
  QCheckBox* SixthOctave() const { return sixth_; }
  QString Line() const { return QString::fromStdString(generator_.Line()); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRect Graph() const;
  void SliderMoved(int position);
  bool IsTone() const;
  Generator& generator_;
  QSlider* slider_;
  QCheckBox* sixth_;
  bool placing_ = false;  // the slider is set from the frequency
  std::vector<float> wave_;
};

}  // namespace apps::rm61::window
