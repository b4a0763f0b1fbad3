// SPDX-License-Identifier: Apache-2.0
// The memory helpers the modules share, each in a header of its own: memory_advice.h (huge pages,
// pages handed back), text_room.h (room for growing texts) and poison.h (AddressSanitizer's view
// of held memory). This header brings in all three, for a source that uses several.
#pragma once

#include "scraper/base/memory_advice.h"
#include "scraper/base/poison.h"
#include "scraper/base/text_room.h"
