// Output kinds not built yet: no display of that kind is ever detected, and
// there is nothing to enable or disable. Each function leaves this file when
// its output kind arrives.
#include "OutputKinds.h"

EFI_STATUS DsiDetect(DISPLAY_DEVICE *) { return EFI_NOT_FOUND; }

EFI_STATUS DsiEnable(DISPLAY_DEVICE *, const MODE_REQUEST *) { return EFI_SUCCESS; }
EFI_STATUS DsiDisable(DISPLAY_DEVICE *) { return EFI_SUCCESS; }
