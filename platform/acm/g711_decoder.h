// G.711 expansion, shared by the decoder and its tests.
#pragma once

#include <cstdint>

#include "platform/acm/decoders.h"

namespace plat::acm {

int ExpandMuLaw(uint8_t code);
int ExpandALaw(uint8_t code);

}  // namespace plat::acm
