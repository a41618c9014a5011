// The 3D engine: its table (loading in loadk3d.cpp) and the drawing of a loaded scene at the
// show's clock: animation time, camera by name, lights, the node hierarchy evaluated from its
// tracks, opaque meshes drawn at once and blended ones afterwards from back to front, video maps
// advanced and uploaded for each drawing.
#include "engine/engine.h"

#include <cmath>
#include <cstring>

#include "core/system.h"
#include "engine/loadk3d.h"
#include "engine/math.h"
#include "media/dv.h"
#include "media/image.h"
#include "render/k3d.h"

static void k3d_showScene(scenet *scene);

static const EngineInterface table{k3d_loadK3d, k3d_initScene, k3d_showScene};
[[maybe_unused]] static const char identification[] = "K3D engine library v0.1";

const EngineInterface *engine_getInterface() { return &table; }

// ---- module state ----

constexpr int QUEUE_SIZE = 5000;
constexpr uint32_t BLENDED = NODE_ALPHA_BLEND | NODE_WIREFRAME | NODE_ADDITIVE;

static scenet *currentScene = nullptr;
static float animationTime = 0;  // frames
static nodet queue[QUEUE_SIZE];  // copies of the blended nodes of the drawing
static float queueDepth[QUEUE_SIZE];
static int queueOrder[QUEUE_SIZE];
static int queued = 0;

static int k3d_getCameraNum(const char *name);
static void k3d_setCamera(int index);
static void k3d_renderNode(nodet *node, const matrixt *parentMatrix);
static void k3d_renderNodeObject(nodet *node);
static void k3d_showBlendedNodes();
static void k3d_recalculateEnvMap(nodet *node);

static const MathInterface &math() { return *interfaces.math; }

float k3d_animationTime(const scenet *scene, float showTime) {
  float frames = (showTime - scene->startTime) * 30.0f;
  if (scene->length > 0) frames = std::fmod(frames, float(scene->length) * 0.00625f);
  return frames * scene->speed + scene->frameOffset;
}

static void k3d_showScene(scenet *scene) {
  if (scene->startTime == -1.0f) scene->startTime = interfaces.time;
  currentScene = scene;
  animationTime = k3d_animationTime(scene, interfaces.time);
  int camera = k3d_getCameraNum(scene->camera);
  if (camera == -1) return;
  k3d_setCamera(camera);
  sceneListst *lists = scene->lists;
  for (int32_t i = 0; i < lists->numLights; i++)
    interfaces.k3d->SetLight(static_cast<lightt *>(lists->lights[i]->object.get()), i);
  nodet *root = scene->root;
  for (int32_t i = 0; i < root->numChildren; i++) k3d_renderNode(root->children[i], nullptr);
  k3d_showBlendedNodes();
  interfaces.k3d->SetLight(nullptr, -1);
}

// ---- camera ----

static int k3d_getCameraNum(const char *name) {
  if (!name) return -1;
  sceneListst *lists = currentScene->lists;
  for (int32_t i = 0; i < lists->numCameras; i++) {
    nodet *node = lists->cameras[i];
    if (node && node->name && std::strcmp(node->name, name) == 0) return i;
  }
  return -1;
}

static int k3d_getFloat(trackt *track, float *out);
static int k3d_getPosition(trackt *track, float *out);

static void k3d_setCamera(int index) {
  nodet *node = currentScene->lists->cameras[index];
  camerat *cam = static_cast<camerat *>(node->object.get());
  if (!cam) return;
  if (trackt *tracks = node->tracks) {
    k3d_getPosition(&tracks[0], &cam->position.x);
    k3d_getPosition(&tracks[1], &cam->target.x);
    k3d_getFloat(&tracks[2], &cam->fov);
    k3d_getFloat(&tracks[3], &cam->roll);
  }
  interfaces.k3d->SetCamera(cam);
}

// ---- tracks, prepared on first use ----

static bool present(const trackt *track) { return track->numKeys > 0; }

// The keys of a TCB track, their tangents computed on first use.
static tcbKeyt *preparedTcbKeys(trackt *track) {
  tcbKeyt *keys = static_cast<tcbKeyt *>(track->keys.get());
  if (!track->prepared) {
    math().TCBSplineCalcDiff(keys, track->numKeys);
    track->prepared = 1;
  }
  return keys;
}

static int k3d_getFloat(trackt *track, float *out) {
  if (!present(track) || track->type != TRACK_TCB) return 0;
  math().TCBSplineGetValue(preparedTcbKeys(track), track->numKeys, animationTime, out, 1);
  return 1;
}

// Positions and scales: three components.
static int k3d_getPosition(trackt *track, float *out) {
  if (!present(track)) return 0;
  if (track->type == TRACK_TCB) {
    math().TCBSplineGetValue(preparedTcbKeys(track), track->numKeys, animationTime, out, 3);
    return 1;
  }
  if (track->type == TRACK_BEZIER || track->type == TRACK_BEZIER2) {
    track->prepared = 1;
    math().bezierSplineGetValue(static_cast<bezierKeyt *>(track->keys.get()), track->numKeys, animationTime, out, 3);
    return 1;
  }
  return 0;
}

static int k3d_getScale(trackt *track, float *out) { return k3d_getPosition(track, out); }

static int k3d_getRotation(trackt *track, quatt *out) {
  if (!present(track)) return 0;
  if (track->type == TRACK_TCB) {
    quatKeyt *keys = static_cast<quatKeyt *>(track->keys.get());
    if (!track->prepared) {
      math().qtTCBSplineCalcDiff(keys, track->numKeys);
      track->prepared = 1;
    }
    math().qtTCBSplineGetValue(keys, track->numKeys, animationTime, out);
    return 1;
  }
  if (track->type == TRACK_BEZIER || track->type == TRACK_BEZIER2) {
    track->prepared = 1;
    math().bezierSplineGetValue(static_cast<bezierKeyt *>(track->keys.get()), track->numKeys, animationTime,
                                &out->w, 4);
    return 1;
  }
  return 0;
}

// ---- the hierarchy ----

// World matrix T(-pivot) R(q) S(s) T(p) x parent, for dummy and mesh nodes.
static int k3d_getNodeTransform(nodet *node, const matrixt *parentMatrix, matrixt *out) {
  matrixt a, b;
  math().mLoadIdentity(&a);
  math().mLoadIdentity(&b);
  b.m[12] = -node->pivot.x;
  b.m[13] = -node->pivot.y;
  b.m[14] = -node->pivot.z;
  int result = 0;
  if (node->type == NODE_DUMMY || node->type == NODE_MESH) {
    trackt *tracks = node->tracks;
    quatt q = node->rotation;
    k3d_getRotation(&tracks[1], &q);
    math().qtGetMatrixFromQuater(&q, &a);
    pointt s = node->scale;
    k3d_getScale(&tracks[2], &s.x);
    math().mScale(&a, &s);
    math().mMulMatrix4x4(&b, &a, &a);
    pointt p = node->position;
    k3d_getPosition(&tracks[0], &p.x);
    math().vAdd(reinterpret_cast<pointt *>(&a.m[12]), &p);
    result = 1;
  }
  if (parentMatrix) math().mMulMatrix4x4(&a, parentMatrix, &a);
  if (result) math().mCopyMatrix(&a, out);
  return result;
}

static void k3d_renderNode(nodet *node, const matrixt *parentMatrix) {
  if (!node->active) return;
  if (node->type == NODE_DUMMY) {
    k3d_getNodeTransform(node, parentMatrix, &node->matrix);
  } else if (node->type == NODE_MESH && k3d_getNodeTransform(node, parentMatrix, &node->matrix)) {
    if (node->flags & BLENDED) {
      // A full queue is drawn and emptied, so that it never holds more than it has room for.
      if (queued == QUEUE_SIZE) k3d_showBlendedNodes();
      queue[queued++] = *node;
    } else {
      k3d_renderNodeObject(node);
    }
  }
  for (int32_t i = 0; i < node->numChildren; i++) k3d_renderNode(node->children[i], &node->matrix);
}

// Back to front by the eye-space depth of each node's stored base position; equal depths keep
// their queue order.
static void k3d_showBlendedNodes() {
  matrixt view;
  interfaces.k3d->GetCameraMatrix(&view);
  for (int i = 0; i < queued; i++) {
    pointt p = queue[i].position;
    math().vPointTrans(&p, &view);
    queueDepth[i] = p.z;
    queueOrder[i] = i;
  }
  for (int pass = 0; pass < queued; pass++)
    for (int j = 0; j + 1 < queued; j++)
      if (queueDepth[j] > queueDepth[j + 1]) {
        float d = queueDepth[j];
        queueDepth[j] = queueDepth[j + 1];
        queueDepth[j + 1] = d;
        int o = queueOrder[j];
        queueOrder[j] = queueOrder[j + 1];
        queueOrder[j + 1] = o;
      }
  for (int i = 0; i < queued; i++) k3d_renderNodeObject(&queue[queueOrder[i]]);
  queued = 0;
}

// ---- drawing one mesh ----

// Uploads a video map's frame (with its alpha from a second map) for this drawing, the clip
// decoded forward to the show time first; returns whether a texture was made, which the caller
// deletes after drawing.
static bool uploadVideoMaps(materialt *mat) {
  if (mat->numTextures < 1) return false;
  texturet *e0 = mat->textures[0];
  texturet *e1 = mat->numTextures >= 2 ? mat->textures[1].get() : nullptr;
  bool created = false;
  if (e0->flags & TEXTURE_VIDEO) {
    interfaces.dv->showAt(e0->clip, interfaces.time);
    e0->image = &e0->clip->image;
    if (!e1) {
      interfaces.image->addAlpha(e0->image, -1);
      interfaces.k3d->AddTexture(e0->image, 0);
      e0->handle = e0->image->texture;
      created = true;
    }
  }
  if (e1 && e0->image) {
    imaget *alpha = nullptr;
    if (e1->flags & TEXTURE_VIDEO) {
      interfaces.dv->showAt(e1->clip, interfaces.time);
      alpha = &e1->clip->image;
    } else if (e0->flags & TEXTURE_VIDEO) {
      alpha = e1->image;
    }
    if (alpha) {
      interfaces.image->image2Alpha(e0->image, alpha);
      interfaces.k3d->AddTexture(e0->image, 0);
      e0->handle = e0->image->texture;
      created = true;
    }
  }
  return created;
}

static void k3d_renderNodeObject(nodet *node) {
  objectt *mesh = static_cast<objectt *>(node->object.get());
  materialt *mat = currentScene->materials[mesh->material];
  bool created = mat && uploadVideoMaps(mat);
  if (node->flags & NODE_ENV_MAP) k3d_recalculateEnvMap(node);
  interfaces.k3d->RenderObject(node, currentScene);
  if (created) interfaces.k3d->DeleteTexture(mat->textures[0]->image);
}

// Sphere-map texture coordinates from the vertex normals turned into eye space.
static void k3d_recalculateEnvMap(nodet *node) {
  objectt *mesh = static_cast<objectt *>(node->object.get());
  if (!mesh->tfaces || !mesh->tverts || !mesh->vnormals) return;
  matrixt v, w;
  interfaces.k3d->GetCameraMatrix(&v);
  pointt c{v.m[12], v.m[13], v.m[14]};
  math().vNormalise(&c);
  v.m[0] = c.x;
  v.m[4] = c.y;
  v.m[8] = c.z;
  math().mMulMatrix4x4(&v, &node->matrix, &w);
  for (int32_t f = 0; f < mesh->numFaces; f++)
    for (int k = 0; k < 3; k++) {
      pointt n = mesh->vnormals[mesh->faces[f][k]];
      math().vVectTrans(&n, &w);
      float *t = mesh->tverts[mesh->tfaces[f][k]];
      t[0] = (n.x + 1) * 0.5f;
      t[1] = (n.y + 1) * 0.5f;
    }
}
