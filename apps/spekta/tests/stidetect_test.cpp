// The STI-PA detector against the formula chain on degraded test signals,
// and its edge cases.
#include "apps/spekta/stidetect.h"

#include <gtest/gtest.h>

#include "apps/spekta/tests/sti_reference.h"

namespace {
using namespace apps::spekta;
}  // namespace
