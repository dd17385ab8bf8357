// The platform's device models, attached to a new machine.
#include "sim/machine/PlatformModels.h"

#include "sim/machine/Machine.h"

namespace fl::sim {

void InstallPlatformModels(Machine &) {}

}  // namespace fl::sim
