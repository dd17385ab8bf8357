// The payload size of a video-table block as the driver sees it: the
// largest number of bytes GetBlockPayload hands out for it (0 when it hands
// out none). Shared by the table tests and the table fuzz target.
#pragma once

#include "table/VideoTable.h"

namespace fl::test {

inline UINT32 PayloadSizeOf(const VIDEO_TABLE_INDEX *index, UINT8 id) {
  if (GetBlockPayload(index, id, 0) == nullptr) return 0;
  UINT64 low = 0, high = 0x100000000ull;  // granted at low, refused at high
  while (high - low > 1) {
    UINT64 mid = (low + high) / 2;
    if (GetBlockPayload(index, id, static_cast<UINT32>(mid)) != nullptr) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return static_cast<UINT32>(low);
}

}  // namespace fl::test
