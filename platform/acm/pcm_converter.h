// The PCM width converter of the family's decoders.
#pragma once

#include "platform/acm/decoders.h"
