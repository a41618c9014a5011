// Inside the 3D engine: the loader's operations that the engine table publishes.
#pragma once

struct scenet;

scenet *k3d_loadK3d(const char *fileName);
void k3d_initScene(scenet *scene);
