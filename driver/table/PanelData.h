// Panel and port data taken from the video table for each device record.
#pragma once

#include "VideoTable.h"

extern UINT8 mPmicI2cBus;

VOID ParsePanelData(VIDEO_TABLE_INDEX *Index);
