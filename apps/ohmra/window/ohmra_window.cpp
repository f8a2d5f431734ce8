/*
 * Builds the impedance meter's Qt window on top of a COhmraApp that holds all measurement and
 * display state. RegisterArt paints the page background and pressed-button bitmaps in code, and
 * COhmraView::Build lays a skinned page over them with a band chart, three cursor readouts, and
 * start, arrow and capture buttons. Every button, key and chart click changes the app and then
 * calls Tick, which redraws the chart and texts from the app's DisplayTick values. CMainFrame adds
 * the menus, the calibration dialog, About and screen capture. RunWindow creates the program, app
 * and frame, runs the event loop, stops acquisition, and writes the settings once the app is gone.
 */
#include "apps/ohmra/window/ohmra_window.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/dialogs/dialog_helpers.h"
#include "ui/platform/bmp.h"
#include "ui/platform/engine_prompts.h"
#include "ui/platform/program.h"
#include "ui/platform/prompts.h"
#include "ui/skin/art.h"
#include "ui/skin/geometry.h"

namespace apps::ohmra::window {
namespace {

using ui::skin::SkinRect;

const QColor kActiveColor(255, 255, 70);
const QColor kStatusColor(255, 0, 0);
// All rectangles are in pixels of the 800 by 480 page. The arrays are indexed by cursor, and the
// third cursor's controls sit higher and wider than the other two.
constexpr SkinRect kChartRect{20, 19, 760, 270};
constexpr SkinRect kValueRects[3] = {{239, 325, 370, 367}, {410, 325, 542, 367}, {610, 299, 760, 351}};
constexpr SkinRect kFrequencyRects[3] = {{239, 378, 370, 399}, {410, 378, 542, 399}, {610, 367, 760, 400}};
constexpr SkinRect kCursorRects[3] = {{237, 322, 374, 411}, {407, 322, 544, 409}, {605, 286, 764, 412}};
constexpr SkinRect kStartRect{17, 287, 177, 414};
constexpr SkinRect kLeftRect{293, 279, 326, 303};
constexpr SkinRect kRightRect{455, 278, 489, 302};
constexpr SkinRect kLatchRect{0, 92, 16, 189};
constexpr SkinRect kCaptureRect{336, 280, 444, 308};

QRect ToQRect(const SkinRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// The page's artwork, drawn in code: background 132 with the button faces
// and readout panels, and the pressed looks of the buttons.
void RegisterArt() {
  // The background is painted once into an image that the page's background bitmap id then refers
  // to.
  QImage background(800, 480, QImage::Format_RGB32);
  QPainter p(&background);
  ui::skin::DrawPageBackground(p, background.rect());
  ui::skin::DrawPanel(p, ToQRect(kChartRect).adjusted(-4, -4, 4, 4));
  ui::skin::DrawButtonFace(p, ToQRect(kStartRect), "", false);
  for (int i = 0; i < 3; ++i) {
    ui::skin::DrawButtonFace(p, ToQRect(kCursorRects[i]), "", false);
    // Readouts on mid grey, where black and the active yellow both read.
    p.fillRect(ToQRect(kValueRects[i]), QColor(120, 124, 130));
  }
  ui::skin::DrawButtonFace(p, ToQRect(kLeftRect), "<", false);
  ui::skin::DrawButtonFace(p, ToQRect(kRightRect), ">", false);
  ui::skin::DrawButtonFace(p, ToQRect(kCaptureRect), "", false);
  ui::skin::DrawButtonFace(p, ToQRect(kLatchRect), "", false);
  // Painting is ended before the image is handed to SetBitmap.
  p.end();
  ui::skin::SetBitmap(kBackground, background);
  ui::skin::SetBitmap(kLatchImage, ui::skin::PressedButtonImage(QSize(kLatchRect.Width(), kLatchRect.Height()), ""));
  // Ids 200 to 205 are the pressed looks that Build passes to AddButton. Cursors 0 and 1 share
  // 201, drawn at cursor 0's size.
  ui::skin::SetBitmap(200, ui::skin::PressedButtonImage(QSize(kStartRect.Width(), kStartRect.Height()), ""));
  ui::skin::SetBitmap(201, ui::skin::PressedButtonImage(QSize(kCursorRects[0].Width(), kCursorRects[0].Height()), ""));
  ui::skin::SetBitmap(202, ui::skin::PressedButtonImage(QSize(kCursorRects[2].Width(), kCursorRects[2].Height()), ""));
  ui::skin::SetBitmap(203, ui::skin::PressedButtonImage(QSize(kLeftRect.Width(), kLeftRect.Height()), "<"));
  ui::skin::SetBitmap(204, ui::skin::PressedButtonImage(QSize(kRightRect.Width(), kRightRect.Height()), ">"));
  ui::skin::SetBitmap(205, ui::skin::PressedButtonImage(QSize(kCaptureRect.Width(), kCaptureRect.Height()), ""));
}

QImage OhmraIcon(int size) {
  // A rounded square in dark blue holds an omega at two thirds of the icon's size, in the
  // readouts' active yellow.
  QImage icon(size, size, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(30, 60, 110));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(icon.rect(), size / 6, size / 6);
  p.setPen(QColor(255, 255, 70));
  QFont font = p.font();
  font.setPixelSize(size * 2 / 3);
  p.setFont(font);
  p.drawText(icon.rect(), Qt::AlignCenter, QString::fromUtf8("\u03a9"));
  return icon;
}

}  // namespace

COhmraView::COhmraView(COhmraApp& app, CMainFrame* frame) : CSkinView(frame), app_(app), frame_(frame) {
  // Strong focus lets the arrow keys reach keyPressEvent.
  setFocusPolicy(Qt::StrongFocus);
}

// This returns null until Build has made the page.
ui::skin::CSkinControl* COhmraView::Control(int id) const { return page_ ? page_->Find(id) : nullptr; }

void COhmraView::Build() {
  // Build runs only once. page_ is set only here, and Tick and Control rely on it.
  if (page_) return;
  // The art has to be registered before the page is made on the background bitmap it names.
  RegisterArt();
  auto page = std::make_unique<ui::skin::CSkinPage>(kBackground, this);
  ui::skin::CSkinPage* p = page.get();
  ui::skin::CSkinStrip* strip = ui::skin::AddStrip(p, kChartId, this, kChartRect);
  chart_ = strip->Chart();
  chart_->SetForm(ui::skin::CStripChart::Form::Bands);
  chart_->SetXRange(0, kBands);
  chart_->SetGridDotted(false, true);
  // The filter routes the chart's mouse presses and drags to eventFilter.
  chart_->installEventFilter(this);
  p->AddText(kStartTextId, {20, 320, 173, 370}, "Start");
  // Start toggles measuring, and the Tick that follows switches the label between Start and Stop.
  p->AddButton(kStartButtonId, [this](int, int) { app_.SetMeasuring(!app_.Measuring()); Tick(); }, kStartRect, 200);
  for (int i = 0; i < 3; ++i) {
    p->AddText(kValueBase + i, kValueRects[i], "");
    p->AddText(kFrequencyBase + i, kFrequencyRects[i], "");
    p->AddButton(kCursorButtonBase + i, [this, i](int, int) { app_.SelectCursor(i); Tick(); }, kCursorRects[i],
                 i == 2 ? 202 : 201);
  }
  p->AddButton(kLeftId, [this](int, int) { app_.MoveCursor(-1); Tick(); }, kLeftRect, 203);
  p->AddButton(kRightId, [this](int, int) { app_.MoveCursor(+1); Tick(); }, kRightRect, 204);
  p->AddButton(kLatchId, {}, kLatchRect, -kLatchImage);
  p->AddText(kStatusId, {490, 282, 596, 307}, "")->SetColor(kStatusColor);
  p->AddText(kCaptureTextId, {340, 282, 443, 300}, "Capture");
  p->AddButton(kCaptureButtonId, [this](int, int) { frame_->OnCapture(); }, kCaptureRect, 205);
  page_ = AddPage(std::move(page));
  // The scale is applied before the page is shown, so the first paint already has the right
  // ranges.
  ApplyScale();
  page_->Show(true);
}

void COhmraView::ApplyScale() {
  if (!chart_) return;
  const Scale scale = app_.CurrentScale();
  chart_->SetGrid(15, scale.step);
  // The Y range starts one step below zero, so zero readings sit above the chart's bottom edge.
  chart_->SetYRange(-scale.step, scale.fullScale);
  chart_->update();
}

void COhmraView::Tick() {
  // inTick_ stops a Tick that starts inside another. skipTicks_ holds updates while SetSkipping is
  // on, as it is while About is open.
  if (!page_ || inTick_ || skipTicks_) return;
  inTick_ = true;
  const BandValues& z = app_.DisplayTick();
  std::array<float, kBands> shown{};
  for (int k = 0; k < kBands; ++k) {
    float v = 0.0f;
    // A value that DisplayValue rejects, such as a negative reading in watts, is plotted as 0.
    shown[k] = DisplayValue(z[k], app_.Units(), v) ? v : 0.0f;
  }
  chart_->Clear();
  chart_->SetData(shown.data(), kBands, 1.0, 0);
  // The marker sits on the active cursor's band, numbered from 1.
  chart_->AddMarker(app_.CursorBand(app_.ActiveCursor()), app_.ActiveCursor() + 1);
  chart_->update();
  // These casts rely on Build having added text controls under exactly these ids.
  static_cast<ui::skin::CSkinText*>(Control(kStartTextId))->SetText(app_.Measuring() ? "Stop" : "Start");
  static_cast<ui::skin::CSkinText*>(Control(kStatusId))->SetText(StatusText(z));
  for (int i = 0; i < 3; ++i) {
    const int band = app_.CursorBand(i);
    auto* value = static_cast<ui::skin::CSkinText*>(Control(kValueBase + i));
    value->SetText(QString::fromStdString(ValueText(z[band], app_.Units())));
    // The active cursor's value is drawn in yellow and the other two in black.
    value->SetColor(i == app_.ActiveCursor() ? kActiveColor : QColor(Qt::black));
    static_cast<ui::skin::CSkinText*>(Control(kFrequencyBase + i))
        ->SetText(QString::fromStdString(FrequencyText(band)));
  }
  CSkinView::Tick();
  inTick_ = false;
}

void COhmraView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left: app_.MoveCursor(-1); break;
    case Qt::Key_Right: app_.MoveCursor(+1); break;
    // Up and Down reapply the scale only when the app reports a change, which it does not at
    // either end.
    case Qt::Key_Up: if (app_.ChangeScale(+1)) ApplyScale(); break;
    case Qt::Key_Down: if (app_.ChangeScale(-1)) ApplyScale(); break;
    // Any other key goes to the base class and returns without a Tick.
    default: CSkinView::keyPressEvent(event); return;
  }
  Tick();
}

bool COhmraView::eventFilter(QObject* watched, QEvent* event) {
  // Press or drag on the chart puts the active cursor on that band.
  if (watched == chart_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove)) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // A move counts only while the left button is held, so this is a drag.
    if (event->type() == QEvent::MouseMove && !(mouse->buttons() & Qt::LeftButton)) return false;
    // The band the curve draws at that column.
    const double xScale = ui::skin::ChartScaleFor(chart_->width(), chart_->height(), 0, kBands, 0, 1).xScale;
    const int band = static_cast<int>(std::lround(ui::skin::BandAtColumn(mouse->position().x(), 0, xScale)));
    app_.SetCursorBand(std::clamp(band, 0, kBands - 1));
    Tick();
    // Returning true consumes the event, so the chart itself does not handle it.
    return true;
  }
  return CSkinView::eventFilter(watched, event);
}

CCalibrateDlg::CCalibrateDlg(COhmraApp& app, QWidget* parent) : QDialog(parent), app_(app) {
  setObjectName("165");
  setWindowTitle("Calibrate");
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Calibration Coef:"), 0, 0);
  coef_ = new QLabel(CoefText());
  coef_->setObjectName(ui::dialogs::ControlName(1018));
  grid->addWidget(coef_, 0, 1);
  grid->addWidget(new QLabel("Known Impedance:"), 1, 0);
  known_ = new QLineEdit("0");
  known_->setObjectName(ui::dialogs::ControlName(1017));
  grid->addWidget(known_, 1, 1);
  // The button table pairs each control id with its member slot. autoDefault is off, so no button
  // becomes the dialog's default when focused.
  struct ButtonSpec { int id; const char* label; void (CCalibrateDlg::*slot)(); };
  const ButtonSpec buttons[] = {{1024, "Take Shorted Measurement", &CCalibrateDlg::OnShorted},
                                {1019, "Calibrate", &CCalibrateDlg::OnCalibrate},
                                {1016, "Manual", &CCalibrateDlg::OnManual}};
  int row = 2;
  for (const ButtonSpec& b : buttons) {
    auto* button = new QPushButton(b.label);
    button->setObjectName(ui::dialogs::ControlName(b.id));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, b.slot);
    grid->addWidget(button, row++, 0, 1, 2);
  }
  auto* close = new QPushButton("Close");
  close->setObjectName(ui::dialogs::kOkName);
  // Close only accepts. The frame's OnCalibrate ends the calibration after exec returns.
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  grid->addWidget(close, row, 0, 1, 2);
}

QString CCalibrateDlg::CoefText() const { return QString::number(app_.Reference(), 'f', 3); }

bool CCalibrateDlg::KnownValue(float& value) {
  bool ok = false;
  // The edit box text is trimmed before it is converted.
  value = known_->text().trimmed().toFloat(&ok);
  // !(value > 0) also rejects NaN, and isfinite rejects infinity, so only a finite positive number
  // passes.
  if (!ok || !(value > 0.0f) || !std::isfinite(value)) {
    ui::platform::Tell(this, "Calibrate", "Enter the known impedance in ohms, a number above 0.",
                       ui::platform::PromptIcon::Warning);
    return false;
  }
  return true;
}

void CCalibrateDlg::OnShorted() { app_.TakeShortMeasurement(); }

void CCalibrateDlg::OnCalibrate() {
  float known = 0.0f;
  if (!KnownValue(known)) return;
  // When Calibrate fails the reference stays, but the coefficient label is refreshed either way.
  if (!app_.Calibrate(known)) {
    ui::platform::Tell(this, "Calibrate", "There is no signal to calibrate with: the reference is unchanged.",
                       ui::platform::PromptIcon::Warning);
  }
  coef_->setText(CoefText());
}

void CCalibrateDlg::OnManual() {
  float known = 0.0f;
  if (!KnownValue(known)) return;
  // KnownValue has already refused anything not above zero, so the manual value is passed straight
  // on.
  app_.SetReferenceManually(known);
  coef_->setText(CoefText());
}

CMainFrame::CMainFrame(COhmraApp& app, int tickMs) : app_(app) {
  setWindowTitle("Ohmra");
  QMenu* file = menuBar()->addMenu("File ");
  connect(file->addAction("Screen Capture"), &QAction::triggered, this, &CMainFrame::OnCapture);
  connect(file->addAction("Exit"), &QAction::triggered, this, &QWidget::close);
  QMenu* help = menuBar()->addMenu(" Help");
  connect(help->addAction("About Ohmra-24"), &QAction::triggered, this, &CMainFrame::OnAbout);
  index_ = help->addAction("Index");
  // The Index entry stays disabled.
  index_->setEnabled(false);  // no command handles it
  connect(menuBar()->addAction("Calibrate"), &QAction::triggered, this, &CMainFrame::OnCalibrate);
  QMenu* units = menuBar()->addMenu("Units");
  const char* names[3] = {"Ohms", "Watts (US)", "Watts (EU)"};
  for (int u = 0; u < 3; ++u) {
    units_[u] = units->addAction(names[u]);
    units_[u]->setCheckable(true);
    // The initial check marks come from the app's units. OnUnits keeps exactly one checked
    // afterwards.
    units_[u]->setChecked(app_.Units() == u);
    connect(units_[u], &QAction::triggered, this, [this, u] { OnUnits(u); });
  }
  view_ = new COhmraView(app_, this);
  // The view is set on the frame before Build lays out its page.
  SetView(view_);
  view_->Build();
  // A tickMs of zero or less starts no timer, so only explicit Tick calls redraw.
  if (tickMs > 0) view_->StartTicking(tickMs);
  view_->setFocus();
}

void CMainFrame::OnUnits(int units) {
  app_.SetUnits(units);
  // The check marks follow the app's resulting units, not the requested index.
  for (int u = 0; u < 3; ++u) units_[u]->setChecked(u == app_.Units());
  view_->ApplyScale();
  view_->Tick();
}

void CMainFrame::OnCalibrate() {
  // BeginCalibration may start measuring for the dialog. EndCalibration stops it again only if the
  // dialog was the one that started it.
  app_.BeginCalibration();
  CCalibrateDlg dialog(app_, this);
  dialog.exec();
  app_.EndCalibration();
  view_->Tick();
}

void CMainFrame::OnAbout() {
  // Ticks are skipped while the modal About dialog is open and resume after it closes.
  view_->SetSkipping(true);
  std::string version;
  // If the connection gives no version, this sentence is shown in its place.
  if (!app_.Connection().GetVersion(version)) version = "The module information is not available.";
  QDialog about(this);
  about.setObjectName("100");
  about.setWindowTitle("About Ohmra");
  auto* layout = new QVBoxLayout(&about);
  layout->addWidget(new QLabel("Ohmra-24 impedance meter"));
  auto* info = new QLabel(QString::fromStdString(version));
  info->setObjectName(ui::dialogs::ControlName(1023));
  layout->addWidget(info);
  auto* ok = new QPushButton("OK");
  ok->setObjectName(ui::dialogs::kOkName);
  connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
  layout->addWidget(ok);
  about.exec();
  view_->SetSkipping(false);
}

QImage CMainFrame::CaptureImage() {
  // The grab is converted to 24-bit RGB and passed through PadWidthToFour before WriteBmp24 writes
  // it.
  return ui::platform::PadWidthToFour(grab().toImage().convertToFormat(QImage::Format_RGB888));
}

void CMainFrame::OnCapture() {
  const QImage image = CaptureImage();
  const QString path = ui::platform::ChooseSaveFile(
      this, {.caption = "Screen Capture", .filter = "Bitmap Files (*.bmp)|*.bmp|All Files (*.*)|*.*||",
             .defaultSuffix = "bmp", .initialPath = {}});
  // An empty path means the save dialog was cancelled.
  if (path.isEmpty()) return;
  if (!ui::platform::WriteBmp24(path, image)) {
    ui::platform::Tell(this, "Screen Capture", "The file " + path + " could not be created.",
                       ui::platform::PromptIcon::Warning);
  }
}

int RunWindow(int argc, char** argv) {
  ui::platform::CProgram program(argc, argv, {.command = "ohmra", .name = "Ohmra", .singleInstance = true,
                                              .fontPixelSize = 15, .icon = OhmraIcon});
  // If the program is not ready, for example because another instance is running, it exits with
  // the status it reports.
  if (!program.Ready()) return program.ExitStatus();
  QApplication& application = program.Application();
  const std::string settingsPath = SettingsFilePath();
  ui::platform::EnginePrompts prompts(&application);
  int status = 0;
  OhmraSettings last;
  {
    COhmraApp app(prompts, ReadSettings(settingsPath));
    CMainFrame frame(app);
    frame.move(0, 0);
    frame.show();
    program.SetMainWindow(&frame);
    app.StartAcquisition();
    status = QApplication::exec();
    // Once the event loop ends, measuring and acquisition are stopped, and the settings are copied
    // out while the app still exists.
    app.SetMeasuring(false);
    app.StopAcquisition();
    last = app.Settings();
  }
  std::string error;
  // A failed write is only reported on stderr. The event loop's exit status is returned unchanged.
  if (!WriteSettings(settingsPath, last, error)) std::fprintf(stderr, "ohmra: %s\n", error.c_str());
  return status;
}

}  // namespace apps::ohmra::window
