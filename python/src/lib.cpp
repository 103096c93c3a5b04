// The extension module: initialisation, the fifteen classes, their getters, the loading entry
// points and the translation of errors into Python exceptions.
//
// Only the CPython 3.8 stable ABI is used, so one build serves 3.8 and later. Every function the
// interpreter calls is noexcept and runs its body through `guarded`, which keeps C++ exceptions
// from crossing into the interpreter. Running out of memory, in the interpreter's allocator or in
// C++, is a MemoryError for the caller: a failed interpreter call leaves its error pending, and
// the slot releases what it made and returns null.
#include <Python.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "load.h"
#include "py_ref.h"
#include "quellmoor/collect/fidl_project.h"
#include "quellmoor/collect/model_error.h"
#include "quellmoor/collect/utf8.h"
#include "quellmoor/parser/blocks.h"
#include "quellmoor/python/class_values.h"

namespace quellmoor::python {

// The message of the error becomes the one argument of a pending ValueError; the error itself
// goes with this call. Without memory for the message, MemoryError is pending instead.
void model_error_to_value_error(collect::ModelError error) {
  const std::string message = error.message();
  Ref text = Ref::steal(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
}

namespace {

// ---------------------------------------------------------------------------------------------
// The boundary

template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    PyObject* result = body();
    if (result == nullptr && !PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return result;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (...) {
    fault_with_python_error("a C++ exception reached the Python boundary");
  }
}

// Runs `call`, which may run Python code. An interpreter that is finishing ends a thread that
// waits there for the lock by unwinding the thread's stack (the one exception that can leave the
// interpreter's C functions), which cannot pass this module's frames: they are noexcept, and hold
// values that only the interpreter may free, while the thread no longer holds the lock. The thread
// then waits for the process to end instead, as later interpreters make such a thread do
// themselves.
template <class Call>
auto unless_ended(Call&& call) noexcept -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    for (;;) pause();
  }
}

Py_ssize_t py_size(std::size_t size) noexcept {
  return static_cast<Py_ssize_t>(size);
}

// Empty with MemoryError pending when the interpreter has no memory for it.
Ref new_str(std::string_view text) noexcept {
  return Ref::steal(PyUnicode_FromStringAndSize(text.data(), py_size(text.size())));
}

// `type` raised with `message`; MemoryError instead when the message cannot be made.
void raise_with_message(PyObject* type, std::string_view message) noexcept {
  if (Ref text = new_str(message)) PyErr_SetObject(type, text.get());
}

// Names looked up on every import or every function registration, made once; null with
// MemoryError pending while they cannot be (the cell stays empty, so a later call tries again).
PyObject* interned(PyObject*& cell, const char* text) noexcept {
  if (cell == nullptr) cell = PyUnicode_InternFromString(text);
  return cell;
}
PyObject* all_cell = nullptr;
PyObject* name_cell = nullptr;
PyObject* dunder_all() noexcept {
  return interned(all_cell, "__all__");
}
PyObject* dunder_name() noexcept {
  return interned(name_cell, "__name__");
}

// The UTF-8 bytes of a str; false with the interpreter's encoding error pending.
bool utf8_of(PyObject* str, std::string& out) {
  Ref bytes = Ref::steal(PyUnicode_AsUTF8String(str));
  if (!bytes) return false;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

void raise_type_error(const std::string& message) {
  raise_with_message(PyExc_TypeError, message);
}

// TypeError `prefix` + "'int' object cannot be converted to 'str'", the qualified name read from
// the object's type; MemoryError instead when memory runs out on the way.
void raise_conversion_error(std::string_view prefix, PyObject* obj, const char* target) {
  std::string type_name;
  Ref qualname = Ref::steal(unless_ended([&] {
    return PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__");
  }));
  if (!qualname || !PyUnicode_Check(qualname.get()) || !utf8_of(qualname.get(), type_name)) {
    // The stand-in is for a name that cannot be read, not for memory that ran out.
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) return;
    PyErr_Clear();
    type_name = "<failed to extract type name>";
  }
  raise_type_error(std::string(prefix) + "'" + type_name + "' object cannot be converted to '" +
                   target + "'");
}

// The pending exception, normalised and with its traceback attached, taken out of the
// interpreter's error indicator.
Ref take_pending_exception() noexcept {
  PyObject* raw_type = nullptr;
  PyObject* raw_value = nullptr;
  PyObject* raw_trace = nullptr;
  PyErr_Fetch(&raw_type, &raw_value, &raw_trace);
  PyErr_NormalizeException(&raw_type, &raw_value, &raw_trace);
  Ref type = Ref::steal(raw_type);
  Ref value = Ref::steal(raw_value);
  Ref trace = Ref::steal(raw_trace);
  if (value && trace) PyException_SetTraceback(value.get(), trace.get());
  return value;
}

// Raises `error` again, as it is.
void raise_again(const Ref& error) noexcept {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
}

// Raises a new `type`(message) whose __cause__ is `cause` (which may be empty).
void raise_caused(PyObject* type, PyObject* message, Ref cause) {
  Ref error = Ref::steal(PyObject_CallFunctionObjArgs(type, message, nullptr));
  if (!error) return;
  if (cause) PyException_SetCause(error.get(), cause.release());
  PyErr_SetObject(type, error.get());
}

// Raises `type` with `message`, the pending exception becoming its __cause__; a pending
// MemoryError (also one that took the pending exception's place while it was normalised) stays as
// it is.
void raise_with_pending_cause(PyObject* type, std::string_view message) noexcept {
  Ref cause = take_pending_exception();
  if (!cause) return;
  if (PyErr_GivenExceptionMatches(cause.get(), PyExc_MemoryError)) return raise_again(cause);
  Ref text = new_str(message);
  if (text) raise_caused(type, text.get(), std::move(cause));
}

// A TypeError raised while an argument was converted gets the argument's name in front and keeps
// the first error's cause; any other error passes unchanged.
void prefix_pending_type_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  Ref first = take_pending_exception();
  if (!first) return;
  // Normalising the TypeError can run out of memory and leave a MemoryError in its place.
  if (!PyErr_GivenExceptionMatches(first.get(), PyExc_TypeError)) return raise_again(first);
  Ref text = Ref::steal(unless_ended([&] { return PyObject_Str(first.get()); }));
  if (!text) return;
  Ref message = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
  if (!message) return;
  raise_caused(PyExc_TypeError, message.get(), Ref::steal(PyException_GetCause(first.get())));
}

// ---------------------------------------------------------------------------------------------
// Argument extraction for the three one-parameter entry points

// The argument, borrowed; null with the TypeError pending.
PyObject* extract_argument(const char* full, const char* name, PyObject* args, PyObject* kwargs) {
  Py_ssize_t given = args != nullptr ? PyTuple_Size(args) : 0;
  if (given > 1) {
    PyErr_Format(PyExc_TypeError, "%s takes 1 positional arguments but %zd were given", full,
                 given);
    return nullptr;
  }
  PyObject* found = given == 1 ? PyTuple_GetItem(args, 0) : nullptr;
  if (kwargs != nullptr) {
    Py_ssize_t at = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &at, &key, &value)) {
      if (!PyUnicode_Check(key) || PyUnicode_CompareWithASCIIString(key, name) != 0) {
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", full, key);
        return nullptr;
      }
      if (found != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", full, name);
        return nullptr;
      }
      found = value;
    }
  }
  if (found == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s missing 1 required positional argument: '%s'", full, name);
  }
  return found;
}

// A str argument (subclasses too) as its UTF-8 bytes; false with the error pending.
bool text_argument(PyObject* arg, const char* name, std::string& out) {
  if (!PyUnicode_Check(arg)) {
    raise_conversion_error(std::string("argument '") + name + "': ", arg, "str");
    return false;
  }
  return utf8_of(arg, out);
}

// ---------------------------------------------------------------------------------------------
// Instances: the object header, then the class value

template <class T>
constexpr std::size_t value_offset = (sizeof(PyObject) + alignof(T) - 1) / alignof(T) * alignof(T);

template <class T>
T& value_of(PyObject* obj) noexcept {
  return *std::launder(reinterpret_cast<T*>(reinterpret_cast<char*>(obj) + value_offset<T>));
}

template <class T>
PyTypeObject* type_object() noexcept;

// `Prefix` then the class name, as one NUL-terminated string made at compile time, so that naming
// a class allocates nothing.
template <class T, const std::string_view& Prefix>
inline constexpr auto prefixed_name = [] {
  constexpr std::string_view name = T::class_name;
  std::array<char, Prefix.size() + name.size() + 1> out{};
  std::copy(name.begin(), name.end(), std::copy(Prefix.begin(), Prefix.end(), out.begin()));
  return out;
}();

inline constexpr std::string_view module_prefix = "quellmoor.";
inline constexpr std::string_view type_fault_prefix = "failed to create type object for ";
inline constexpr std::string_view type_error_prefix = "An error occurred while initializing class ";

template <class T>
PyTypeObject* type_object_or_fault() noexcept {
  PyTypeObject* type = type_object<T>();
  if (type == nullptr) fault_with_python_error(prefixed_name<T, type_fault_prefix>.data());
  return type;
}

// A slot of `type`, or `fallback` where it has none; looked up once for the class's own type,
// since every instance is made and freed through it.
template <class T, int Slot, class F>
inline F slot_cell = nullptr;

template <class T, int Slot, class F>
F slot_of(PyTypeObject* type, F fallback) noexcept {
  auto look_up = [&] {
    auto found = reinterpret_cast<F>(PyType_GetSlot(type, Slot));
    return found != nullptr ? found : fallback;
  };
  if (type != type_object<T>()) return look_up();
  if (slot_cell<T, Slot, F> == nullptr) slot_cell<T, Slot, F> = look_up();
  return slot_cell<T, Slot, F>;
}

// A new instance of `type` holding a copy of the value, or the value moved in; on an allocation
// failure nothing is built and the interpreter's error is pending. A copy, which can run out of
// memory half way, is made before the instance exists: the dealloc slot destroys a whole value,
// so it must never meet one that is half made.
template <class T, class V>
Ref make_instance(PyTypeObject* type, V&& value) {
  static_assert(std::is_nothrow_move_constructible_v<T>);
  auto place = [&](auto&& built) -> Ref {
    Ref obj = Ref::steal(slot_of<T, Py_tp_alloc>(type, allocfunc{PyType_GenericAlloc})(type, 0));
    if (!obj) return {};
    ::new (static_cast<void*>(&value_of<T>(obj.get()))) T(std::forward<decltype(built)>(built));
    return obj;
  };
  if constexpr (std::is_nothrow_constructible_v<T, V&&>) {
    return place(std::forward<V>(value));
  } else {
    return place(T(std::forward<V>(value)));
  }
}

// Each element is copied or moved straight into its own new instance.
template <class T, class Vec>
Ref list_into_py(Vec&& values) {
  PyTypeObject* type = type_object_or_fault<T>();
  Ref list = Ref::steal(PyList_New(py_size(values.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < values.size(); ++i) {
    Ref item = [&] {
      if constexpr (std::is_lvalue_reference_v<Vec>)
        return make_instance<T>(type, values[i]);
      else
        return make_instance<T>(type, std::move(values[i]));
    }();
    if (!item) return {};
    PyList_SetItem(list.get(), py_size(i), item.release());
  }
  return list;
}

Ref string_list_into_py(const List<Text>& texts) {
  Ref list = Ref::steal(PyList_New(py_size(texts.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Ref item = new_str(texts[i]);
    if (!item) return {};
    PyList_SetItem(list.get(), py_size(i), item.release());
  }
  return list;
}

// pathlib.Path, found at the first successful read of a path attribute and kept for the process.
PyObject* path_class_cell = nullptr;

Ref path_into_py(const FsPath& path) {
  if (path_class_cell == nullptr) {
    Ref module_name = new_str("pathlib");
    if (!module_name) return {};
    Ref module = Ref::steal(unless_ended([&] { return PyImport_Import(module_name.get()); }));
    module_name = Ref();
    if (!module) return {};
    Ref found =
        Ref::steal(unless_ended([&] { return PyObject_GetAttrString(module.get(), "Path"); }));
    if (!found) return {};
    // The import may have let another thread fill the cell; the first stored stays.
    if (path_class_cell == nullptr) path_class_cell = found.release();
  }
  Ref arg = collect::utf8::is_valid(path.bytes)
                ? new_str(path.bytes)
                : Ref::steal(PyUnicode_DecodeFSDefaultAndSize(path.bytes.data(),
                                                              py_size(path.bytes.size())));
  if (!arg) return {};
  Ref args = Ref::steal(PyTuple_New(1));
  if (!args) return {};
  PyTuple_SetItem(args.get(), 0, arg.release());
  return Ref::steal(
      unless_ended([&] { return PyObject_Call(path_class_cell, args.get(), nullptr); }));
}

// ---------------------------------------------------------------------------------------------
// Getters: one conversion per kind of field; object-valued fields are copied first

Ref to_py(const Text& text) {
  return new_str(text);
}
Ref to_py(const std::optional<std::string>& text) {
  return text ? new_str(*text) : Ref::borrow(Py_None);
}
Ref to_py(const std::optional<std::uint32_t>& number) {
  if (!number) return Ref::borrow(Py_None);
  return Ref::steal(PyLong_FromLong(static_cast<long>(*number)));
}
Ref to_py(const std::optional<std::uint64_t>& number) {
  if (!number) return Ref::borrow(Py_None);
  return Ref::steal(PyLong_FromUnsignedLongLong(*number));
}
Ref to_py(bool flag) {
  return Ref::borrow(flag ? Py_True : Py_False);
}
Ref to_py(const List<Text>& texts) {
  return string_list_into_py(texts);
}
Ref to_py(const FsPath& path) {
  return path_into_py(path);
}
template <class T>
Ref to_py(const List<T>& values) {
  return list_into_py<T>(values);
}
template <class T>
Ref to_py(const std::optional<T>& value) {
  if (!value) return Ref::borrow(Py_None);
  return make_instance<T>(type_object_or_fault<T>(), *value);
}

template <class M>
struct MemberOf;
template <class C, class F>
struct MemberOf<F C::*> {
  using Class = C;
};

template <auto Field>
PyObject* get_field(PyObject* self, void*) noexcept {
  return guarded([&] {
    using Class = typename MemberOf<decltype(Field)>::Class;
    Ref hold = Ref::borrow(self);
    return to_py(value_of<Class>(self).*Field).release();
  });
}

template <auto Field>
constexpr PyGetSetDef attr(const char* name) {
  return {name, &get_field<Field>, nullptr, "", nullptr};
}

// ---------------------------------------------------------------------------------------------
// Slots shared by the fifteen classes

template <class T>
PyObject* str_slot(PyObject* obj) noexcept {
  return guarded([&]() -> PyObject* {
    PyTypeObject* type = type_object_or_fault<T>();
    if (Py_TYPE(obj) != type && !PyType_IsSubtype(Py_TYPE(obj), type)) {
      raise_conversion_error("", obj, T::class_name);
      return nullptr;
    }
    Ref hold = Ref::borrow(obj);
    const T& value = value_of<T>(obj);
    std::string text;
    const std::size_t estimated = estimate::size_of(value, 0);
    // Escapes are not counted, so a little room is added.
    text.reserve(estimated + estimated / 32 + 256);
    // A large rendering would otherwise fill fresh memory one small page fault at a time.
    parser::advise_huge_pages(text.data(), text.capacity());
    value.fmt_debug(text, 0);
    return new_str(text).release();
  });
}

template <class T>
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) noexcept {
  return guarded([]() -> PyObject* {
    raise_type_error(std::string("No constructor defined for ") + T::class_name);
    return nullptr;
  });
}

// Frees the instance, then drops the reference every heap-type instance holds on its type.
template <class T>
void dealloc_slot(PyObject* obj) noexcept {
  PyTypeObject* type = Py_TYPE(obj);
  value_of<T>(obj).~T();
  slot_of<T, Py_tp_free>(type, freefunc{PyObject_Free})(obj);
  Py_DecRef(reinterpret_cast<PyObject*>(type));
}

// ---------------------------------------------------------------------------------------------
// The loading entry points

// Whether this thread is the interpreter's main thread, the one thread on which signal handlers
// run: the process's first thread, or in a child the thread that forked. Asked for every file
// read, so each thread's answer is kept rather than asked of the system again.
enum class MainThread : unsigned char { unknown, yes, no };
constinit thread_local MainThread main_thread = MainThread::unknown;

bool on_main_thread() noexcept {
  if (main_thread == MainThread::unknown) {
    main_thread = gettid() == getpid() ? MainThread::yes : MainThread::no;
  }
  return main_thread == MainThread::yes;
}

// Runs the signal handlers between the steps of a long load: false when one raised, its
// exception then pending. Off the main thread there are none to run, and the check would run
// other Python code there instead (a collection another thread asked for, under some
// interpreters), so it is not made.
bool no_handler_raised() noexcept {
  if (!on_main_thread()) return true;
  return unless_ended([] { return PyErr_CheckSignals(); }) == 0;
}

// The interpreter again after a wait, or between the steps of a search.
void take_back(void* state) noexcept {
  unless_ended([&] { PyEval_RestoreThread(static_cast<PyThreadState*>(state)); });
}

// A coarse monotonic clock in milliseconds: read without a system call, precise to a few.
std::int64_t coarse_milliseconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// A directory search touches nothing of the interpreter's, so it runs with the lock let go, as the
// interpreter's own directory listings do: the other threads run beside it as they would beside
// any thread that waits. It is taken back on every way out, an exception's included.
class SearchLetsGo {
 public:
  SearchLetsGo() noexcept : state_(PyEval_SaveThread()) {}
  ~SearchLetsGo() {
    if (state_ != nullptr) take_back(std::exchange(state_, nullptr));
  }
  SearchLetsGo(const SearchLetsGo&) = delete;
  SearchLetsGo& operator=(const SearchLetsGo&) = delete;

  // Only the main thread has signal handlers to run; elsewhere the search never stops for the
  // lock, which it would have to wait for beside busy threads.
  collect::KeepSearching asking() noexcept {
    if (!on_main_thread()) return {};
    next_ = coarse_milliseconds() + kEveryMilliseconds;
    return {goes_on, this};
  }

 private:
  // How often the main thread's search runs the signal handlers: soon enough for Ctrl-C, and
  // seldom enough that waiting for the lock beside busy threads costs the search little.
  static constexpr std::int64_t kEveryMilliseconds = 50;

  // Asked between the steps of the search, which may run for hours: once the time has come, the
  // lock comes back for the signal handlers to run, which may raise (the search then stops,
  // holding it) or load another project themselves, and goes again.
  static bool goes_on(void* search) noexcept {
    auto& self = *static_cast<SearchLetsGo*>(search);
    if (coarse_milliseconds() < self.next_) return true;
    take_back(std::exchange(self.state_, nullptr));
    if (!no_handler_raised()) return false;
    self.state_ = PyEval_SaveThread();
    self.next_ = coarse_milliseconds() + kEveryMilliseconds;
    return true;
  }

  PyThreadState* state_;   // null while the lock is held
  std::int64_t next_ = 0;  // when the main thread's search next runs the handlers
};

// A load that failed: its error as a ValueError, unless a signal handler raised during the read
// and left its own exception pending, which goes up instead.
void raise_load_failure(collect::ModelError error) {
  if (!PyErr_Occurred()) model_error_to_value_error(std::move(error));
}

// The file and text roads: one str argument, loaded by `load` into a new instance of `type`.
PyObject* load_one(PyTypeObject* type, const char* full, const char* name, PyObject* args,
                   PyObject* kwargs, collect::Result<FidlFile> (*load)(std::string)) {
  PyObject* arg = extract_argument(full, name, args, kwargs);
  std::string text;
  if (arg == nullptr || !text_argument(arg, name, text)) return nullptr;
  collect::Result<FidlFile> file = load(std::move(text));
  if (!file) {
    raise_load_failure(std::move(file).error());
    return nullptr;
  }
  return make_instance<FidlFile>(type, std::move(*file)).release();
}

PyObject* fidl_file_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] {
    return load_one(type, "FidlFile.__new__()", "file_path", args, kwargs, FidlFile::from_path);
  });
}

PyObject* new_from_string(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] {
    return load_one(type_object_or_fault<FidlFile>(), "FidlFile.new_from_string()", "file_string",
                    args, kwargs, FidlFile::from_source);
  });
}

PyObject* load_fidl_project(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    PyObject* arg = extract_argument("load_fidl_project()", "dir", args, kwargs);
    if (arg == nullptr) return nullptr;
    Ref fs_path = Ref::steal(unless_ended([&] { return PyOS_FSPath(arg); }));
    if (!fs_path) {
      prefix_pending_type_error("dir");
      return nullptr;
    }
    if (!PyUnicode_Check(fs_path.get())) {
      raise_conversion_error("argument 'dir': ", fs_path.get(), "str");
      return nullptr;
    }
    Ref encoded = Ref::steal(PyUnicode_EncodeFSDefault(fs_path.get()));
    if (!encoded) return nullptr;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return nullptr;

    collect::Expected<collect::FoundFiles, collect::IoError> found = [&] {
      SearchLetsGo let_go;
      return collect::find_fidl_files(std::string_view(data, static_cast<std::size_t>(size)),
                                      let_go.asking());
    }();
    if (!found) {
      // A search that a signal handler stopped raises the handler's exception instead.
      if (!PyErr_Occurred()) raise_with_message(PyExc_ValueError, found.error().display_text());
      return nullptr;
    }
    const std::vector<std::string>& paths = found->paths();
    std::vector<FidlFile> files;
    files.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // Opened by the bytes the search found, below the directory it listed, whatever another
      // thread makes the current directory while the lock is let go; only the path shown is made
      // text.
      collect::Result<FidlFile> file = FidlFile::from_path(found->root(), found->below(i),
                                                           collect::utf8::to_valid_lossy(paths[i]));
      if (!file) {
        raise_load_failure(std::move(file).error());
        return nullptr;
      }
      files.push_back(std::move(*file));
    }
    return list_into_py<FidlFile>(std::move(files)).release();
  });
}

PyObject* respond_42(PyObject*, PyObject*) noexcept {
  return guarded([] { return PyLong_FromLong(42); });
}

template <class F>
PyCFunction as_cfunction(F* function) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef respond_42_def = {"_respond_42", respond_42, METH_NOARGS, "_respond_42()\n--\n\n"};
PyMethodDef load_fidl_project_def = {"load_fidl_project", as_cfunction(&load_fidl_project),
                                     METH_VARARGS | METH_KEYWORDS,
                                     "load_fidl_project(dir)\n--\n\n"};

// ---------------------------------------------------------------------------------------------
// The classes: attributes made from each class value's fields(), and FidlFile's extras

// One read-only descriptor per field, in order, closed by the all-zero entry.
template <class T, std::size_t... I>
constexpr auto make_getset(std::index_sequence<I...>) {
  constexpr auto fields = T::fields();
  return std::array<PyGetSetDef, sizeof...(I) + 1>{
      attr<std::get<I>(fields).member>(std::get<I>(fields).name.data())..., PyGetSetDef{}};
}

template <class T>
inline auto getset_table =
    make_getset<T>(std::make_index_sequence<std::tuple_size_v<decltype(T::fields())>>{});

// What a class brings besides its attributes; only FidlFile has anything.
template <class T>
struct ClassDef {};

template <>
struct ClassDef<FidlFile> {
  static constexpr const char* doc = "FidlFile(file_path)\n--\n\n";
  static constexpr newfunc constructor = fidl_file_new;
  static inline PyMethodDef methods[] = {
      {"new_from_string", as_cfunction(&new_from_string),
       METH_VARARGS | METH_KEYWORDS | METH_STATIC, "new_from_string(file_string)\n--\n\n"},
      {nullptr, nullptr, 0, nullptr},
  };
};

// ---------------------------------------------------------------------------------------------
// Type objects

template <class T>
void* slot_fn(T* function) noexcept {
  return reinterpret_cast<void*>(function);
}

// Allocates nothing of its own: the slots live on the stack and the name is a static string,
// which interpreters before 3.11 keep using after the type is made.
template <class T>
Ref build_type_object() noexcept {
  using Def = ClassDef<T>;
  // At most seven slots (FidlFile's) and the closing entry.
  std::array<PyType_Slot, 8> slots{};
  std::size_t count = 0;
  auto add = [&](int slot, void* pfunc) noexcept { slots[count++] = {slot, pfunc}; };
  if constexpr (requires { Def::doc; }) add(Py_tp_doc, const_cast<char*>(Def::doc));
  if constexpr (requires { Def::constructor; }) add(Py_tp_new, slot_fn(Def::constructor));
  add(Py_tp_str, slot_fn(&str_slot<T>));
  if constexpr (requires { Def::methods; }) add(Py_tp_methods, Def::methods);
  add(Py_tp_getset, getset_table<T>.data());
  add(Py_tp_base, &PyBaseObject_Type);
  if constexpr (!requires { Def::constructor; }) add(Py_tp_new, slot_fn(&no_constructor<T>));
  add(Py_tp_dealloc, slot_fn(&dealloc_slot<T>));
  add(0, nullptr);

  PyType_Spec spec = {prefixed_name<T, module_prefix>.data(),
                      static_cast<int>(value_offset<T> + sizeof(T)), 0, Py_TPFLAGS_DEFAULT,
                      slots.data()};
  return Ref::steal(PyType_FromSpec(&spec));
}

template <class T>
inline PyObject* type_cell = nullptr;

// The class's type object, borrowed from its cell and made on first need; null with an error
// pending when it cannot be made (the cell then stays empty, so a later call retries): MemoryError
// as it is, any other error as the cause of a RuntimeError.
template <class T>
PyTypeObject* type_object() noexcept {
  if (type_cell<T> == nullptr) {
    Ref created = build_type_object<T>();
    if (!created) {
      if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
      }
      raise_with_pending_cause(PyExc_RuntimeError, prefixed_name<T, type_error_prefix>.data());
      return nullptr;
    }
    if (type_cell<T> == nullptr) type_cell<T> = created.release();
  }
  return reinterpret_cast<PyTypeObject*>(type_cell<T>);
}

// ---------------------------------------------------------------------------------------------
// The module

// The name enters __all__ before the attribute is set.
bool add_name(PyObject* module, PyObject* name, PyObject* value) {
  PyObject* all_name = dunder_all();
  if (all_name == nullptr) return false;
  Ref all = Ref::steal(PyObject_GetAttr(module, all_name));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttr(module, all_name, all.get()) < 0) return false;
  } else if (!PyList_Check(all.get())) {
    raise_type_error("the module's __all__ is not a list");
    return false;
  }
  return PyList_Append(all.get(), name) == 0 && PyObject_SetAttr(module, name, value) == 0;
}

bool add_function(PyObject* module, PyMethodDef* def) {
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  Ref function = Ref::steal(PyCFunction_NewEx(def, module, module_name.get()));
  if (!function) return false;
  PyObject* name_name = dunder_name();
  if (name_name == nullptr) return false;
  Ref name = Ref::steal(PyObject_GetAttr(function.get(), name_name));
  if (!name) return false;
  return add_name(module, name.get(), function.get());
}

template <class T>
bool add_to_module(PyObject* module) {
  PyTypeObject* type = type_object<T>();
  if (type == nullptr) return false;
  Ref name = Ref::steal(PyUnicode_FromString(T::class_name));
  if (!name) return false;
  return add_name(module, name.get(), reinterpret_cast<PyObject*>(type));
}

template <class... T>
bool add_classes(PyObject* module) {
  return (add_to_module<T>(module) && ...);
}

bool populate_module(PyObject* module) {
  return add_function(module, &respond_42_def) && add_function(module, &load_fidl_project_def) &&
         add_classes<FidlFile, FidlTypeCollection, FidlInterface, FidlVersion, FidlAnnotation,
                     FidlAttribute, FidlStructure, FidlVariableDeclaration, FidlTypeDef, FidlMethod,
                     FidlEnumeration, FidlEnumValue, FidlImportModel, FidlImportNamespace,
                     FidlPackage>(module);
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quellmoor",
    "Franca IDL files as read-only Python objects, implemented in C++.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Holds the module from the first successful initialisation on.
PyObject* module_cell = nullptr;

PyObject* init_module() noexcept {
  return guarded([]() -> PyObject* {
    if (module_cell != nullptr) {
      PyErr_SetString(PyExc_ImportError,
                      "quellmoor can be initialised only once per interpreter process");
      return nullptr;
    }
#ifndef QUELLMOOR_SANITIZE
    // Every value the module makes and frees outside a file's arena is made and freed with the
    // interpreter lock held, so the interpreter's small-block allocator can serve them. Under the
    // sanitizers the plain heap stays, so that they see each block.
    collect::install_heap_functions({&PyMem_Malloc, &PyMem_Free});
#endif
    // The thread that forks is the main thread of its child.
    if (pthread_atfork(nullptr, nullptr, [] { main_thread = MainThread::yes; }) != 0) {
      return PyErr_NoMemory();
    }
    // A read that waits on the main thread can then be ended by a signal, as the interpreter's own
    // reads can.
    install_signal_check(no_handler_raised);
    // While a FIFO waits for its writer or its bytes, the other threads go on running.
    install_wait_hooks({[]() noexcept -> void* { return PyEval_SaveThread(); }, take_back});
    Ref module = Ref::steal(PyModule_Create2(&module_def, PYTHON_ABI_VERSION));
    if (!module) return nullptr;
    if (!populate_module(module.get())) return nullptr;
    module_cell = module.get();
    Py_IncRef(module_cell);
    return module.release();
  });
}

}  // namespace

}  // namespace quellmoor::python

// The one symbol the interpreter looks for. Everything here is built hidden, and PyMODINIT_FUNC
// marks it visible only from 3.9's headers on, so it is marked here for every interpreter's.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_quellmoor(void);

PyMODINIT_FUNC PyInit_quellmoor(void) {
  return quellmoor::python::init_module();
}
