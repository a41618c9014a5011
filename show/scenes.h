// The show's eight scenes. Each has an initialiser, run while the loading screen animates (in the
// order 1 to 8), which loads its scenes, designs and pictures, and a scene function, run during
// play (in the order 1, 2, 3, 4, 5, 7, 6, 8), which draws one frame per pass of the scene loop
// and decides through interval tests on the scene clock which camera and overlays are shown and
// when the scene ends.
#pragma once

// The eight initialisers in the order 1 to 8, and the eight scenes in their play order.
void main_initScenes();
void main_playScenes();

void main_initScene1();
void main_initScene2();
void main_initScene3();
void main_initScene4();
void main_initScene5();
void main_initScene6();
void main_initScene7();
void main_initScene8();

void main_scene1();
void main_scene2();
void main_scene3();
void main_scene4();
void main_scene5();
void main_scene6();
void main_scene7();
void main_scene8();

// The volume effect of scene 4: 150 slices through the 3D texture, drawn with OpenGL directly.
void doScene();

// The sphere pulse of scene 5. startSphereScale starts a pulse unless one is running; doSphere
// grows it and returns the sphere's scale, 0.918 at rest.
void startSphereScale(float limit);
float doSphere();
