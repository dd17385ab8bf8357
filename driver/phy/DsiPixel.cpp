// Bits per pixel on the DSI link, from the pixel format in the mode flags of
// the panel's DSI configuration record.
#include "phy/DsiPixel.h"

#define DSI_PIXEL_FORMAT_RGB565 1u
#define DSI_PIXEL_FORMAT_RGB666_PACKED 2u
#define DSI_PIXEL_FORMAT_RGB666_LOOSE 3u  // 18 bits carried in 24
#define DSI_PIXEL_FORMAT_RGB888 4u

EFI_STATUS GetDsiPixelBits(const UINT8 *DsiConfig, UINT32 *Bits) {
  if (DsiConfig == NULL || Bits == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Format = (ReadLe32(DsiConfig + DSI_CFG_MODE_FLAGS) >> DSI_MODE_PIXEL_FORMAT_SHIFT) & DSI_MODE_PIXEL_FORMAT_MASK;
  switch (Format) {
    case DSI_PIXEL_FORMAT_RGB565:
      *Bits = 16;
      return EFI_SUCCESS;
    case DSI_PIXEL_FORMAT_RGB666_PACKED:
      *Bits = 18;
      return EFI_SUCCESS;
    case DSI_PIXEL_FORMAT_RGB666_LOOSE:
    case DSI_PIXEL_FORMAT_RGB888:
      *Bits = 24;
      return EFI_SUCCESS;
    default:
      return EFI_DEVICE_ERROR;
  }
}
