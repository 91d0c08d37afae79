/*
 * A 32-bit Windows host for tovrel.dll, run under wine by ctest.
 *
 *   host.exe interface DLL
 *       load with LoadLibrary, resolve by name and by ordinal, walk the export
 *       directory of the loaded module, call out of the domain, call from
 *       8 threads at once under hostile floating-point environments, unload
 *       and load again;
 *   host.exe golden DLL FILE
 *       replay the golden vectors of FILE on one thread and then on 8 threads
 *       at once, bit for bit (a NaN matches any NaN). Exit code 77 when FILE
 *       does not exist, so that ctest reports the test as skipped.
 *
 * With a last argument KERNELS (generic, avx2), DLL is a test build,
 * tovrel_kernels_KERNELS.dll: its export directory holds a third entry,
 * tovrel_kernels (ordinal 3), which must name KERNELS as the variant in use.
 * When the processor cannot run KERNELS the exit code is 77 (skipped).
 * Without it, DLL is tovrel.dll with exactly two exports, and the host says
 * which variant the DLL's own choice takes on this processor.
 *
 * Every call of an export goes through probe_call (below), which pushes the
 * arguments itself, from an esp deliberately misaligned by 0, 4, 8 or 12
 * bytes, and measures how many bytes the callee removed: 20 for ssapca and
 * 24 for fastsingular under stdcall, 0 under cdecl. It also checks that ebx,
 * esi and edi come back unchanged.
 */
#include <windows.h>

#include <cpuid.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* int probe_call(const void *fn, const uint32_t *args, int nargs, int misalign)
 * Returns the number of bytes the callee removed from the stack, or -1000 when
 * it did not preserve a callee-saved register. */
__asm__(
    ".text\n"
    ".globl _probe_call\n"
    "_probe_call:\n"
    "  pushl %ebp\n"
    "  movl  %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  subl  $4, %esp\n"          /* -16(%ebp): esp with the arguments pushed */
    "  subl  20(%ebp), %esp\n"    /* misalign */
    "  movl  12(%ebp), %esi\n"
    "  movl  16(%ebp), %ecx\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz    2f\n"
    "  decl  %ecx\n"
    "  pushl (%esi,%ecx,4)\n"     /* last argument first */
    "  jmp   1b\n"
    "2:\n"
    "  movl  %esp, -16(%ebp)\n"
    "  movl  $0x0b0b0b0b, %ebx\n"
    "  movl  $0x05050505, %esi\n"
    "  movl  $0x0d0d0d0d, %edi\n"
    "  call  *8(%ebp)\n"
    "  movl  %esp, %eax\n"
    "  subl  -16(%ebp), %eax\n"
    "  cmpl  $0x0b0b0b0b, %ebx\n"
    "  jne   3f\n"
    "  cmpl  $0x05050505, %esi\n"
    "  jne   3f\n"
    "  cmpl  $0x0d0d0d0d, %edi\n"
    "  je    4f\n"
    "3:\n"
    "  movl  $-1000, %eax\n"
    "4:\n"
    "  leal  -12(%ebp), %esp\n"
    "  popl  %edi\n"
    "  popl  %esi\n"
    "  popl  %ebx\n"
    "  popl  %ebp\n"
    "  ret\n");
int probe_call(const void *fn, const uint32_t *args, int nargs, int misalign);

static volatile LONG failures;

static void fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("FAIL: ", stdout);
  vprintf(fmt, ap);
  fputc('\n', stdout);
  fflush(stdout);
  va_end(ap);
  InterlockedIncrement(&failures);
}

/* ---- the library ---------------------------------------------------------- */

struct lib {
  HMODULE module;
  FARPROC ssapca;       /* ordinal 2 */
  FARPROC fastsingular; /* ordinal 1 */
};

static const char *dllpath;
static const char *kernels; /* the variant a test DLL must run, or NULL for tovrel.dll */

/* What the processor and the system let a program use (the DLL asks the same). */
static int runs_avx2(void) {
  unsigned a, b, c, d, lo, hi;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return 0;
  __asm__(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0)); /* xgetbv: XCR0 */
  return (lo & 6u) == 6u && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}

static int lib_load(struct lib *l) {
  l->module = LoadLibraryA(dllpath);
  if (!l->module) {
    fail("LoadLibrary(%s): error %lu", dllpath, (unsigned long)GetLastError());
    return 0;
  }
  l->fastsingular = GetProcAddress(l->module, "fastsingular");
  l->ssapca = GetProcAddress(l->module, "ssapca");
  if (!l->fastsingular || !l->ssapca) {
    fail("an export is not found by name");
    return 0;
  }
  if (GetProcAddress(l->module, MAKEINTRESOURCEA(1)) != l->fastsingular)
    fail("ordinal 1 is not fastsingular");
  if (GetProcAddress(l->module, MAKEINTRESOURCEA(2)) != l->ssapca) fail("ordinal 2 is not ssapca");
  if (kernels) {
    typedef const char *(*namefn)(void);
    const namefn name = (namefn)(void (*)(void))GetProcAddress(l->module, "tovrel_kernels");
    if (!name || (FARPROC)(void (*)(void))name != GetProcAddress(l->module, MAKEINTRESOURCEA(3))) {
      fail("the test DLL does not export tovrel_kernels at ordinal 3");
      return 0;
    }
    if (strcmp(name(), kernels) != 0) {
      fail("the test DLL runs the %s kernels, not %s", name(), kernels);
      return 0;
    }
  }
  return 1;
}

/* The calls, through the probe; `misalign` picks the stack misalignment. */
static void call_ssapca(const struct lib *l, const double *series, int n, int window, int component,
                        double *out, int misalign) {
  const uint32_t a[5] = {(uint32_t)(uintptr_t)series, (uint32_t)n, (uint32_t)window, (uint32_t)component,
                         (uint32_t)(uintptr_t)out};
  const int removed = probe_call((const void *)l->ssapca, a, 5, (misalign & 3) * 4);
  if (removed != 20) fail("ssapca: the callee removed %d bytes instead of 20 (-1000: registers not kept)", removed);
}

static void call_fastsingular(const struct lib *l, const double *series, int n, int window, int first, int last,
                              double *out, int misalign) {
  const uint32_t a[6] = {(uint32_t)(uintptr_t)series, (uint32_t)n,    (uint32_t)window,
                         (uint32_t)first,             (uint32_t)last, (uint32_t)(uintptr_t)out};
  const int removed = probe_call((const void *)l->fastsingular, a, 6, (misalign & 3) * 4);
  if (removed != 24)
    fail("fastsingular: the callee removed %d bytes instead of 24 (-1000: registers not kept)", removed);
}

/* ---- jobs: one call and the output it must give --------------------------- */

enum kind { SSAPCA, FASTSINGULAR };

struct job {
  enum kind kind;
  char name[64];
  int n, window, a, b; /* a = component or first, b = last */
  double *in, *want;
};

static void run_job(const struct lib *l, const struct job *j, double *out, int misalign) {
  if (j->kind == SSAPCA)
    call_ssapca(l, j->in, j->n, j->window, j->a, out, misalign);
  else
    call_fastsingular(l, j->in, j->n, j->window, j->a, j->b, out, misalign);
}

static uint64_t bits(double x) {
  uint64_t u;
  memcpy(&u, &x, sizeof u);
  return u;
}

static int isnan_bits(uint64_t u) { return (u & 0x7ff0000000000000ull) == 0x7ff0000000000000ull && (u << 12); }

/* Index of the first value that differs (a NaN matches any NaN), or -1. */
static int first_difference(const double *got, const double *want, int n) {
  for (int t = 0; t < n; ++t) {
    const uint64_t g = bits(got[t]), w = bits(want[t]);
    if (g != w && !(isnan_bits(g) && isnan_bits(w))) return t;
  }
  return -1;
}

static int check_job(const struct job *j, const double *out, const char *where) {
  const int t = first_difference(out, j->want, j->n);
  if (t < 0) return 1;
  fail("%s: %s: out[%d] = %016llx, expected %016llx", where, j->name, t, (unsigned long long)bits(out[t]),
       (unsigned long long)bits(j->want[t]));
  return 0;
}

/* ---- the floating-point environment of the calling thread ----------------- */

static unsigned get_mxcsr(void) {
  unsigned m;
  __asm__ __volatile__("stmxcsr %0" : "=m"(m));
  return m;
}
static void set_mxcsr(unsigned m) { __asm__ __volatile__("ldmxcsr %0" : : "m"(m)); }
static unsigned short get_x87cw(void) {
  unsigned short cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}
static void set_x87cw(unsigned short cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }

/* Environment number e (0 = the default): rounding mode e % 4 on SSE and x87,
 * flush-to-zero and denormals-are-zero for odd e, 24-bit x87 precision for
 * e >= 2, and every SSE exception unmasked for e = 7. None of it may change a
 * result, and each call must give the environment back as it found it. */
static void set_environment(int e) {
  unsigned m = 0x1f80u | ((unsigned)(e & 3) << 13);
  if (e & 1) m |= 0x8040u;
  if (e == 7) m &= ~0x1f80u;
  unsigned short cw = (unsigned short)(0x037f | ((e & 3) << 10));
  if (e >= 2) cw = (unsigned short)(cw & ~0x0300);
  set_x87cw(cw);
  set_mxcsr(m);
}

/* ---- many threads at once ------------------------------------------------- */

struct worker {
  const struct lib *l;
  const struct job *jobs;
  int njobs, rounds, index;
  int done;
};

static DWORD WINAPI worker_main(LPVOID p) {
  struct worker *w = p;
  set_environment(w->index);
  const unsigned mxcsr = get_mxcsr();
  const unsigned short cw = get_x87cw();
  double *out = NULL;
  int maxn = 1;
  for (int i = 0; i < w->njobs; ++i)
    if (w->jobs[i].n > maxn) maxn = w->jobs[i].n;
  out = malloc(sizeof(double) * (size_t)maxn);
  for (int r = 0; r < w->rounds && out; ++r)
    for (int i = 0; i < w->njobs; ++i) {
      /* Each thread walks the jobs from its own starting point, so that
       * different calls overlap. */
      const struct job *j = &w->jobs[(i + w->index * 7 + r) % w->njobs];
      run_job(w->l, j, out, i + w->index);
      if (get_mxcsr() != mxcsr || get_x87cw() != cw)
        fail("thread %d: %s changed the floating-point environment", w->index, j->name);
      char where[32];
      snprintf(where, sizeof where, "thread %d", w->index);
      w->done += check_job(j, out, where);
    }
  set_environment(0);
  free(out);
  return 0;
}

enum { NTHREADS = 8 };

/* Runs every job `rounds` times on each of 8 threads at once; returns the
 * number of calls that gave the expected output. */
static int run_threads(const struct lib *l, const struct job *jobs, int njobs, int rounds) {
  struct worker w[NTHREADS];
  HANDLE h[NTHREADS];
  for (int t = 0; t < NTHREADS; ++t) {
    w[t] = (struct worker){l, jobs, njobs, rounds, t, 0};
    h[t] = CreateThread(NULL, 0, worker_main, &w[t], 0, NULL);
    if (!h[t]) fail("CreateThread: error %lu", (unsigned long)GetLastError());
  }
  int done = 0;
  for (int t = 0; t < NTHREADS; ++t) {
    if (!h[t]) continue;
    WaitForSingleObject(h[t], INFINITE);
    CloseHandle(h[t]);
    done += w[t].done;
  }
  return done;
}

/* ---- the export directory of the loaded module ---------------------------- */

static void check_export_directory(const struct lib *l) {
  const unsigned char *base = (const unsigned char *)l->module;
  const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
  const IMAGE_NT_HEADERS32 *nt = (const IMAGE_NT_HEADERS32 *)(base + dos->e_lfanew);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->FileHeader.Machine != IMAGE_FILE_MACHINE_I386) {
    fail("the module is not a 32-bit x86 PE image");
    return;
  }
  const IMAGE_DATA_DIRECTORY *dd = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (!dd->VirtualAddress) {
    fail("the module has no export directory");
    return;
  }
  const IMAGE_EXPORT_DIRECTORY *ed = (const IMAGE_EXPORT_DIRECTORY *)(base + dd->VirtualAddress);
  const DWORD *functions = (const DWORD *)(base + ed->AddressOfFunctions);
  const DWORD *names = (const DWORD *)(base + ed->AddressOfNames);
  const WORD *ordinals = (const WORD *)(base + ed->AddressOfNameOrdinals);
  const char *module = (const char *)(base + ed->Name);
  char want_module[64] = "tovrel.dll";
  if (kernels) snprintf(want_module, sizeof want_module, "tovrel_kernels_%s.dll", kernels);
  if (strcmp(module, want_module) != 0) fail("the export directory names the module %s", module);
  const DWORD count = kernels ? 3 : 2;
  if (ed->Base != 1 || ed->NumberOfFunctions != count || ed->NumberOfNames != count) {
    fail("export directory: base %lu, %lu functions, %lu names; expected 1, %lu, %lu", (unsigned long)ed->Base,
         (unsigned long)ed->NumberOfFunctions, (unsigned long)ed->NumberOfNames, (unsigned long)count,
         (unsigned long)count);
    return;
  }
  /* Names are sorted, so fastsingular (ordinal 1) comes before ssapca (ordinal 2). */
  static const char *const want[2] = {"fastsingular", "ssapca"};
  const FARPROC addr[2] = {l->fastsingular, l->ssapca};
  for (int i = 0; i < 2; ++i) {
    const char *name = (const char *)(base + names[i]);
    if (strcmp(name, want[i]) != 0 || ordinals[i] != i)
      fail("export name %d is %s at ordinal %u; expected %s at %d", i, name, ordinals[i] + 1u, want[i], i + 1);
    if ((const unsigned char *)addr[i] != base + functions[i]) fail("the address of %s is not the one of its entry", want[i]);
    if (functions[i] >= dd->VirtualAddress && functions[i] < dd->VirtualAddress + dd->Size)
      fail("%s is a forwarder", want[i]);
  }
  static const char *const decorated[] = {"_ssapca@20", "ssapca@20", "_fastsingular@24", "fastsingular@24",
                                          "DllMain", "DllMain@12"};
  for (size_t i = 0; i < sizeof decorated / sizeof *decorated; ++i)
    if (GetProcAddress(l->module, decorated[i])) fail("%s resolves", decorated[i]);
  if (GetProcAddress(l->module, MAKEINTRESOURCEA(count + 1))) fail("ordinal %lu resolves", (unsigned long)count + 1);
  if (!kernels && GetProcAddress(l->module, "tovrel_kernels")) fail("tovrel_kernels resolves in tovrel.dll");
}

/* ---- calls out of the domain ---------------------------------------------- */

static void check_out_of_domain(const struct lib *l) {
  enum { N = 6 };
  const double series[N] = {1.0, -2.0, 3.5, 0.25, 8.0, -1.0};
  const double sentinel = -12345.5;
  double out[N];
  /* Calls that must fill out with NaN. */
  static const struct {
    const char *what;
    int null_series, n, window, a, b; /* b < -100: ssapca */
  } nan_calls[] = {
      {"ssapca without series", 1, N, 2, 0, -1000},  {"ssapca window 0", 0, N, 0, 0, -1000},
      {"ssapca window -3", 0, N, -3, 0, -1000},      {"ssapca window above n", 0, N, N + 1, 0, -1000},
      {"ssapca component -1", 0, N, 2, -1, -1000},   {"ssapca n = 1, window 2", 0, 1, 2, 0, -1000},
      {"fastsingular without series", 1, N, 2, 0, 2}, {"fastsingular window 0", 0, N, 0, 0, 2},
      {"fastsingular window above n", 0, N, 300, 0, 2}, {"fastsingular first -1", 0, N, 2, -1, 2},
  };
  for (size_t i = 0; i < sizeof nan_calls / sizeof *nan_calls; ++i) {
    for (int t = 0; t < N; ++t) out[t] = sentinel;
    const double *s = nan_calls[i].null_series ? NULL : series;
    if (nan_calls[i].b < -100)
      call_ssapca(l, s, nan_calls[i].n, nan_calls[i].window, nan_calls[i].a, out, (int)i);
    else
      call_fastsingular(l, s, nan_calls[i].n, nan_calls[i].window, nan_calls[i].a, nan_calls[i].b, out, (int)i);
    for (int t = 0; t < nan_calls[i].n; ++t)
      if (!isnan_bits(bits(out[t]))) {
        fail("%s: out[%d] = %016llx, expected NaN", nan_calls[i].what, t, (unsigned long long)bits(out[t]));
        break;
      }
    for (int t = nan_calls[i].n; t < N; ++t)
      if (out[t] != sentinel) fail("%s: wrote out[%d], past n", nan_calls[i].what, t);
  }
  /* Calls that must not touch out at all (n < 1), or have nowhere to write. */
  for (int n = -1; n <= 0; ++n) {
    for (int t = 0; t < N; ++t) out[t] = sentinel;
    call_ssapca(l, series, n, 2, 0, out, n);
    call_fastsingular(l, series, n, 2, 0, 3, out, n);
    call_ssapca(l, NULL, n, 0, -1, out, n);
    for (int t = 0; t < N; ++t)
      if (out[t] != sentinel) fail("n = %d: out[%d] was written", n, t);
  }
  call_ssapca(l, series, N, 2, 0, NULL, 0);
  call_fastsingular(l, series, N, 2, 0, 2, NULL, 1);
  call_ssapca(l, NULL, N, 2, 0, NULL, 2);
  /* An empty range is inside the domain: +0.0 everywhere, even with a negative first. */
  static const int ranges[][2] = {{3, 3}, {0, -5}, {-4, -4}, {20, 30}};
  for (size_t i = 0; i < sizeof ranges / sizeof *ranges; ++i) {
    for (int t = 0; t < N; ++t) out[t] = sentinel;
    call_fastsingular(l, series, N, 2, ranges[i][0], ranges[i][1], out, (int)i);
    for (int t = 0; t < N; ++t)
      if (bits(out[t]) != 0) fail("fastsingular(first %d, last %d): out[%d] is not +0.0", ranges[i][0], ranges[i][1], t);
  }
}

/* ---- generated jobs ------------------------------------------------------- */

static uint32_t lcg;
static double next_uniform(void) {
  lcg = lcg * 1664525u + 1013904223u;
  return (double)(lcg >> 8) / 16777216.0;
}

/* A mix of calls over a few series: noisy seasonal series with a trend, an
 * integer ramp, an all-zero series (NaN output), and a window above 200. */
static int make_jobs(struct job *jobs, int max) {
  static const struct {
    int n, window, ncalls;
  } series[] = {{1, 1, 8}, {12, 4, 8}, {9, 3, 8}, {40, 7, 8}, {97, 30, 8}, {260, 250, 2}};
  static const int calls[][3] = {{FASTSINGULAR, 0, 3}, {SSAPCA, 0, 0},       {SSAPCA, 1, 0},
                                 {SSAPCA, 3, 0},       {SSAPCA, 25, 0},      {FASTSINGULAR, 0, 1},
                                 {FASTSINGULAR, 1, 4}, {FASTSINGULAR, 2, 99}};
  int count = 0;
  lcg = 20240601u;
  for (size_t s = 0; s < sizeof series / sizeof *series; ++s) {
    const int n = series[s].n;
    double *in = malloc(sizeof(double) * (size_t)n);
    for (int t = 0; t < n; ++t) {
      const double season = (double)((t * 5) % 12) - 5.5;
      in[t] = 0.01 * t + season * 0.3 + (next_uniform() - 0.5);
      if (n == 12) in[t] = t + 1;
      if (n == 9) in[t] = 0.0;
    }
    for (int c = 0; c < series[s].ncalls && count < max; ++c) {
      struct job *j = &jobs[count++];
      j->kind = (enum kind)calls[c][0];
      j->n = n;
      j->window = series[s].window;
      j->a = calls[c][1];
      j->b = calls[c][2];
      j->in = in;
      j->want = malloc(sizeof(double) * (size_t)n);
      snprintf(j->name, sizeof j->name, "%s(n %d, window %d, %d, %d)", j->kind == SSAPCA ? "ssapca" : "fastsingular",
               n, j->window, j->a, j->b);
    }
  }
  return count;
}

/* ---- golden vectors ------------------------------------------------------- */

static int read_values(char *line, const char *tag, double *v, int n) {
  const size_t len = strlen(tag);
  if (strncmp(line, tag, len) != 0 || line[len] != ' ') return 0;
  char *p = line + len;
  for (int i = 0; i < n; ++i) {
    char *end;
    const uint64_t u = strtoull(p, &end, 16);
    if (end == p) return 0;
    memcpy(&v[i], &u, sizeof u);
    p = end;
  }
  while (*p == ' ' || *p == '\r' || *p == '\n') ++p;
  return *p == '\0';
}

/* Reads the cases of a golden file; -1 when it cannot be opened, -2 when it is malformed. */
static int read_golden(const char *path, struct job **jobs_out) {
  FILE *f = fopen(path, "rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  char *text = malloc((size_t)size + 1);
  text[fread(text, 1, (size_t)size, f)] = '\0';
  fclose(f);

  int count = 0, cap = 0, lineno = 0, stage = 0; /* stage 0: a case line, 1: in, 2: out */
  int bad = 0;
  struct job *jobs = NULL, *j = NULL;
  for (char *line = text, *next; line && !bad; line = next) {
    next = strchr(line, '\n');
    if (next) *next++ = '\0';
    ++lineno;
    if (line[0] == '#' || line[strspn(line, " \t\r")] == '\0') continue;
    if (stage == 0) {
      if (count == cap) jobs = realloc(jobs, sizeof *jobs * (size_t)(cap = cap ? cap * 2 : 64));
      j = &jobs[count];
      memset(j, 0, sizeof *j);
      char kind[16], name[48];
      int consumed = 0;
      bad = sscanf(line, "%15s %47s %d %d %d%n", kind, name, &j->n, &j->window, &j->a, &consumed) != 5 || j->n < 1;
      if (bad) break;
      snprintf(j->name, sizeof j->name, "%s %s", kind, name);
      if (strcmp(kind, "ssapca") == 0)
        j->kind = SSAPCA;
      else if (strcmp(kind, "fastsingular") == 0 && sscanf(line + consumed, "%d", &j->b) == 1)
        j->kind = FASTSINGULAR;
      else
        bad = 1;
      j->in = malloc(sizeof(double) * (size_t)j->n);
      j->want = malloc(sizeof(double) * (size_t)j->n);
      stage = 1;
    } else if (stage == 1) {
      bad = !read_values(line, "in", j->in, j->n);
      stage = 2;
    } else {
      bad = !read_values(line, "out", j->want, j->n);
      ++count;
      stage = 0;
    }
  }
  free(text);
  if (bad || stage != 0) {
    printf("golden file %s: malformed case at line %d\n", path, lineno);
    return -2;
  }
  *jobs_out = jobs;
  return count;
}

/* ---- the two modes -------------------------------------------------------- */

static int max_length(const struct job *jobs, int njobs) {
  int m = 1;
  for (int i = 0; i < njobs; ++i)
    if (jobs[i].n > m) m = jobs[i].n;
  return m;
}

static int interface_mode(void) {
  struct lib l;
  if (!lib_load(&l)) return 1;
  check_export_directory(&l);
  check_out_of_domain(&l);

  struct job jobs[64];
  const int njobs = make_jobs(jobs, 64);
  /* The outputs of one thread, in the default environment, are the reference. */
  for (int i = 0; i < njobs; ++i) run_job(&l, &jobs[i], jobs[i].want, i);
  double *out = malloc(sizeof(double) * (size_t)max_length(jobs, njobs));
  for (int i = 0; i < njobs; ++i) {
    run_job(&l, &jobs[i], out, i + 1);
    check_job(&jobs[i], out, "second call");
  }
  /* out and series the same buffer. */
  for (int i = 0; i < njobs; ++i) {
    struct job same = jobs[i];
    memcpy(out, same.in, sizeof(double) * (size_t)same.n);
    same.in = out;
    run_job(&l, &same, out, i);
    check_job(&same, out, "out = series");
  }

  const int rounds = 2;
  const int done = run_threads(&l, jobs, njobs, rounds);
  printf("threads: %d of %d calls on %d threads gave the one-thread output\n", done, NTHREADS * rounds * njobs,
         NTHREADS);

  for (int cycle = 1; cycle <= 3; ++cycle) {
    if (!FreeLibrary(l.module)) fail("FreeLibrary: error %lu", (unsigned long)GetLastError());
    if (GetModuleHandleA("tovrel.dll")) fail("tovrel.dll is still loaded after FreeLibrary");
    if (!lib_load(&l)) return 1;
    for (int i = 0; i < njobs; ++i) {
      run_job(&l, &jobs[i], out, i + cycle);
      check_job(&jobs[i], out, "after reloading");
    }
  }
  check_export_directory(&l);
  FreeLibrary(l.module);
  free(out);
  printf("interface: %ld failures\n", (long)failures);
  return failures ? 1 : 0;
}

static int golden_mode(const char *path) {
  struct job *jobs = NULL;
  const int njobs = read_golden(path, &jobs);
  if (njobs == -1) {
    printf("golden file %s does not exist: nothing to replay\n", path);
    return 77;
  }
  if (njobs <= 0) {
    printf("golden file %s holds no case\n", path);
    return 1;
  }
  struct lib l;
  if (!lib_load(&l)) return 1;
  double *out = malloc(sizeof(double) * (size_t)max_length(jobs, njobs));
  int passed = 0, nssapca = 0;
  for (int i = 0; i < njobs; ++i) {
    run_job(&l, &jobs[i], out, i);
    passed += check_job(&jobs[i], out, "golden");
    nssapca += jobs[i].kind == SSAPCA;
  }
  printf("golden: %d of %d cases (%d ssapca, %d fastsingular) reproduced bit for bit\n", passed, njobs, nssapca,
         njobs - nssapca);
  const int done = run_threads(&l, jobs, njobs, 1);
  printf("golden on %d threads at once: %d of %d calls reproduced\n", NTHREADS, done, NTHREADS * njobs);
  FreeLibrary(l.module);
  free(out);
  return failures ? 1 : 0;
}

/* ctest hands over the build tree's paths; under wine, drive Z: is the root. */
static const char *windows_path(const char *path) {
  if (path[0] != '/') return path;
  char *p = malloc(strlen(path) + 3);
  strcpy(p, "Z:");
  strcat(p, path);
  for (char *c = p; *c; ++c)
    if (*c == '/') *c = '\\';
  return p;
}

/* Says which kernels run; 77 when a test DLL's variant cannot run here. */
static int announce_kernels(void) {
  if (!kernels) {
    printf("kernels: tovrel.dll's own choice; this processor %s AVX2, so it takes %s\n",
           runs_avx2() ? "runs" : "does not run", runs_avx2() ? "avx2" : "generic");
    return 0;
  }
  if (strcmp(kernels, "avx2") == 0 && !runs_avx2()) {
    printf("kernels: avx2 asked for, but this processor or system does not run AVX2: skipped\n");
    return 77;
  }
  printf("kernels: %s (test DLL)\n", kernels);
  return 0;
}

int main(int argc, char **argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc >= 3) dllpath = windows_path(argv[2]);
  const int iface = argc >= 3 && strcmp(argv[1], "interface") == 0;
  const int golden = argc >= 4 && strcmp(argv[1], "golden") == 0;
  if ((iface && argc > 4) || (golden && argc > 5) || (!iface && !golden)) {
    fprintf(stderr, "usage: host interface DLL [KERNELS] | host golden DLL FILE [KERNELS]\n");
    return 2;
  }
  if (argc == (iface ? 4 : 5)) kernels = argv[argc - 1];
  const int skip = announce_kernels();
  if (skip) return skip;
  return iface ? interface_mode() : golden_mode(windows_path(argv[3]));
}
