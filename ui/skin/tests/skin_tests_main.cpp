// Runs the skin's QTest classes in one program.
#include <QApplication>
#include <QTest>

#include "skin_tests.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int failed = 0;
  {
    SkinTest test;
    failed += QTest::qExec(&test, argc, argv);
  }
  {
    ChartTest test;
    failed += QTest::qExec(&test, argc, argv);
  }
  return failed == 0 ? 0 : 1;
}
