// A library preloaded into a program (LD_PRELOAD) that counts the OpenGL objects it makes and
// deletes: textures and display lists through the GL library's own entry points, framebuffers
// and renderbuffers through the entry points SDL looks up for it. glcount_live() gives the
// number alive now; when the program's GL context is deleted, and again at exit, the counts are
// written to the file GLARN_GLCOUNT names (standard error without it), one line each:
//   context|exit textures MADE DELETED LIVE lists ... framebuffers ... renderbuffers ...
#include <GL/gl.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

enum Kind { TEXTURES, LISTS, FRAMEBUFFERS, RENDERBUFFERS, KINDS };
const char *const kindNames[KINDS] = {"textures", "lists", "framebuffers", "renderbuffers"};

struct Count {
  long made = 0, deleted = 0;
  std::set<GLuint> live;
};
Count *counts() {
  static Count c[KINDS];
  return c;
}

void made(Kind k, GLsizei n, const GLuint *names) {
  for (GLsizei i = 0; i < n; i++) {
    counts()[k].made++;
    counts()[k].live.insert(names[i]);
  }
}
void deleted(Kind k, GLsizei n, const GLuint *names) {
  for (GLsizei i = 0; i < n; i++)
    if (counts()[k].live.erase(names[i])) counts()[k].deleted++;
}

void write(const char *when) {
  const char *path = std::getenv("GLARN_GLCOUNT");
  FILE *out = path ? std::fopen(path, "a") : stderr;
  if (!out) return;
  std::fprintf(out, "%s", when);
  for (int k = 0; k < KINDS; k++)
    std::fprintf(out, " %s %ld %ld %zu", kindNames[k], counts()[k].made, counts()[k].deleted, counts()[k].live.size());
  std::fprintf(out, "\n");
  if (out != stderr) std::fclose(out);
}

struct AtExit {
  ~AtExit() { write("exit"); }
} atExit;

template <class F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using GenCall = void (*)(GLsizei, GLuint *);
using DeleteCall = void (*)(GLsizei, const GLuint *);

// The counting stand-ins for the entry points of one kind that SDL looks up.
template <Kind K>
struct Counted {
  static inline GenCall gen;
  static inline DeleteCall del;
  static void genCall(GLsizei n, GLuint *names) {
    gen(n, names);
    made(K, n, names);
  }
  static void deleteCall(GLsizei n, const GLuint *names) {
    deleted(K, n, names);
    del(n, names);
  }
};

// The looked-up entry point f named name, or its counting stand-in.
template <Kind K>
void *counted(const char *name, const char *genName, const char *deleteName, void *f) {
  if (std::strcmp(name, genName) == 0) {
    Counted<K>::gen = reinterpret_cast<GenCall>(f);
    return reinterpret_cast<void *>(Counted<K>::genCall);
  }
  if (std::strcmp(name, deleteName) == 0) {
    Counted<K>::del = reinterpret_cast<DeleteCall>(f);
    return reinterpret_cast<void *>(Counted<K>::deleteCall);
  }
  return f;
}

}  // namespace

extern "C" {

long glcount_live() {
  long n = 0;
  for (int k = 0; k < KINDS; k++) n += long(counts()[k].live.size());
  return n;
}

void glGenTextures(GLsizei n, GLuint *names) {
  static auto real = next<GenCall>("glGenTextures");
  real(n, names);
  made(TEXTURES, n, names);
}
void glDeleteTextures(GLsizei n, const GLuint *names) {
  static auto real = next<DeleteCall>("glDeleteTextures");
  deleted(TEXTURES, n, names);
  real(n, names);
}
GLuint glGenLists(GLsizei range) {
  static auto real = next<GLuint (*)(GLsizei)>("glGenLists");
  GLuint first = real(range);
  if (first)
    for (GLsizei i = 0; i < range; i++) {
      GLuint name = first + GLuint(i);
      made(LISTS, 1, &name);
    }
  return first;
}
void glDeleteLists(GLuint list, GLsizei range) {
  static auto real = next<void (*)(GLuint, GLsizei)>("glDeleteLists");
  for (GLsizei i = 0; i < range; i++) {
    GLuint name = list + GLuint(i);
    deleted(LISTS, 1, &name);
  }
  real(list, range);
}

void *SDL_GL_GetProcAddress(const char *name) {
  static auto real = next<void *(*)(const char *)>("SDL_GL_GetProcAddress");
  void *f = real(name);
  if (!f) return f;
  f = counted<FRAMEBUFFERS>(name, "glGenFramebuffers", "glDeleteFramebuffers", f);
  return counted<RENDERBUFFERS>(name, "glGenRenderbuffers", "glDeleteRenderbuffers", f);
}

void SDL_GL_DeleteContext(void *context) {
  static auto real = next<void (*)(void *)>("SDL_GL_DeleteContext");
  write("context");
  real(context);
}
}
