// The show recording itself to a video file: the show's own code path on a clock that counts
// frames instead of following the sound, drawn offscreen however slow the machine, with the
// soundtrack taken from the silent sound output, sample for sample in step with the frames.
#pragma once

struct CaptureOptions {
  const char *path = nullptr;  // OUT.mp4 or OUT.mkv; null: no capture
  int fps = 60;
  int scale = 1;     // the frame at scale times 640 x 480
  int quality = -1;  // H.264's constant rate factor; -1: the default
  bool lossless = false;
  // Show time, the soundtrack's position in seconds; negative: from the first loading frame, and
  // to the show's own end.
  double from = -1, to = -1;
  bool given = false;  // a capture option was given
};

// Takes the capture option at argv[*i] and its value, moving *i past them: 1 when it took one,
// 0 when argv[*i] is no capture option, -1 after reporting bad usage.
int capture_parseOption(int argc, char **argv, int *i, CaptureOptions *options);
// Before the system starts: checks the options together, makes the offscreen context and opens
// the output, and from then on drives the platform's frames and clock. When the show's drawing
// ends, the file is finished; a file that could not be written whole ends the process with a
// one-line report and status 1. 0 when the capture is
// ready, else the status after a one-line report: 2 for bad usage, 1 for a failure.
int capture_begin(const CaptureOptions *options);
// Once the system has started, before anything is loaded (it reads the soundtrack's rate and
// length through the temporary area): starts the encoder. 0, or 1 after a one-line report.
int capture_prepare(const char *soundtrack);
