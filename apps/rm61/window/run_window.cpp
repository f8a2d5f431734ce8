// rm61's window program: its start-up in order, the signals that close it,
// and its shutdown in order.
#include "apps/rm61/window/run_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "apps/rm61/files/config_file.h"
#include "apps/rm61/window/frame_wiring.h"
#include "apps/rm61/window/rm61_window.h"
#include "ui/platform/engine_prompts.h"
#include "ui/platform/program.h"
#include "ui/platform/settings.h"

namespace apps::rm61::window {

namespace {

const QColor kBar(40, 200, 60);
const QColor kLoadingColour(255, 200, 0);

QImage Rm61Icon(int sizePx) {
  QImage image(sizePx, sizePx, QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  const int bars = 6;
  for (int i = 0; i < bars; ++i) {
    const int h = sizePx * (2 + (i * 5) % 7) / 10;
    p.fillRect(QRect(i * sizePx / bars + 1, sizePx - h, sizePx / bars - 2, h), kBar);
  }
  return image;
}

// "Loading Memory Files, Please Wait" over the black window while the rest
// of start-up runs.
class CLoadingCover : public QWidget {
 public:
  explicit CLoadingCover(QWidget* parent) : QWidget(parent) { setGeometry(parent->rect()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setPen(kLoadingColour);
    QFont f = font();
    f.setPixelSize(26);
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text::kLoading);
  }
};

// SIGTERM and SIGINT close the window as its Exit does, so the settings are
// written at a logout or a service stop too: the handler only writes a byte
// into a pipe the event loop watches.
int g_closePipe[2] = {-1, -1};

void OnCloseSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_closePipe[1], &byte, 1);
}

}  // namespace

int RunWindow(int argc, char** argv) {
  // --size WxH picks one of the three layouts; otherwise the work area does.
  WindowSize forced{0, 0};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (!ParseWindowSize(argv[i + 1], forced)) {
        std::fprintf(stderr, "rm61: --size takes 800x480, 1024x600 or 600x1024\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("Usage: rm61 [--size 800x480|1024x600|600x1024]\n"
                  "       rm61 --headless --seconds S [OPTIONS]   (rm61 --headless --help)\n");
      return 0;
    }
  }
  ui::platform::CProgram program(argc, argv, {.command = "rm61", .name = "RM61", .singleInstance = true,
                                              .fontPixelSize = 14, .icon = Rm61Icon});
  if (!program.Ready()) return program.ExitStatus();
  QApplication& application = program.Application();
  ui::platform::EnginePrompts prompts(&application);
  // The configuration of the last run; a damaged file is said once and a
  // fresh one written at exit.
  const std::string configPath = ConfigFilePath();
  ConfigRead config = ReadConfigFile(configPath);
  if (!config.ok && QFile::exists(QString::fromStdString(configPath))) {
    prompts.Message(kConfigProblem, kConfigProblemCaption);
  }
  AppOptions options;
  options.inputType = std::clamp(config.config.micType, 1, 9);
  AnalyzerApp app(prompts, options);
  if (app.Connect() == StartStatus::NoService) return 3;

  WindowSize size = forced;
  if (size.w == 0) {
    const QRect area = QGuiApplication::primaryScreen() != nullptr
                           ? QGuiApplication::primaryScreen()->availableGeometry()
                           : QRect(0, 0, 800, 480);
    size = WindowSizeFor(area.width(), area.height());
  }
  int status = 0;
  {
    CRm61Frame frame(app, size);
    FrameWiring wiring(frame, app);
    prompts.SetParent(&frame);
    auto* cover = new CLoadingCover(&frame);
    frame.show();
    cover->show();
    QApplication::processEvents();
    program.SetMainWindow(&frame);
    std::unique_ptr<QSocketNotifier> closeNotifier;
    if (::pipe2(g_closePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
      closeNotifier = std::make_unique<QSocketNotifier>(g_closePipe[0], QSocketNotifier::Read);
      QObject::connect(closeNotifier.get(), &QSocketNotifier::activated, &frame, [&frame] {
        char byte = 0;
        while (::read(g_closePipe[0], &byte, 1) > 0) {
        }
        frame.close();
      });
      struct sigaction action {};
      action.sa_handler = OnCloseSignal;
      sigemptyset(&action.sa_mask);
      sigaction(SIGTERM, &action, nullptr);
      sigaction(SIGINT, &action, nullptr);
    }
    app.StartAcquisition();
    QDir().mkpath(QDir(ui::platform::UserDataDir()).filePath("Backup"));
    app.LoadCalibration();
    wiring.ApplyConfig(config.config);
    delete cover;
    frame.StartMeasuring();
    status = program.Exec();
    if (closeNotifier) {
      signal(SIGTERM, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      closeNotifier.reset();
      ::close(g_closePipe[0]);
      ::close(g_closePipe[1]);
    }
    wiring.StoreConfig(config.config);
    const FileWrite written = WriteConfigFile(configPath, config.config, std::time(nullptr));
    if (!written.ok) std::fprintf(stderr, "rm61: %s (%s)\n", kCannotCreateConfig, configPath.c_str());
    prompts.SetParent(nullptr);
  }
  app.Shutdown();
  return status;
}

}  // namespace apps::rm61::window
