/*
 * Builds the delay finder's window. The page artwork is drawn once at the view's size and
 * registered as skin bitmaps. The view then builds a page with a start button and text controls,
 * and each tick refreshes them from the app's current state. Pressing start runs the app's Measure
 * on a std::thread; its callback queues a Tick and repaint onto the GUI thread, guarded by a
 * QPointer so a deleted view is skipped. That thread is joined before each new measurement, on
 * close, in both destructors and in RunWindow after the event loop ends, before acquisition stops.
 */
#include "apps/delay/window/delay_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLinearGradient>
#include <QMenuBar>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/dialogs/dialog_helpers.h"
#include "ui/dialogs/ex_controls.h"
#include "ui/platform/engine_prompts.h"
#include "ui/platform/program.h"
#include "ui/skin/art.h"

namespace apps::delay::window {
namespace {

using ui::skin::SkinRect;

// Converts the skin's left/top/right/bottom rectangle into Qt's x, y, width, height.
QRect Q(const SkinRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// A pale face for the start button, whose text control draws dark text.
void LightFace(QPainter& p, const QRect& r, bool pressed) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, pressed ? QColor(150, 200, 150) : QColor(236, 238, 240));
  g.setColorAt(1, pressed ? QColor(110, 170, 110) : QColor(178, 182, 188));
  p.setBrush(g);
  p.setPen(QPen(QColor(30, 30, 34), pressed ? 3 : 1));
  // The 1.5-pixel inset keeps a pen up to 3 pixels wide (the pressed outline) inside r instead of
  // clipping it at the edges.
  p.drawRoundedRect(QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5), 10, 10);
  p.restore();
}

// A pale readout panel behind dark text.
void Readout(QPainter& p, const QRect& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, QColor(232, 236, 226));
  g.setColorAt(1, QColor(204, 212, 198));
  p.setBrush(g);
  p.setPen(QPen(QColor(70, 80, 70), 2));
  p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 8, 8);
  p.restore();
}

// The idle start face is baked into the background, so the button only needs a separate bitmap for
// its pressed state.
QImage Background(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  ui::skin::DrawPageBackground(p, QRect(QPoint(0, 0), size));
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setFont(ui::skin::CellFont("DejaVu Sans", 22, 700));
  p.setPen(QColor(200, 206, 214));
  p.drawText(QRect(20, 10, 760, 40), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Delay-24  \u2014  loudspeaker to microphone"));
  // Taken as x, y, width, height, this panel spans 80..790 by 60..235, around the three result
  // lines at 100..770 by 75..220. The next panel spans 190..370 by 362..404, around the status
  // line at 200..360 by 373..393.
  Readout(p, QRect(80, 60, 710, 175));
  Readout(p, QRect(190, 362, 180, 42));
  // The pulse and its echo, as a sketch of what is measured.
  p.setPen(QPen(QColor(120, 200, 255), 2));
  // The sketch shows the electrical pulse 40 pixels high, then the microphone's smaller 18-pixel
  // echo 200 pixels to the right.
  const int base = 330, x0 = 420;
  p.drawLine(x0, base, x0 + 30, base);
  p.drawLine(x0 + 30, base, x0 + 36, base - 40);
  p.drawLine(x0 + 36, base - 40, x0 + 52, base - 40);
  p.drawLine(x0 + 52, base - 40, x0 + 52, base);
  p.drawLine(x0 + 52, base, x0 + 200, base);
  p.setPen(QPen(QColor(255, 200, 90), 2));
  p.drawLine(x0 + 200, base, x0 + 206, base - 18);
  p.drawLine(x0 + 206, base - 18, x0 + 222, base - 18);
  p.drawLine(x0 + 222, base - 18, x0 + 222, base);
  p.drawLine(x0 + 222, base, x0 + 330, base);
  p.setFont(ui::skin::CellFont("DejaVu Sans", 14, 500));
  p.setPen(QColor(170, 176, 186));
  p.drawText(x0, base + 22, QStringLiteral("electrical"));
  p.drawText(x0 + 190, base + 22, QStringLiteral("microphone"));
  LightFace(p, Q(layout::kStart), false);
  p.end();
  return image;
}

}  // namespace

// The artwork is registered under the ids that Build's page and button refer to, so this must run
// before the page is made. The pressed image starts transparent, so only its rounded face covers
// the button.
void RegisterDelayArt(QSize viewSize) {
  ui::skin::SetBitmap(layout::kBackground, Background(viewSize));
  QImage pressed(layout::kStart.Width(), layout::kStart.Height(), QImage::Format_ARGB32);
  pressed.fill(Qt::transparent);
  QPainter p(&pressed);
  LightFace(p, QRect(0, 0, layout::kStart.Width(), layout::kStart.Height()), true);
  p.end();
  ui::skin::SetBitmap(layout::kStartPressedImage, pressed);
}

// ---- view -------------------------------------------------------------------

CDelayView::CDelayView(CDelayApp& app, QWidget* parent) : CSkinView(parent), app_(app) {}

// Joining here means the std::thread is never destroyed while still joinable, which would call
// std::terminate.
CDelayView::~CDelayView() { WaitMeasured(); }

void CDelayView::Build() {
  // The art is drawn at the current size(), so Build must come after the view has been sized.
  RegisterDelayArt(size());
  auto page = std::make_unique<ui::skin::CSkinPage>(layout::kBackground, this);
  page->AddButton(layout::kStartButton, [this](int, int) { OnStart(); }, layout::kStart,
                  layout::kStartPressedImage);
  page->AddText(layout::kStartText, layout::kStartLabel, "Start");
  page->AddText(layout::kStatusText, layout::kStatus, "");
  const ResultLines lines = LinesFor(0.0);
  page->AddText(layout::kMillisecondsText, layout::kMilliseconds,
                QString::fromStdString(lines.milliseconds));
  page->AddText(layout::kFeetText, layout::kFeet, QString::fromStdString(lines.feet));
  page->AddText(layout::kMetresText, layout::kMetres, QString::fromStdString(lines.metres))
      ->SetColor(QColor(128, 128, 128));
  page_ = AddPage(std::move(page));
}

ui::skin::CSkinText* CDelayView::TextControl(int id) const {
  // Returns null if the page is not built yet or if the id is not a text control.
  return page_ ? dynamic_cast<ui::skin::CSkinText*>(page_->Find(id)) : nullptr;
}

void CDelayView::Tick() {
  // ticking_ blocks a nested Tick while one is running. suspended_ stops updates while the About
  // box is open.
  if (ticking_ || suspended_ || page_ == nullptr) return;
  ticking_ = true;
  const Shown shown = app_.Current();
  TextControl(layout::kStartText)->SetText(shown.measuring ? "Stop" : "Start");
  TextControl(layout::kStatusText)->SetText(QString::fromStdString(shown.status));
  const ResultLines lines = LinesFor(shown.delaySeconds);
  TextControl(layout::kMillisecondsText)->SetText(QString::fromStdString(lines.milliseconds));
  TextControl(layout::kFeetText)->SetText(QString::fromStdString(lines.feet));
  TextControl(layout::kMetresText)->SetText(QString::fromStdString(lines.metres));
  CSkinView::Tick();
  ticking_ = false;
}

void CDelayView::OnStart() {
  // A press during a measurement is ignored; the window test checks this.
  if (app_.Busy()) return;
  // The previous measurement is over, but its thread must still be joined; assigning to a joinable
  // std::thread calls std::terminate.
  WaitMeasured();
  QPointer<CDelayView> self(this);
  measuring_ = std::thread([this, self] {
    // The callback runs on the measuring thread. The queued invokeMethod on qApp moves Tick and
    // repaint onto the GUI event loop, and self is null there if the view has since been deleted.
    app_.Measure([self] {
      // "Measuring" is shown at once, not at the next tick.
      QMetaObject::invokeMethod(
          qApp, [self] { if (self) { self->Tick(); self->repaint(); } }, Qt::QueuedConnection);
    });
  });
}

void CDelayView::WaitMeasured() {
  if (measuring_.joinable()) measuring_.join();
}

// ---- About ------------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* parent, const QString& moduleText) : QDialog(parent) {
  setWindowTitle("About delay");
  // The window test identifies this dialog by its title and object name.
  setObjectName("100");
  auto* box = new QVBoxLayout(this);
  box->addWidget(new QLabel("<b>Delay-24</b> \u2014 loudspeaker delay finder"));
  auto* module = new ui::dialogs::CExStatic(1023, moduleText);
  module->setWordWrap(true);
  box->addWidget(module);
  box->addWidget(ui::dialogs::OkRow(this));
}

// ---- frame ------------------------------------------------------------------

CMainFrame::CMainFrame(CDelayApp& app, int tickMs) : app_(app) {
  setWindowTitle("Delay-24");
  QMenu* file = menuBar()->addMenu("File");
  file->addAction("Exit", this, [this]() { close(); });
  QMenu* help = menuBar()->addMenu("Help");
  help->addAction("About Delay-24", this, [this]() { OnAbout(); });
  view_ = new CDelayView(app_, this);
  SetView(view_);
  view_->Build();
  view_->setFocus();
  // A tickMs of zero or less starts no timer, so Tick has to be called directly.
  if (tickMs > 0) view_->StartTicking(tickMs);
}

CMainFrame::~CMainFrame() { view_->WaitMeasured(); }

void CMainFrame::OnAbout() {
  // exec runs a nested event loop in which the tick timer keeps firing, so the view is suspended
  // until the dialog closes.
  view_->SetSuspended(true);
  std::string text = app_.VersionText();
  // An empty version text is treated as meaning no service answered.
  if (text.empty()) text = "No module information: the RM61 Queue Manager Service is not running";
  CAboutDlg dialog(this, QString::fromStdString(text));
  dialog.exec();
  view_->SetSuspended(false);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // A measurement in progress ends (at most 1.5 s) before the window goes.
  view_->WaitMeasured();
  event->accept();
}

// ---- program ----------------------------------------------------------------

int RunWindow(int argc, char** argv) {
  ui::platform::CProgram program(argc, argv, {.command = "delay", .name = "Delay-24"});
  // If the program is not ready, its own exit status is returned without building the window.
  if (!program.Ready()) return program.ExitStatus();
  QApplication& application = program.Application();
  ui::platform::EnginePrompts prompts(&application);
  int status = 0;
  {
    CDelayApp app(prompts);
    CMainFrame frame(app);
    // The prompts are parented to the frame while it exists and set back to null before the frame
    // is destroyed.
    prompts.SetParent(&frame);
    frame.show();
    program.SetMainWindow(&frame);
    app.StartAcquisition();
    status = QApplication::exec();
    prompts.SetParent(nullptr);
    // The measuring thread is joined before acquisition stops, so a measurement never runs without
    // acquisition.
    frame.View()->WaitMeasured();
    app.StopAcquisition();
  }
  return status;
}

}  // namespace apps::delay::window
