// glarn-k3d import: a scene of a 3D package, read by assimp, written as a K3D file.
#pragma once
#include <string>

// Imports IN into OUT (maps embedded in IN written beside OUT); the tool's exit status.
int k3dimport_run(const std::string &in, const std::string &out);
