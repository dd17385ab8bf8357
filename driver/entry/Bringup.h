// Controller bring-up.
#pragma once

#include "DisplayTypes.h"

extern UINT32 mApertureBase;
extern UINT8 mRevisionId;

EFI_STATUS InitializeController(VOID);
EFI_STATUS SetupTranslationTable(VOID);
