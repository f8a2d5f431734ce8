// Views and popups of skin pages, and the chart wrappers.
#include "ui/skin/skin_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

namespace ui::skin {

// ---- chart wrappers -------------------------------------------------------

CSkinStrip::CSkinStrip(int id, CSkinPage* page, QWidget* parent, const SkinRect& rect)
    : CSkinControl(kPlain, rect, id, page), chart_(new CStripChart(parent)) {
  chart_->setObjectName("stripchart");
  chart_->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
  chart_->show();
}

CSkinStrip::~CSkinStrip() { delete chart_.data(); }

void CSkinStrip::Draw(QPainter& painter) {
  if (chart_) chart_->Draw(painter, QPoint(rect_.left, rect_.top));
}

void CSkinStrip::Show(bool show) {
  if (chart_) chart_->setVisible(show);
}

CSkinBar::CSkinBar(int id, CSkinPage* page, QWidget* parent, const SkinRect& rect)
    : CSkinControl(kPlain, rect, id, page), chart_(new CBarChart(parent)) {
  chart_->setObjectName("barchart");
  chart_->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
  chart_->show();
}

CSkinBar::~CSkinBar() { delete chart_.data(); }

void CSkinBar::Draw(QPainter& painter) {
  if (chart_) chart_->Draw(painter, QPoint(rect_.left, rect_.top));
}

void CSkinBar::Show(bool show) {
  if (chart_) chart_->setVisible(show);
}

CSkinStrip* AddStrip(CSkinPage* page, int id, QWidget* parent, const SkinRect& rect) {
  if (page->Find(id) != nullptr) return nullptr;
  return static_cast<CSkinStrip*>(page->Add(std::make_unique<CSkinStrip>(id, page, parent, rect)));
}

CSkinBar* AddBar(CSkinPage* page, int id, QWidget* parent, const SkinRect& rect) {
  if (page->Find(id) != nullptr) return nullptr;
  return static_cast<CSkinBar*>(page->Add(std::make_unique<CSkinBar>(id, page, parent, rect)));
}

// ---- CSkinView ------------------------------------------------------------

CSkinView::CSkinView(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted from the page picture: no background erase.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

CSkinView::~CSkinView() {
  tick_.stop();
  current_ = nullptr;
  pages_.clear();
}

CSkinPage* CSkinView::AddPage(std::unique_ptr<CSkinPage> page) {
  pages_.push_back(std::move(page));
  CSkinPage* added = pages_.back().get();
  if (current_ == nullptr) {
    current_ = added;
  } else {
    added->Show(false);
  }
  return added;
}

void CSkinView::ShowPage(CSkinPage* page) {
  if (page == current_) return;
  taps_.Forget();
  if (current_ != nullptr) current_->Show(false);
  current_ = page;
  if (current_ != nullptr) current_->Show(true);
  update();
}

QImage CSkinView::RenderPage() {
  QImage picture(size(), QImage::Format_RGB32);
  picture.fill(Qt::black);
  if (current_ != nullptr) {
    QPainter painter(&picture);
    current_->Draw(painter);
  }
  return picture;
}

void CSkinView::paintEvent(QPaintEvent*) {
  const QImage picture = RenderPage();
  QPainter painter(this);
  painter.drawImage(0, 0, picture);
}

void CSkinView::Tick() {
  if (current_ == nullptr) return;
  current_->Update();
  update();
}

void CSkinView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == tick_.timerId()) {
    Tick();
    return;
  }
  QWidget::timerEvent(event);
}

void CSkinView::showEvent(QShowEvent*) {
  // Chart windows added after their page: only the current page's show.
  for (const auto& page : pages_) {
    if (page.get() != current_) page->Show(false);
  }
  if (current_ != nullptr) current_->Show(true);
}

void CSkinView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  if (taps_.Press(current_, p.x(), p.y()) != nullptr) update();
}

void CSkinView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  taps_.Release(current_, p.x(), p.y());
  update();
}

// ---- CSkinWnd -------------------------------------------------------------

CSkinWnd::CSkinWnd(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("skinpopup");
  setModal(true);
  resize(480, 640);
}

CSkinWnd::~CSkinWnd() = default;

int CSkinWnd::RunModal(const SkinRect& rect) {
  const QWidget* owner = parentWidget();
  const QPoint topLeft = owner != nullptr ? owner->mapToGlobal(QPoint(rect.left, rect.top))
                                          : QPoint(rect.left, rect.top);
  setGeometry(topLeft.x(), topLeft.y(), rect.Width(), rect.Height());
  setFixedSize(rect.Width(), rect.Height());
  page_ = BuildPage();
  if (page_ != nullptr) page_->Update();
  raise();
  const int result = exec();
  Collect();
  return result;
}

QImage CSkinWnd::RenderPage() {
  QImage picture(size(), QImage::Format_RGB32);
  picture.fill(Qt::black);
  if (page_ != nullptr) {
    QPainter painter(&picture);
    page_->Draw(painter);
  }
  return picture;
}

void CSkinWnd::paintEvent(QPaintEvent*) {
  const QImage picture = RenderPage();
  QPainter painter(this);
  painter.drawImage(0, 0, picture);
}

void CSkinWnd::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  if (CSkinControl* c = taps_.Press(page_.get(), p.x(), p.y())) {
    // Show the pressed look at once.
    const SkinRect& r = c->Rect();
    repaint(r.left, r.top, r.Width(), r.Height());
  }
}

void CSkinWnd::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  taps_.Release(page_.get(), p.x(), p.y());
  update();
}

void CSkinWnd::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  taps_.DoubleClick();
  update();
}

}  // namespace ui::skin
