// The spectrograph widget.
#include "apps/rm61/ratings/view/spectrograph_view.h"

#include <QImage>
#include <QPainter>

namespace apps::rm61 {

SpectrographView::SpectrographView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The image is rebuilt only when the widget's size changes. A zero width or height before layout
// counts as 1, so the image always has at least one pixel.
void SpectrographView::EnsureImage() {
  const int w = std::max(1, width());
  const int h = std::max(1, height());
  if (image_ && image_->Width() == w && image_->Height() == h) return;
  image_ = std::make_unique<SpectrographImage>(w, h);
  // Keep the row count the user chose where the new height allows it.
  while (image_->RowCount() < rows_ && image_->RowCount() * 2 < h) image_->MoreRows();
  while (image_->RowCount() > rows_) image_->FewerRows();
}

void SpectrographView::ShowLevels(const float* levelsDb, int count, double minDb, double maxDb) {
  if (count <= 0) return;
  EnsureImage();
  // cells_ only grows, so later ticks with the same band count reuse it without allocating.
  if (static_cast<int>(cells_.size()) < count) cells_.resize(static_cast<size_t>(count));
  EvenCells(levelsDb, count, minDb, maxDb, image_->Width(), image_->Height(), cells_.data());
  ShowCells(cells_.data(), count);
}

void SpectrographView::ShowCells(const SpectrographCell* cells, int count) {
  EnsureImage();
  image_->AddRow(cells, count);
  update();
}

void SpectrographView::Clear() {
  EnsureImage();
  image_->Clear();
  update();
}

void SpectrographView::FewerRows() {
  EnsureImage();
  image_->FewerRows();
  // rows_ keeps the user's choice so that EnsureImage can restore it on an image rebuilt for a new
  // size.
  rows_ = image_->RowCount();
}

void SpectrographView::MoreRows() {
  EnsureImage();
  image_->MoreRows();
  rows_ = image_->RowCount();
}

void SpectrographView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!image_) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  // The pixels are drawn where they lie, without a copy.
  const QImage frame(reinterpret_cast<const uchar*>(image_->Pixels()), image_->Width(), image_->Height(),
                     image_->Width() * 4, QImage::Format_RGB32);
  painter.drawImage(0, 0, frame);
}

void SpectrographView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new size replaces the image, so the scrolled history starts again from black.
  EnsureImage();
}

}  // namespace apps::rm61
