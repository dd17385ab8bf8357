// Creates the device models of the platform on a machine and attaches them
// to its buses and register file. Called once by the Machine constructor,
// after the bus, PCI space, PEI core and display controller exist.
#pragma once

namespace fl::sim {
class Machine;
void InstallPlatformModels(Machine &machine);
}  // namespace fl::sim
