// The analyser's side of the Select Input dialog.
#include "apps/rm61/panels/analyzer_input_host.h"

#include "ui/platform/prompts.h"

namespace apps::rm61 {

namespace {
class MertlePages : public PageAccess {
 public:
  explicit MertlePages(client::CMertle& m) : m_(m) {}
  bool GetPage(int32_t page, uint8_t bytes[32]) override { return m_.GetPage(page, bytes); }
  bool SetPage(int32_t page, const uint8_t bytes[32]) override { return m_.SetPage(page, bytes); }

 private:
  client::CMertle& m_;
};
}  // namespace

AnalyzerInputHost::AnalyzerInputHost(ModuleLink& link, Acquisition& acquisition, BlockSource& moduleSource,
                                     Clock& clock)
    : link_(link), acquisition_(acquisition), moduleSource_(moduleSource), clock_(clock) {
  // The context starts from the acquisition's own constant, input type and gain, so a level read
  // before the dialog changes anything matches what the acquisition is already using.
  context_.calibrationDb = acquisition.CalibrationDb();
  context_.inputType = acquisition.InputType();
  context_.gainDb = static_cast<float>(acquisition.GainDb());
}

// Only a host that opened a WAV file moves the acquisition back to the module source; otherwise
// the acquisition keeps whatever source it had.
AnalyzerInputHost::~AnalyzerInputHost() {
  // The acquisition must not go on reading a file this host owned.
  if (wav_) acquisition_.SetSource(&moduleSource_);
}

double AnalyzerInputHost::CurrentLevelDb() {
  ResultRecord record;
  DisplayFlags flags;
  acquisition_.CopyResult(record, flags);
  // The gain is read again on every call because it can change after construction; the rest of the
  // context stays as the dialog last set it.
  context_.gainDb = static_cast<float>(acquisition_.GainDb());
  return DisplayedLevel(record, context_);
}

// The routing goes to the link for every type, type 0 included. Type 0 switches to the last opened
// file only if there is one; without a file the acquisition keeps its current source. The file
// source stays alive in wav_ while a module type is chosen, so going back to type 0 reuses it.
void AnalyzerInputHost::SelectInput(int type) {
  link_.SetInput(InputType(type).routing);
  if (type == 0 && wav_) {
    acquisition_.SetSource(wav_.get());
  } else if (type != 0) {
    acquisition_.SetSource(&moduleSource_);
  }
  acquisition_.SetInputType(type);
  context_.inputType = type;
}

void AnalyzerInputHost::SetCalibrationDb(float constantDb) {
  context_.calibrationDb = constantDb;
  acquisition_.SetCalibrationDb(constantDb);
}

QString AnalyzerInputHost::ChooseWavFile(QWidget* parent) {
  ui::platform::FileDialogRequest request;
  request.caption = "Select WAV file";
  request.filter = "WAV files (*.wav)|*.wav||";
  request.defaultSuffix = "wav";
  request.initialPath = dataFolder_;
  return ui::platform::Prompts().OpenFileName(parent, request);
}

bool AnalyzerInputHost::OpenWavFile(const QString& path, std::string& error) {
  // A new source is opened beside the one playing, so a refused file
  // leaves the input as it was.
  auto source = std::make_unique<WavFileSource>(clock_);
  WavInputInfo info;
  if (!OpenWavInput(path.toStdString(), *source, info, error)) return false;
  acquisition_.SetSource(source.get());  // the old source is no longer read once this returns
  // This runs only after the acquisition has been moved to the new source, so replacing wav_ here
  // destroys the old file source once nothing reads it any more. Doing these two steps in the
  // other order would free a source that is still in use.
  wav_ = std::move(source);
  wavInfo_ = info;
  link_.SetInput(InputType(0).routing);
  acquisition_.SetInputType(0);
  context_.inputType = 0;
  return true;
}

// The pages are written through the link's own connection. The result reaches the program only
// through onCommit; if no callback is set, the result is dropped.
void AnalyzerInputHost::Commit(const std::array<float, 9>& constantsDb, int type) {
  MertlePages pages(link_.Connection());
  const bool written = WriteCalibrationPages(pages, constantsDb);
  if (onCommit) onCommit(constantsDb, type, written);
}

}  // namespace apps::rm61
