// Spekta's sound level meter: weighting and time constants at 64 kHz.
#include "apps/spekta/soundlevelmeter.h"

#include <gtest/gtest.h>
