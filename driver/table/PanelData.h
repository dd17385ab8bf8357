// Panel and port data taken from the video table for each device record.
#pragma once

#include "VideoTable.h"

// Whether the built-in panel is mounted upside down (the table's general
// options): its plane then scans out rotated by 180 degrees.
extern UINT8 mRotatePanel180;

VOID ParsePanelData(VIDEO_TABLE_INDEX *Index);
