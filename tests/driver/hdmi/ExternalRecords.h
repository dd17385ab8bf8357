// A device record of an external connector (HandleClass 3) with its port
// data, owned by the test: the record's PanelInfo points at the port data,
// so the pair is neither copied nor moved.
#pragma once

#include <cstdint>

#include "DisplayTypes.h"

namespace fl::test {

struct ExternalRecords {
  DISPLAY_DEVICE device{};
  PORT_INFO port{};
  ExternalRecords(uint32_t kind, uint32_t port_id) {
    device.Signature = DISPLAY_DEVICE_SIGNATURE;
    device.HandleClass = HANDLE_CLASS_EXTERNAL;
    device.OutputKind = kind;
    device.PortId = port_id;
    device.PanelInfo = &port;
    device.PanelInfoSize = sizeof(port);
  }
  ExternalRecords(const ExternalRecords &) = delete;
  ExternalRecords &operator=(const ExternalRecords &) = delete;
};

}  // namespace fl::test
