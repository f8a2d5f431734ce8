// What a feature of the analyser adds to the window's frame. The frame asks
// every extension, in the order they were attached, at each of its steps:
// commands, menu state, keys, painting over a spectrum screen, texts, the
// tick. It knows no feature by name; an extension answers only for what is
// its own and leaves the rest to the frame.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "apps/rm61/window/geometry.h"
#include "apps/rm61/window/modes.h"

class QMenu;
class QPainter;

namespace apps::rm61::window {

class CRm61Frame;

class FrameExtension {
 public:
  virtual ~FrameExtension() = default;

  // Commands. Every command is offered here first: true takes it (the frame
  // then only refreshes). Handles: the extension acts on id where the frame
  // would not, so its button and menu item are enabled.
  virtual bool Command(int /*id*/) { return false; }
  virtual bool Handles(int /*id*/) const { return false; }
  // MULTICHANNEL: a channel's average was taken into memory 1..9 (before
  // averaging stops), or "Clear All" emptied them.
  virtual void ChannelStored(int /*memory*/) {}
  virtual void ChannelsCleared() {}

  // Menu state: what the context menu shows that the frame does not keep,
  // then the built menu for texts and check marks the extension keeps.
  virtual void FillMenuState(MenuState& /*state*/) {}
  virtual void AdjustMenu(QMenu& /*menu*/) {}

  // Keys (press true on press, false on release); true takes the key.
  virtual bool Key(int /*key*/, bool /*press*/) { return false; }

  // Painting over a spectrum screen, on the frame's grid and scale.
  // PaintGraph: true while it draws the graph in place of the bars, curves
  // and overlays. PaintCurves: over the live spectrum outside MULTICHANNEL.
  // PaintOver: over every spectrum screen, before the cursor.
  virtual bool PaintGraph(QPainter& /*painter*/, const Rect& /*plot*/) { return false; }
  virtual void PaintCurves(QPainter& /*painter*/, const Rect& /*plot*/) {}
  virtual void PaintOver(QPainter& /*painter*/, const Rect& /*plot*/) {}

  // Texts. Caption: a button's caption the extension keeps (null: not its
  // own). LevelText: true when it wrote the level readout (the shown level
  // given). Texts: may rewrite the level and cursor texts the frame made.
  // DiagnosticsValue: the second number of the diagnostics readout (0: none).
  virtual const char* Caption(int /*id*/) { return nullptr; }
  virtual bool LevelText(double /*levelDb*/, char* /*text*/, size_t /*size*/) { return false; }
  virtual void Texts(std::span<char> /*level*/, std::span<char> /*hz*/, std::span<char> /*db*/) {}
  virtual int DiagnosticsValue() const { return 0; }

  // The tick: every result a spectrum screen takes, with the two newest raw
  // blocks of the analysed channel (nullptr, 0 when none were copied); and
  // the mode just entered.
  virtual void SpectrumTick(const float* /*raw*/, size_t /*count*/) {}
  virtual void ModeEntered(Mode /*mode*/) {}
};

// A feature's wiring: attached to the frame as its extension, with the
// commands it puts behind the frame's buttons and menu items, all taken away
// again by Detach (a destructor's first step) so that nothing of the frame
// calls into a wiring that is going.
class FrameFeature : public FrameExtension {
 public:
  explicit FrameFeature(CRm61Frame& frame) : frame_(frame) {}
  ~FrameFeature() override { Detach(); }
  FrameFeature(const FrameFeature&) = delete;
  FrameFeature& operator=(const FrameFeature&) = delete;

 protected:
  // Asked by the frame from now on (the last step of a constructor).
  void Attach();
  void Detach();
  // A command behind handler in every mode, or only in onlyIn (-1: every).
  void Bind(int id, std::function<void()> handler, int onlyIn = -1);
  void BindIn(int id, Mode mode, std::function<void()> handler) { Bind(id, std::move(handler), static_cast<int>(mode)); }
  void Unbind(int id, int onlyIn = -1);

  CRm61Frame& frame_;

 private:
  bool attached_ = false;
  std::vector<std::pair<int, int>> bound_;  // (command, mode or -1)
};

}  // namespace apps::rm61::window
