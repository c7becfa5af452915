// GSM 6.10 in its WAVE framing, through libgsm.
#pragma once

#include "platform/acm/decoders.h"
