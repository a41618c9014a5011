// glarn-k3d samples: small K3D scenes of the writer that between them hold every kind of record.
#pragma once
#include <string>

// Writes the scenes into the folder; the tool's exit status.
int k3dsamples_write(const std::string &folder);
