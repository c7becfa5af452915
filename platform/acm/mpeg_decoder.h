// MPEG audio Layers I-III through libmpg123.
#pragma once

#include "platform/acm/decoders.h"
