// The spectrum memories on the RTA screens: the P button and the preferred
// curve, the File/Memory and Subtract/Offset Data dialogs, the difference
// view (S1 - S2) with its NIC rating, quick store on the application key,
// the memory cursor and "Show Memory Details", the preferred-curve editor
// and the peak curve taken from the maximum-hold curve. Lives inside the
// frame wiring, which calls it from its overlay, keys, captions, memory
// buttons and mode changes.
#pragma once

#include <QPoint>

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "apps/rm61/files/config_file.h"
#include "apps/rm61/files/memories.h"
#include "apps/rm61/window/modes.h"
#include "apps/rm61/window/frame_extension.h"
#include "apps/rm61/window/rm61_window.h"

class QPainter;

namespace apps::rm61::window {

class FrameWiring;

class MemoryWiring : public FrameFeature {
 public:
  MemoryWiring(CRm61Frame& frame, FrameWiring& wiring);
  ~MemoryWiring() override;

  // The frame's steps: the difference view takes the graph; the selection,
  // editing and difference states go into the context menu; the memory
  // cursor's texts.
  void ModeEntered(Mode mode) override;
  bool PaintGraph(QPainter& painter, const Rect& plot) override { return PaintDifference(painter, plot); }
  void FillMenuState(MenuState& state) override;
  void Texts(std::span<char> level, std::span<char> hz, std::span<char> db) override;
  // Called by the frame wiring:
  // After memory button 1..9 stored, showed or hid its memory.
  void MemoryPressed(int memory);
  // Over the live spectrum, after the memories: P, the editor's points,
  // the memory cursor's mark.
  void Draw(QPainter& painter, const Rect& plot);
  // "P" (lit while shown), "Level Down" / "Level Up" while editing; null for
  // the others.
  const char* Caption(int id) override;
  bool Key(int key, bool press) override;
  // While the difference view shows, the scale it replaced is the one kept.
  void StoreConfig(Rm61Config& config) const;

  // The memory the cursor and the details follow: row 0..9, or -1.
  int Selected() const;
  bool DifferenceShown() const { return difference_; }
  bool NicShown() const { return difference_ && nic_; }
  // S1 - S2 of displayed band n (dB), as the difference view shows it.
  double DifferenceDb(int n);
  // The NIC of the difference shown (0 outside the NIC view).
  int Nic();
  bool Editing() const { return editor_.has_value(); }
  const PreferredEditor* Editor() const { return editor_ ? &*editor_ : nullptr; }

 private:
  void BindRta(int id, std::function<void()> handler);
  void RefreshCaptions();
  // The memory cursor falls back to the decay cursor once no memory is
  // selected.
  void CheckCursor();
  // File/Memory and its actions.
  void OpenMemoryDialog();
  void StoreRow(int row);
  void LoadRow(int row);
  void ClearRow(int row);
  void StorePeak();
  void ClearAll();
  void TakePeak();
  // Subtract/NIC and the difference view.
  void OpenSubtractDialog();
  void StartDifference(int s1, int s2, bool nic);
  void EndDifference();
  // The curve's amplitudes into out: the live spectrum, the average or a
  // memory.
  void CurveAmplitudes(int curve, std::array<float, kBands>& out) const;
  // The displayed differences into shown_ (count bands), and the NIC.
  int ComputeDifference();
  bool PaintDifference(QPainter& painter, const Rect& plot);
  void Zoom(bool zoomIn);
  // P: shows or hides the preferred curve; ends the editing.
  void PressPreferred();
  void StartEditing();
  void FinishEditing();
  void QuickStore();
  void ShowDetails();
  void ToggleMemoryCursor();
  double ScaleCentreDb() const;
  // P's value at displayed band n relative to the scale's centre (dB), or
  // -99 where it has none.
  double PreferredAt(int n) const;

  FrameWiring& wiring_;
  SpectrumMemories& memories_;
  int selected_ = -1;

  bool difference_ = false;
  bool nic_ = false;
  int s1_ = kLiveCurve;
  int s2_ = kLiveCurve;
  double savedMinDb_ = 0.0;  // the scale the difference view replaced
  double savedMaxDb_ = 0.0;
  double savedStepDb_ = 15.0;
  std::array<float, kBands> s1Amplitude_{};
  std::array<float, kBands> s2Amplitude_{};
  std::array<float, kBands> differenceDb_{};
  std::array<float, 121> shown_{};  // displayed differences
  int nicValue_ = 0;

  std::optional<PreferredEditor> editor_;
  std::vector<QPoint> points_;
};

}  // namespace apps::rm61::window
