// The Select Input dialog's host in the analyser: routes the module with
// Set Input, switches the acquisition between the module and a WAV file,
// reads the current level from the published result and writes the
// calibration pages on OK.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "apps/rm61/acquisition.h"
#include "apps/rm61/block_sources.h"
#include "apps/rm61/panels/input_dialog.h"
#include "apps/rm61/readouts/readout_context.h"
#include "apps/rm61/module_link.h"

namespace apps::rm61 {

class AnalyzerInputHost : public InputDialogHost {
 public:
  // All must outlive the host; link routes the module and keeps the routing
  // for a restarted service; moduleSource is the acquisition's source for
  // input types 1..9, clock paces the WAV file.
  AnalyzerInputHost(ModuleLink& link, Acquisition& acquisition, BlockSource& moduleSource,
                    Clock& clock);
  ~AnalyzerInputHost() override;

  // The readout settings the current level is read with (weighting,
  // response, gain); the calibration constant is the dialog's.
  void SetContext(const ReadoutContext& context) { context_ = context; }
  const ReadoutContext& Context() const { return context_; }
  // The folder the file chooser starts in.
  void SetDataFolder(const QString& folder) { dataFolder_ = folder; }
  // Called after OK with the constants and type kept, once the pages are
  // written (written false: the module took them not, e.g. it is absent).
  std::function<void(const std::array<float, 9>& constantsDb, int type, bool written)> onCommit;

  bool WavOpen() const { return wav_ != nullptr; }
  const WavInputInfo& WavInfo() const { return wavInfo_; }

  double CurrentLevelDb() override;
  void SelectInput(int type) override;
  void SetCalibrationDb(float constantDb) override;
  QString ChooseWavFile(QWidget* parent) override;
  bool OpenWavFile(const QString& path, std::string& error) override;
  void Commit(const std::array<float, 9>& constantsDb, int type) override;

 private:
  ModuleLink& link_;
  Acquisition& acquisition_;
  BlockSource& moduleSource_;
  Clock& clock_;
  ReadoutContext context_;
  QString dataFolder_;
  std::unique_ptr<WavFileSource> wav_;
  WavInputInfo wavInfo_;
};

}  // namespace apps::rm61
