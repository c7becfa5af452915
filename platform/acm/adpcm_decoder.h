// IMA ADPCM and MS ADPCM block decoders.
#pragma once

#include "platform/acm/decoders.h"
