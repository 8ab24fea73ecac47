#ifndef TOOLS_MAKE_VHD_IMAGE_DAMAGE_H_
#define TOOLS_MAKE_VHD_IMAGE_DAMAGE_H_

// make_vhd damage: changes fields of an image's records, named as the
// records name them, so that a check's fixture has exactly the fault it is
// for without the check knowing where a field lies.

extern const char kDamageUsage[];

// Runs `make_vhd damage` on the arguments after "damage"; returns the exit
// status (0 done, 1 the image cannot be changed so, 2 bad arguments).
int damage_image(int argc, char** argv);

#endif  // TOOLS_MAKE_VHD_IMAGE_DAMAGE_H_
