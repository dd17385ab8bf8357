// The output sets of the combination list.
#pragma once

#include "DisplayTypes.h"

extern LIST_LINK mOutputSetList;

// Rebuilds mOutputSetList from the combination list (block 253) and the
// detected devices; without a set from the list, one set per detected
// device.
VOID BuildOutputSets(VOID);
