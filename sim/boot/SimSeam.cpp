// The hardware seam of the host build: every access goes to the current
// machine's bus, where it costs virtual time, counts against the budgets and
// is traced; the driver's profile marks go to the boot's profile. Using the seam with no current machine is a fault of the test
// or tool that runs the driver, reported as such.
#include <stdexcept>

#include "platform/Seam.h"
#include "sim/boot/BootProfile.h"
#include "sim/machine/Machine.h"

namespace {

fl::sim::Machine &Current() {
  fl::sim::Machine *machine = fl::sim::Machine::current();
  if (machine == nullptr)
    throw std::logic_error("driver reached the hardware seam with no current machine (missing MachineScope)");
  return *machine;
}

}  // namespace

UINT32 MmioRead32(UINTN Address) { return Current().bus().mmio_read32(Address); }
VOID MmioWrite32(UINTN Address, UINT32 Value) { Current().bus().mmio_write32(Address, Value); }
UINT16 MmioRead16(UINTN Address) { return Current().bus().mmio_read16(Address); }
VOID MmioWrite16(UINTN Address, UINT16 Value) { Current().bus().mmio_write16(Address, Value); }

UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(Current().bus().io_in(Port, 1)); }
UINT16 IoRead16(UINT16 Port) { return static_cast<UINT16>(Current().bus().io_in(Port, 2)); }
UINT32 IoRead32(UINT16 Port) { return Current().bus().io_in(Port, 4); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { Current().bus().io_out(Port, 1, Value); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { Current().bus().io_out(Port, 2, Value); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { Current().bus().io_out(Port, 4, Value); }

BOOLEAN SaveAndDisableInterrupts(VOID) {
  fl::sim::Machine &machine = Current();
  BOOLEAN was = machine.interrupts_enabled ? TRUE : FALSE;
  machine.interrupts_enabled = false;
  return was;
}

VOID RestoreInterrupts(BOOLEAN InterruptsWereEnabled) {
  if (InterruptsWereEnabled) Current().interrupts_enabled = true;
}

VOID *MapPhysicalRange(UINT64 Address, UINTN Length) { return Current().bus().host_pointer(Address, Length); }

// The driver's profile marks (host build only): the boot being profiled
// gets them.
VOID ProfileMark(UINT32 Step, UINT32 OutputKind, UINT32 PortId) {
  if (fl::sim::BootProfile *profile = fl::sim::BootProfile::current()) profile->mark(Step, OutputKind, PortId);
}
