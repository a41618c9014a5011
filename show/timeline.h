// The show's timeline: the clock and frame loop every scene shares, the interval tests with which
// scenes select a span of time, the interval-marking tool, and the loading screen.
#pragma once

struct ssab_streamt;

// The soundtrack stream whose playback position is the clock of the scene loops; set by the
// program entry when it starts the soundtrack.
extern ssab_streamt *soundStream;

// 1 when start < time < start + length (all bounds strict), else 0.
int inInterval(float start, float length);
// 1 when start < time < end.
int inInterval2(float start, float end);
// start and length in units of 0.1 ms; the window opens 0.05 s before start.
int inInterval3(int start, int length);

// The interval-marking tool: holding Space writes the source text of an inInterval3 test
// covering the time the key was held to the log.
void proclickster();

// One scene: frame(state) draws a frame and runs the scene's interval tests. The scene ends at
// the first frame whose time is past `end` (the scene time at which its end test opens), which is
// not drawn. The first scene's clock starts at the stream's start, every later one's where the one
// before ended on the stream clock, its start plus its `end`: where a scene lies on the music does
// not depend on the frame rate, and the time a frame past the end stands at belongs to the next
// scene. The loop also ends on Escape and when the window was closed, and once Escape has ended
// one scene every later scene returns at once.
using SceneFrame = void (*)(void *state);
void main_runScene(SceneFrame frame, void *state, double end);
// Where on the stream clock the current scene's clock starts (the next scene's before it runs).
double main_sceneStart();

// The loading screen: prepared before the scenes are initialised, advanced by one frame for
// every uploaded texture, retired when loading is over. Escape or a closed window while it runs
// shuts the system down and ends the process with status 0.
// Its bar follows the uploads: main_loadingProgress is the share of the textures the show
// uploads while it loads that have been uploaded (1 when all have), and the last frame, which
// main_freeLoading draws, shows the bar full.
void main_initLoading();
void main_loadingStep();
void main_freeLoading();
float main_loadingProgress();
