// Video clips: MPEG-4 coded frames decoded into an image, one frame at a time.
#pragma once
#include <cstdint>

struct dvt;
struct imaget;

struct DvInterface {
  int (*decBegin)(dvt *clip, imaget *image);
  int (*decEnd)(dvt *clip);
  int (*decDecode)(dvt *clip, int32_t frame, imaget *image);
  dvt *(*loadDV)(const char *name);
  int (*getNextFrame)(dvt *clip, imaget *image);
};

const DvInterface *dv_getInterface();
