/* A stand-in for the external voice-enhancement library. Its behaviour comes
 * from the model file, one "key=value" per line:
 *   rate, hop        what the engine reports (default 16000 and 256)
 *   fail_frame       the frame index whose processing reports failure (-1: none)
 *   null_engine      1: engine creation fails
 *   log              a file that receives one line per call, in call order
 * A frame's output is mic - reference, so tests can see what was processed. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

struct options {
  char model[4096];
  int32_t threads;
};

struct engine {
  int32_t rate;
  int32_t hop;
  long fail_frame;
  long frame;
  char log[4096];
};

static void copy_text(char* dst, size_t cap, const char* src) {
  size_t n = strlen(src);
  if (n >= cap) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

static void note(const char* log, const char* line) {
  if (!log[0]) return;
  FILE* f = fopen(log, "a");
  if (!f) return;
  fprintf(f, "%s\n", line);
  fclose(f);
}

EXPORT void* orvanti_options_new(void) {
  return calloc(1, sizeof(struct options));
}

EXPORT void orvanti_options_set_model_path(void* o, const char* path) {
  copy_text(((struct options*)o)->model, sizeof(((struct options*)o)->model), path);
}

EXPORT void orvanti_options_set_threads(void* o, int32_t threads) {
  ((struct options*)o)->threads = threads;
}

EXPORT void* orvanti_new_with_options(void* o) {
  struct options* opts = o;
  struct engine* e = calloc(1, sizeof *e);
  e->rate = 16000;
  e->hop = 256;
  e->fail_frame = -1;
  int null_engine = 0;
  FILE* f = fopen(opts->model, "r");
  if (f) {
    char line[4200];
    while (fgets(line, sizeof line, f)) {
      line[strcspn(line, "\n")] = 0;
      if (!strncmp(line, "rate=", 5))
        e->rate = atoi(line + 5);
      else if (!strncmp(line, "hop=", 4))
        e->hop = atoi(line + 4);
      else if (!strncmp(line, "fail_frame=", 11))
        e->fail_frame = atol(line + 11);
      else if (!strncmp(line, "null_engine=", 12))
        null_engine = atoi(line + 12);
      else if (!strncmp(line, "log=", 4))
        copy_text(e->log, sizeof e->log, line + 4);
    }
    fclose(f);
  }
  char msg[64];
  snprintf(msg, sizeof msg, "new threads=%d", opts->threads);
  note(e->log, msg);
  if (null_engine) {
    free(e);
    return NULL;
  }
  return e;
}

EXPORT void orvanti_options_free(void* o) {
  free(o);
}

EXPORT int32_t orvanti_hop_length(void* e) {
  return ((struct engine*)e)->hop;
}

EXPORT int32_t orvanti_sample_rate(void* e) {
  return ((struct engine*)e)->rate;
}

EXPORT int32_t orvanti_process_frame_f32(void* p, const float* mic, const float* ref, uint32_t n,
                                         float* out) {
  struct engine* e = p;
  long index = e->frame++;
  if (index == e->fail_frame) {
    for (uint32_t i = 0; i < n; ++i) out[i] = 99.0f;
    return 1;
  }
  for (uint32_t i = 0; i < n; ++i) out[i] = mic[i] - ref[i];
  return 0;
}

#ifndef FAKE_ORVANTI_WITHOUT_RESET
EXPORT void orvanti_reset(void* p) {
  struct engine* e = p;
  note(e->log, "reset");
}
#endif

EXPORT void orvanti_free(void* p) {
  struct engine* e = p;
  note(e->log, "free");
  free(e);
}
