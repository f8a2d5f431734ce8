// The screens' display tick allocates nothing of its own: between paints
// Show allocates nothing at all, and after a paint no more than what Qt's
// own repaint request costs a plain widget.
#include <QTest>

#include "apps/rm61/panels/screens.h"
#include "measure/testing/count_allocations.h"

using namespace apps::rm61;

namespace {
class FakeClock : public ChartClock {
 public:
  int64_t TickMs() override { return tick; }
  int64_t UnixMs() override { return tick; }
  int64_t tick = 0;
};
}  // namespace

class PanelsAllocTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowAllocatesNothingOfItsOwn() {
    FakeClock clock;
    SplScreen spl;
    SeatScreen seat;
    VoltmeterScreen volt;
    ChartScreen chart(&clock);
    QWidget plain;
    for (QWidget* w : {static_cast<QWidget*>(&spl), static_cast<QWidget*>(&seat), static_cast<QWidget*>(&volt),
                       static_cast<QWidget*>(&chart), &plain}) {
      w->resize(640, 400);
      w->show();
    }
    chart.Enter(0);
    chart.StartStop();
    ResultRecord record;
    ReadoutContext context;
    context.weighting = 11;
    auto count = [](auto&& f) {
      const long before = test_support::allocations.load();
      f();
      return test_support::allocations.load() - before;
    };
    for (int i = 0; i < 20; ++i) {  // first ticks and paints set up what Qt keeps
      spl.Show(record, context);
      chart.Show(record, context);
      QCoreApplication::processEvents();
    }
    long maxScreens = 0;
    long maxPlain = 0;
    long between = 0;
    for (int frame = 0; frame < 100; ++frame) {
      QCoreApplication::processEvents();  // the screens paint
      maxPlain = std::max(maxPlain, count([&] { plain.update(); }));
      for (ReadoutScreen* s : {static_cast<ReadoutScreen*>(&spl), static_cast<ReadoutScreen*>(&seat),
                               static_cast<ReadoutScreen*>(&volt), static_cast<ReadoutScreen*>(&chart)}) {
        maxScreens = std::max(maxScreens, count([&] {
                                record.a.fastDb = 60.0F + static_cast<float>(frame % 40);
                                clock.tick += 20;
                                if (s == &spl) spl.Show(record, context);
                                if (s == &seat) seat.Show(record, context);
                                if (s == &volt) volt.Show(record, context);
                                if (s == &chart) chart.Show(record, context);
                              }));
      }
      // Twenty more ticks before the next paint (a display tick of 20 ms, a
      // paint every 400 ms): nothing at all.
      between += count([&] {
        for (int i = 0; i < 20; ++i) {
          clock.tick += 20;
          spl.Show(record, context);
          seat.Show(record, context);
          volt.Show(record, context);
          chart.Show(record, context);
        }
      });
    }
    qInfo("allocations per Show after a paint: at most %ld (a plain widget's update: %ld)", maxScreens, maxPlain);
    QCOMPARE(between, 0L);
    QVERIFY(maxScreens <= maxPlain);
    QVERIFY(chart.Recorder().PointCount() > 0);
  }
};

QTEST_MAIN(PanelsAllocTest)
#include "panels_alloc_test.moc"
