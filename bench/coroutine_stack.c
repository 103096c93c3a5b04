// The smallest coroutine stack on which each road loads an ordinary file: a stack mapped above an
// inaccessible page, entered with makecontext, whose entry calls the road through the interpreter.
// Each size is tried in a child process, so a stack that is too small ends one try.
//
//   cc -O2 bench/coroutine_stack.c $(python3-config --embed --cflags --ldflags) -o coroutine_stack
//   PYTHONPATH=<site-packages holding quellmoor> ./coroutine_stack examples/project/Player.fidl
//
// Prints, for each road, the smallest stack in bytes (the interpreter's call path included) on
// which the file loads, found by bisection to 16 bytes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

static PyObject* road_call;
static PyObject* road_args;
static int loaded;
static ucontext_t caller;
static ucontext_t coroutine;

static void entry(void) {
  PyObject* result = PyObject_Call(road_call, road_args, NULL);
  loaded = result != NULL;
  Py_XDECREF(result);
  PyErr_Clear();
}

// 0: loaded; 1: refused or failed; 2: no mapping; a signal: ran off the stack.
static int try_size(size_t size) {
  pid_t child = fork();
  if (child == 0) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t mapped = page + (size + page - 1) / page * page;
    char* map = mmap(NULL, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) _exit(2);
    mprotect(map, page, PROT_NONE);
    getcontext(&coroutine);
    coroutine.uc_stack.ss_sp = map + page;
    coroutine.uc_stack.ss_size = size;
    coroutine.uc_link = &caller;
    makecontext(&coroutine, entry, 0);
    swapcontext(&caller, &coroutine);
    _exit(loaded ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE.fidl\n", argv[0]);
    return 2;
  }
  Py_Initialize();
  PyObject* module = PyImport_ImportModule("quellmoor");
  if (module == NULL) {
    PyErr_Print();
    return 1;
  }
  PyObject* fidl_file = PyObject_GetAttrString(module, "FidlFile");
  PyObject* os_path = PyImport_ImportModule("os.path");
  PyObject* folder = PyObject_CallMethod(os_path, "dirname", "s", argv[1]);
  FILE* f = fopen(argv[1], "rb");
  if (f == NULL || fidl_file == NULL || folder == NULL) return 1;
  static char text[1 << 20];
  size_t length = fread(text, 1, sizeof text, f);
  fclose(f);
  // The project road's folder holds the file alone in practice here: the whole folder is loaded.
  struct {
    const char* name;
    PyObject* call;
    PyObject* args;
  } roads[] = {
      {"string", PyObject_GetAttrString(fidl_file, "new_from_string"),
       Py_BuildValue("(s#)", text, (Py_ssize_t)length)},
      {"file", fidl_file, Py_BuildValue("(s)", argv[1])},
      {"project", PyObject_GetAttrString(module, "load_fidl_project"),
       Py_BuildValue("(O)", folder)},
  };
  for (size_t r = 0; r < sizeof roads / sizeof roads[0]; ++r) {
    road_call = roads[r].call;
    road_args = roads[r].args;
    size_t low = 1024, high = 1 << 20;
    if (try_size(high) != 0) {
      printf("%s: does not load on %zu bytes\n", roads[r].name, high);
      continue;
    }
    // Loads on `high`, not on `low`.
    while (high - low > 16) {
      size_t middle = (low + high) / 2 / 16 * 16;
      if (try_size(middle) == 0) {
        high = middle;
      } else {
        low = middle;
      }
    }
    printf("%s: %zu\n", roads[r].name, high);
  }
  return 0;
}
