/* Starts a program, waits for its first painted frame and measures its memory.
 *
 *   bench_first_paint [--dark-top ROWS] [--settle SECONDS] -- program [args...]
 *
 * "Painted" means the program's mapped top-level window shows a light page at its centre and,
 * with --dark-top, dark pixels (text) in its top ROWS rows. Prints "first_paint_ms=N" when that
 * happens, and "page_ms=N": when the light page background first showed. After --settle seconds
 * it prints "pss_kb=N": the summed proportional set size of the program and all its descendants
 * (the WebKit processes). Then it ends the program. */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static long window_pid(Display* d, Window w) {
  Atom prop = XInternAtom(d, "_NET_WM_PID", True), type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (prop != None &&
      XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
          Success &&
      data != NULL && n == 1)
    pid = (long)*(unsigned long*)data;
  if (data)
    XFree(data);
  return pid;
}

static Window find_window(Display* d, pid_t pid) {
  Window root_ret, parent, *kids = NULL, found = 0;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n))
    return 0;
  for (unsigned int i = 0; i < n && !found; i++) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && a.width >= 100 &&
        window_pid(d, kids[i]) == pid)
      found = kids[i];
  }
  if (kids)
    XFree(kids);
  return found;
}

static int luma(unsigned long px) {
  int r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
  return (r * 299 + g * 587 + b * 114) / 1000;
}

/* 0: nothing yet; 1: the page's background is up; 2: painted (text too, with dark_top). */
static int painted(Display* d, Window w, int dark_top) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a))
    return 0;
  XImage* c = XGetImage(d, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
  if (!c)
    return 0;
  int light = luma(XGetPixel(c, 0, 0)) > 160;
  XDestroyImage(c);
  if (!light)
    return 0;
  if (dark_top <= 0)
    return 2;
  XImage* top = XGetImage(d, w, 0, 0, a.width, dark_top, AllPlanes, ZPixmap);
  if (!top)
    return 0;
  int dark = 0;
  for (int y = 0; y < dark_top && !dark; y++)
    for (int x = 0; x < a.width && !dark; x++)
      dark = luma(XGetPixel(top, x, y)) < 100;
  XDestroyImage(top);
  return dark ? 2 : 1;
}

static long pss_of(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
  FILE* f = fopen(path, "r");
  long kb = 0;
  if (!f)
    return 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "Pss: %ld kB", &kb) == 1)
      break;
  fclose(f);
  return kb;
}

static pid_t parent_of(pid_t pid) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f)
    return -1;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  char* close = strrchr(buf, ')');
  int ppid = -1;
  if (!close || sscanf(close + 2, "%*c %d", &ppid) != 1)
    return -1;
  return ppid;
}

static int descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 64; depth++) {
    if (pid == ancestor)
      return 1;
    pid = parent_of(pid);
  }
  return 0;
}

static long tree_pss(pid_t top, int* count) {
  DIR* dir = opendir("/proc");
  struct dirent* e;
  long sum = 0;
  *count = 0;
  while (dir && (e = readdir(dir))) {
    pid_t pid = (pid_t)atoi(e->d_name);
    if (pid > 0 && descends_from(pid, top)) {
      sum += pss_of(pid);
      ++*count;
    }
  }
  if (dir)
    closedir(dir);
  return sum;
}

/* Windows come and go while a program starts; a request about one that is gone just fails. */
static int ignore_x_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  int dark_top = 0;
  double settle = 3, timeout = 60;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
    if (!strcmp(argv[i], "--dark-top") && i + 1 < argc)
      dark_top = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--settle") && i + 1 < argc)
      settle = atof(argv[++i]);
    else if (!strcmp(argv[i], "--timeout") && i + 1 < argc)
      timeout = atof(argv[++i]);
  }
  if (i + 1 >= argc) {
    fprintf(stderr, "usage: %s [--dark-top ROWS] [--settle S] -- program [args...]\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_error);
  double t0 = now_ms();
  pid_t child = fork();
  if (child == 0) {
    /* Our output is the caller's; the program's goes nowhere. */
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[i + 1], argv + i + 1);
    _exit(127);
  }
  Window w = 0;
  int ok = 0;
  double page_ms = -1;
  while (now_ms() - t0 < timeout * 1e3) {
    if (waitpid(child, NULL, WNOHANG) == child) {
      fprintf(stderr, "the program ended early\n");
      return 1;
    }
    if (!w)
      w = find_window(d, child);
    int state = w ? painted(d, w, dark_top) : 0;
    if (state >= 1 && page_ms < 0)
      page_ms = now_ms() - t0;
    if (state == 2) {
      ok = 1;
      break;
    }
    usleep(5000);
  }
  if (!ok) {
    fprintf(stderr, "no painted window within %.0f s\n", timeout);
    kill(child, SIGKILL);
    return 1;
  }
  printf("first_paint_ms=%.1f\npage_ms=%.1f\n", now_ms() - t0, page_ms);
  fflush(stdout);
  usleep((useconds_t)(settle * 1e6));
  int count = 0;
  long pss = tree_pss(child, &count);
  printf("pss_kb=%ld processes=%d\n", pss, count);
  fflush(stdout);
  kill(child, SIGTERM);
  for (int k = 0; k < 200 && waitpid(child, NULL, WNOHANG) != child; k++)
    usleep(50000);
  kill(child, SIGKILL);
  waitpid(child, NULL, WNOHANG);
  XCloseDisplay(d);
  return 0;
}
