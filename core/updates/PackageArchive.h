#pragma once

#include "base/Error.h"

#include <filesystem>
#include <string>

namespace halvern::updates {

// One member of a tar archive as the unpacking tool would see it: its path
// (long names and pax `path` records applied), its kind and, for links, its
// target (pax `linkpath` applied).
struct ArchiveMember {
    enum class Kind { File, Directory, Symlink, Hardlink };
    std::string path;
    Kind kind = Kind::File;
    std::string link;
};

// Checks every member of an uncompressed tar archive before anything of it
// is unpacked with the top folder stripped (tar --strip-components=1), and
// refuses the archive when a member could write outside the folder it is
// unpacked into: an absolute path or one with `..` (or `.`, or an empty
// part), a path through a symbolic link of the archive, a symbolic link
// whose target is absolute or climbs above the folder, a hard link to
// anything but a file the archive holds before it, a path given twice, a
// member of another kind (devices, FIFOs, sparse files …), or more than one
// top folder. Reads the headers only, skipping over the contents.
Result<void> checkPackageArchive(const std::filesystem::path& tarFile);

} // namespace halvern::updates
