// The STIPA test signal generator.
#include "measure/stipa.h"

#include <gtest/gtest.h>
