// The skin's QTest classes.
#pragma once

#include <QObject>

class SkinTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void ButtonTapRulesInViewsAndPopups();
  void LatchingButtonTogglesAndKeepsItsImage();
  void DuplicateIdsAddNothing();
  void TextCentresWithTheSmallFontForLoweredRuns();
  void MeterFillsFromTheBottom();
  void KeypadPopupTypedAndCleared();
  void ViewSwitchesPagesAndChartWindows();
  void NotificationsReachKindThreeControls();
  void FrameIsFixedAndViewTicks();
};

class ChartTest : public QObject {
  Q_OBJECT
 private slots:
  void ShiftedTraceMatchesAFullRedraw();
  void MarkersAfterAShiftOf300();
  void MarkerTappedAtTheEndIsDrawn();
  void RangeChangeRedrawsTheGridLabels();
  void EmptyChartDrawsTheGridOnly();
  void BarChartDrawsBarsAndHighlight();
  void ScreenshotsOfTheCharts();
};
