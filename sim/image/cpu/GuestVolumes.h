// The firmware volumes a PEI core knows, as the PI standard's firmware-volume
// services walk them (volume 3: volume header, FFS2/FFS3 files, sections):
// a volume handle is the address of its header, a file handle the address
// of its header, section data the address right behind a section's header.
// The volumes' bytes are the emulated memory they are mapped at; every walk
// stays inside a volume's length and the bytes it has, and ends at its free
// space, so a damaged volume cannot lead a search out of it or into a loop.
//
// Encapsulation sections (compressed, GUID-defined) are stepped over, not
// opened: what they hold is not found (a note says so).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Uefi.h"

namespace fl::sim {

class Machine;

class GuestVolumes {
 public:
  explicit GuestVolumes(Machine &machine) : machine_(machine) {}

  // A volume at `address` whose `size` bytes are at `bytes` (they must
  // stay valid while the volumes are searched).
  void add(uint32_t address, const uint8_t *bytes, uint32_t size);

  // The services' answers; each returns the status and sets `out` (an
  // address, 0 when nothing is found).
  EFI_STATUS next_volume(uint32_t instance, uint32_t *out) const;
  // `*file` 0: the first file of that type (0x00: any type but pad files);
  // else the next one after it.
  EFI_STATUS next_file(uint8_t type, uint32_t volume, uint32_t *file) const;
  EFI_STATUS file_by_name(const EFI_GUID &name, uint32_t volume, uint32_t *file) const;
  EFI_STATUS section_data(uint8_t type, uint32_t file, uint32_t *data) const;

 private:
  struct Volume {
    uint32_t address;
    const uint8_t *bytes;
    uint32_t size;
  };
  struct File {
    uint32_t offset;  // of its header in the volume
    uint32_t header_size;
    uint32_t size;    // header included
    uint8_t type;
    bool valid;       // its state says its data is valid
  };
  const Volume *find_volume(uint32_t address) const;
  // The files of a sound volume, in order (empty, with a note, when the
  // header is not a sound one).
  std::vector<File> files(const Volume &volume) const;
  void note(const std::string &text) const;

  Machine &machine_;
  std::vector<Volume> volumes_;
};

}  // namespace fl::sim
