// Panel command sequences of the DSI panel (table block 53): the parse that
// records where each sequence starts and ends (the DSI room runs them).
#pragma once

#include "DisplayTypes.h"

#define PANEL_SEQUENCE_SLOTS 12u

// Sequence ids: 1..9 below block version 3, 1..11 from version 3.
#define PANEL_SEQUENCE_LONG_VERSION 3u
#define PANEL_SEQUENCE_LAST_ID_SHORT 9u
#define PANEL_SEQUENCE_LAST_ID_LONG 11u

extern UINT8 mSequenceVersion;
extern UINT8 mSequencesParsed;
extern const UINT8 *mSequence[PANEL_SEQUENCE_SLOTS];
// One past the last byte of each recorded sequence (its end-of-sequence byte
// included): the interpreter reads nothing at or beyond it.
extern const UINT8 *mSequenceEnd[PANEL_SEQUENCE_SLOTS];

// Block points at block 53's id byte; PayloadSize is the block's payload size
// inside the table. EFI_SUCCESS or EFI_INVALID_PARAMETER for a format error.
EFI_STATUS ParsePanelSequences(const UINT8 *Block, UINT32 PayloadSize, const DISPLAY_DEVICE *Device);

// Forgets every recorded sequence (mSequencesParsed 0, all pointers null), so
// that nothing of an earlier table can run. Called before each table's panel
// data is taken.
VOID ResetPanelSequences(VOID);
