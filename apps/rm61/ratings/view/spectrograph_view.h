// The spectrograph as a widget: the RTA graph's area painted from the
// scrolling image, one row per display tick.
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "apps/rm61/ratings/spectrograph.h"

namespace apps::rm61 {

class SpectrographView : public QWidget {
  Q_OBJECT

 public:
  explicit SpectrographView(QWidget* parent = nullptr);

  // One display tick: a new row from the displayed band levels (dB) on the
  // current dB scale, bands spread evenly over the width. Allocates nothing
  // once the first tick at this size and band count has run.
  void ShowLevels(const float* levelsDb, int count, double minDb, double maxDb);
  // The same with cells the RTA screen lays out itself (its bars).
  void ShowCells(const SpectrographCell* cells, int count);
  // Black again (switching the spectrograph on).
  void Clear();
  // "<<" and ">>".
  void FewerRows();
  void MoreRows();
  int RowCount() const { return image_ ? image_->RowCount() : SpectrographImage::kInitialRows; }
  const SpectrographImage* Image() const { return image_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void EnsureImage();

  std::unique_ptr<SpectrographImage> image_;
  std::vector<SpectrographCell> cells_;
  int rows_ = SpectrographImage::kInitialRows;
};

}  // namespace apps::rm61
