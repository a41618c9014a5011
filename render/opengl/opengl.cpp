// The OpenGL renderer: the renderer table on the fixed-function pipeline of OpenGL 1.1, in
// immediate mode. The window's context comes from the platform layer, which gives the renderer an
// offscreen frame of the window's frame size, so every viewport, capture and read-back here is in
// frame pixels whatever size the window has on the screen.
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/system.h"
#include "engine/math.h"
#include "media/image.h"
#include "platform/platform.h"
#include "render/k3d.h"
#include "show/timeline.h"

static PlatWindow *window = nullptr;
static void *context = nullptr;
static int frameWidth = 0, frameHeight = 0;    // from k3d_Init: the camera's aspect, the 2D projection
static int windowWidth = 0, windowHeight = 0;  // from the last k3d_Resize: k3d_resetViewport
static matrixt cameraMatrix;                   // view matrix of the last k3d_SetCamera

constexpr GLuint fixedTextureName = 128;
constexpr size_t mipmapScratchSize = 1048576;  // holds level 1 of a 1024 x 1024 picture
constexpr double lensToDegrees = 43.60936687437331;

// ---- the device ----

static void *k3d_Init(void *handle, int width, int height, int depth, int /*mode*/) {
  window = static_cast<PlatWindow *>(handle);
  context = plat_glCreateContext(window, depth & 0xFF, 32, 1);
  frameWidth = width;
  frameHeight = height;
  return context;
}

static void k3d_Close() {
  plat_glDeleteContext(context);
  context = nullptr;
}

static void k3d_Resize(int width, int height) {
  windowWidth = width;
  windowHeight = height;
  // The window is sized before the renderer is opened; then only the size is kept.
  if (!context) return;
  glDepthFunc(GL_LEQUAL);
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, double(width) / double(height), double(0.1f), 10000.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

static void k3d_ShowBuffer() { plat_glPresent(window); }

static void k3d_ClearBuffer() {
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

static void k3d_ClearZBuffer() { glClear(GL_DEPTH_BUFFER_BIT); }

static void k3d_GetBuffer(int x, int y, int width, int height, void *pixels) {
  glReadPixels(x, y, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels);
}

static const char *k3d_QueryRenderer() {
  return "K3D OpenGL Renderer v0.02. Written for the Glarn demo system by its developers.";
}

// ---- viewports and the camera ----

static void k3d_setViewport(float, float, float width, float height) {
  glViewport(0, 0, GLsizei(width), GLsizei(height));
}

static void k3d_resetViewport() { glViewport(0, 0, windowWidth, windowHeight); }

static void k3d_SetCamera(camerat *camera) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(camera->fov * lensToDegrees, double(frameWidth) / double(frameHeight), 0.1, 10000.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const pointt &eye = camera->position, &centre = camera->target;
  gluLookAt(eye.x, eye.y, eye.z, centre.x, centre.y, centre.z, std::sin(-camera->roll), 0.0,
            std::cos(-camera->roll));
  glGetFloatv(GL_MODELVIEW_MATRIX, cameraMatrix.m);
}

static void k3d_GetCameraMatrix(matrixt *out) { glGetFloatv(GL_MODELVIEW_MATRIX, out->m); }

static void k3d_SetLight(lightt *light, int n) {
  if (n == -1) {
    for (int i = 0; i < 8; i++) glDisable(GL_LIGHT0 + i);
    glDisable(GL_LIGHTING);
    return;
  }
  static const GLfloat grey[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  const GLfloat position[4] = {light->position.x, light->position.y, light->position.z, 1.0f};
  glEnable(GL_LIGHT0 + n);
  glEnable(GL_LIGHTING);
  glLightfv(GL_LIGHT0 + n, GL_DIFFUSE, grey);
  glLightfv(GL_LIGHT0 + n, GL_POSITION, position);
}

// ---- textures ----

static GLenum pixelFormat(const imaget *image) { return (image->flags & IMAGE_BGRA) ? GL_BGRA_EXT : GL_RGBA; }

// Levels 1 and up by point sampling of level 0: each texel is the top-left pixel of its block.
static void uploadMipmaps(const uint32_t *level0, int width, int height, GLenum format) {
  // A picture beyond the image system's limit of 1024 x 1024 needs a larger scratch block than
  // the usual one; it gets one rather than having level 1 written past the block's end.
  size_t level1Bytes = size_t(std::max(1, width >> 1)) * size_t(std::max(1, height >> 1)) * 4;
  size_t scratchSize = std::max(mipmapScratchSize, level1Bytes);
  uint32_t *scratch = static_cast<uint32_t *>(plat_globalAlloc(scratchSize));
  if (!scratch) return;  // the texture stays incomplete and draws untextured
  for (int level = 1, w = width, h = height; w > 1 || h > 1; level++) {
    w = std::max(1, width >> level);
    h = std::max(1, height >> level);
    for (int y = 0; y < h; y++) {
      const uint32_t *row = level0 + size_t(y << level) * size_t(width);
      uint32_t *out = scratch + size_t(y) * size_t(w);
      for (int x = 0; x < w; x++) out[x] = row[x << level];
    }
    glTexImage2D(GL_TEXTURE_2D, level, 4, w, h, 0, format, GL_UNSIGNED_BYTE, scratch);
  }
  plat_globalFree(scratch);
}

// The clamping of textures that are not repeated: to the edge texel, where the driver has it
// (OpenGL 1.2, or the edge-clamp extension). GL_CLAMP takes the border colour into the filtering
// at the edges, which on drivers that follow OpenGL 1.1 to the letter draws a dark line round every
// captured frame and the border colour into the edges of every shape; the drivers the show was made
// for clamped to the edge texel with it.
static GLint edgeClamp() {
  static GLint mode = 0;
  if (mode) return mode;
  const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
  if (!version) return GL_CLAMP;  // no context yet
  const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
  int major = 0, minor = 0;
  std::sscanf(version, "%d.%d", &major, &minor);
  bool edge = major > 1 || minor >= 2 ||
              (extensions && (std::strstr(extensions, "GL_EXT_texture_edge_clamp") ||
                              std::strstr(extensions, "GL_SGIS_texture_edge_clamp")));
  mode = edge ? GL_CLAMP_TO_EDGE : GL_CLAMP;
  return mode;
}

static void k3d_AddTexture(imaget *image, int mipmap) {
  // A record without pixels cannot be uploaded; it keeps no texture.
  if (!check_value(error_fail, image->width > 0 && image->height > 0 && image->raw,
                   "(int)(image->width > 0 && image->height > 0 && image->raw)", "opengl", __LINE__)) {
    image->texture = 0;
    return;
  }
  const imaget original = *image;
  // Resampling to power-of-two size happens in place; the picture's own pixels (and the spare row
  // that the filter reads below the last) are put back after the upload, so that the record stays
  // the picture it was and a second upload, or a change of its pixels first, starts from it. (The
  // loading step may upload textures of its own, so the copy is this call's.)
  std::vector<uint32_t> picture;
  const bool resized = (image->width & (image->width - 1)) || (image->height & (image->height - 1));
  const uint32_t *pixels = reinterpret_cast<const uint32_t *>(image->raw.get());
  if (resized) picture.assign(pixels, pixels + size_t(image->width) * (size_t(image->height) + 1));
  interfaces.image->adjustTo2n(image);
  main_loadingStep();
  GLuint name;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The filters come before level 0: a driver may size the texture's storage by the minification
  // filter when level 0 arrives, room for the whole chain or for level 0 alone.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  if (!mipmap) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, edgeClamp());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, edgeClamp());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  } else {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  }
  GLenum format = pixelFormat(image);
  glTexImage2D(GL_TEXTURE_2D, 0, 4, image->width, image->height, 0, format, GL_UNSIGNED_BYTE, image->raw);
  if (mipmap)
    uploadMipmaps(reinterpret_cast<const uint32_t *>(image->raw.get()), image->width, image->height, format);
  image->texture = name;
  image->width = original.width;
  image->height = original.height;
  if (resized) std::memcpy(image->raw.get(), picture.data(), picture.size() * sizeof(uint32_t));
}

static void k3d_DeleteTexture(imaget *image) {
  GLuint name = image->texture;
  glDeleteTextures(1, &name);
}

static void k3d_GetTexture(int x, int y, int width, int height, imaget *image) {
  GLuint name;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, edgeClamp());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, edgeClamp());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, x, y, width, height, 0);
  image->texture = name;
}

// ---- 3D objects ----

static void k3d_addObject(nodet *) {}

// The node's material, or null for an empty entry or an index outside the scene's list.
static materialt *nodeMaterial(const objectt *mesh, const scenet *scene) {
  if (mesh->material < 0 || mesh->material >= scene->numMaterials) return nullptr;
  return scene->materials[mesh->material];
}

static void applyMaterial(materialt *mat, uint32_t flags) {
  if (mat->numTextures) {
    glBindTexture(GL_TEXTURE_2D, mat->textures[0]->handle);
    glEnable(GL_TEXTURE_2D);
    if (flags & NODE_ENV_MAP) {
      glEnable(GL_TEXTURE_GEN_S);
      glEnable(GL_TEXTURE_GEN_T);
      glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
      glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    }
  } else {
    glDisable(GL_TEXTURE_2D);
  }
  // The alpha stored in the file never reaches the frame.
  mat->ambient[3] = mat->diffuse[3] = mat->colour3[3] = 1.0f;
  glColor4fv(mat->diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, mat->ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, mat->diffuse);
}

static void sendTriangles(const objectt *mesh, uint32_t flags) {
  const bool faceNormals = flags & NODE_FACE_NORMALS;
  const int32_t(*faces)[3] = mesh->faces;
  const int32_t(*tfaces)[3] = mesh->tfaces;
  const float(*tverts)[2] = mesh->tverts;
  const pointt *verts = mesh->verts, *fnormals = mesh->fnormals, *vnormals = mesh->vnormals;
  glBegin(GL_TRIANGLES);
  for (int i = 0; i < mesh->numFaces; i++) {
    for (int k = 0; k < 3; k++) {
      int v = faces[i][k];
      if (tverts) glTexCoord2fv(tverts[tfaces ? tfaces[i][k] : v]);
      if (k == 0 && fnormals && faceNormals) glNormal3fv(&fnormals[i].x);
      if (vnormals && !faceNormals) glNormal3fv(&vnormals[v].x);
      glVertex3fv(&verts[v].x);
    }
  }
  glEnd();
}

// Blended nodes are two-sided and unlit; returns whether lighting was on.
static GLboolean beginBlended(GLenum destinationFactor) {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, destinationFactor);
  glDisable(GL_CULL_FACE);
  GLboolean lighting = glIsEnabled(GL_LIGHTING);
  glDisable(GL_LIGHTING);
  return lighting;
}

static void k3d_RenderObject(nodet *node, scenet *scene) {
  const uint32_t flags = node->flags;
  const objectt *mesh = static_cast<const objectt *>(node->object.get());
  glEnable(GL_CULL_FACE);
  glPushMatrix();
  if (flags & NODE_BILLBOARD) {
    // Turned by the inverse of the camera's rotation, placed at the node's world position.
    matrixt m = cameraMatrix;
    interfaces.math->mInvert(&m);
    m.m[12] = node->matrix.m[12];
    m.m[13] = node->matrix.m[13];
    m.m[14] = node->matrix.m[14];
    glMultMatrixf(m.m);
    glScalef(0.3f, 0.3f, 0.3f);
  } else {
    glMultMatrixf(node->matrix.m);
  }
  if (flags & NODE_NO_DEPTH_TEST) glDisable(GL_DEPTH_TEST);
  else glEnable(GL_DEPTH_TEST);
  GLboolean lighting = GL_FALSE;
  if (flags & NODE_ALPHA_BLEND) lighting = beginBlended(GL_ONE_MINUS_SRC_ALPHA);
  // With both flags the second look at the lighting finds it off, so it stays off afterwards.
  if (flags & NODE_ADDITIVE) lighting = beginBlended(GL_ONE);
  if (flags & NODE_NO_DEPTH_WRITE) glDepthMask(GL_FALSE);
  if (flags & NODE_WIREFRAME) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glAlphaFunc(GL_GREATER, 0);
  if (flags & NODE_FIXED_TEXTURE) {
    glBindTexture(GL_TEXTURE_2D, fixedTextureName);
  } else if (materialt *mat = nodeMaterial(mesh, scene)) {
    applyMaterial(mat, flags);
  }
  sendTriangles(mesh, flags);
  glDisable(GL_ALPHA_TEST);
  if (flags & NODE_WIREFRAME) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  if (flags & (NODE_ALPHA_BLEND | NODE_ADDITIVE)) {
    glDisable(GL_BLEND);
    if (lighting) glEnable(GL_LIGHTING);
  }
  if (flags & NODE_NO_DEPTH_WRITE) glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  if (flags & NODE_ENV_MAP) {
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
  }
  glPopMatrix();
}

// ---- screen-space drawing ----

// Frame pixels at z = 0 land on the near plane: one unit per pixel, origin top-left, y down,
// scaled onto the current viewport.
static void beginScreenSpace() {
  glDisable(GL_LIGHTING);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(0, 0, -1);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glFrustum(0, frameWidth, frameHeight, 0, 1, 100);
}

static void endScreenSpace() {
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

static void k3d_RenderImage(float x, float y, float width, float height, float alpha, imaget *image, int mode) {
  beginScreenSpace();
  if (alpha >= 0) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, mode ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE);
    glColor4f(1, 1, 1, alpha);
  } else {
    glColor4f(1, 1, 1, 1);
  }
  glDepthMask(GL_FALSE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, image->texture);
  glBegin(GL_QUADS);
  glTexCoord2i(0, 0);
  glVertex2f(x, y);
  glTexCoord2i(1, 0);
  glVertex2f(x + width, y);
  glTexCoord2i(1, 1);
  glVertex2f(x + width, y + height);
  glTexCoord2i(0, 1);
  glVertex2f(x, y + height);
  glEnd();
  if (alpha >= 0) glDisable(GL_BLEND);
  endScreenSpace();
}

static bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

static void k3d_renderQuad(quadt *quad) {
  beginScreenSpace();
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, quad->texture);
  const bool blend = !sameBits(quad->colour[3], -1.0f);
  if (blend) glEnable(GL_BLEND);
  if (sameBits(quad->colour[3], 1.0f)) glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  else glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glColor4fv(quad->colour);
  glDepthMask(GL_FALSE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glBegin(GL_QUADS);
  for (int i = 0; i < 4; i++) {
    glTexCoord2fv(quad->uv[i]);
    glVertex2fv(&quad->corners[i].x);
  }
  glEnd();
  if (blend) glDisable(GL_BLEND);
  endScreenSpace();
}

static const K3dInterface table{
    k3d_Init,         k3d_Close,        k3d_Resize,          k3d_RenderObject, k3d_addObject,
    k3d_AddTexture,   k3d_DeleteTexture, k3d_SetCamera,      k3d_GetCameraMatrix, k3d_GetBuffer,
    k3d_ShowBuffer,   k3d_ClearBuffer,  k3d_ClearZBuffer,    k3d_RenderImage,  k3d_SetLight,
    k3d_renderQuad,   k3d_setViewport,  k3d_resetViewport,   k3d_QueryRenderer, k3d_GetTexture,
};
[[maybe_unused]] static const char identification[] = "K3D OpenGL renderer library v0.02";

const K3dInterface *opengl_getInterface() { return &table; }
