// Panel command sequences of the DSI panel (table block 53): the parse that
// records where each sequence starts. Running them comes with the DSI output.
#pragma once

#include "DisplayTypes.h"

#define PANEL_SEQUENCE_SLOTS 12u

extern UINT8 mSequenceVersion;
extern UINT8 mSequencesParsed;
extern const UINT8 *mSequence[PANEL_SEQUENCE_SLOTS];

// Block points at block 53's id byte; PayloadSize is the block's payload size
// inside the table. EFI_SUCCESS or EFI_INVALID_PARAMETER for a format error.
EFI_STATUS ParsePanelSequences(const UINT8 *Block, UINT32 PayloadSize, const DISPLAY_DEVICE *Device);
