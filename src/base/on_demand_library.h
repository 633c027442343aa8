#pragma once

// A shared library that the program opens when it is first called, not at
// start: the loader then maps it, its dependencies and their symbols on the
// thread that first needs it, not on the way to the first window. Each such
// library has a file of stand-ins with its functions' own names and
// prototypes (from the library's header, so a mismatch does not compile); the
// code that calls it is unchanged.
//
// A stand-in whose library or symbol is missing answers as the library does
// when it fails (a null handle, an error code), so a broken installation
// gives the caller's own error instead of a program that does not start.

#include <atomic>

namespace orvane {

class OnDemandLibrary {
 public:
  // soname: the name the package installs, e.g. "libcurl.so.4". Objects of
  // this class live at namespace scope, built before main, each declared with
  // ORVANE_ON_DEMAND_LIBRARY so that the licence list finds its name in the
  // program.
  explicit OnDemandLibrary(const char* soname) noexcept;
  OnDemandLibrary(const OnDemandLibrary&) = delete;
  OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

  // The library's symbol, or nullptr when the library or the symbol is
  // missing (said on standard error). Opens the library on first call.
  void* symbol(const char* name);

  // The symbol of the library or of a library it brought, or nullptr,
  // unsaid: for what only some builds of it have.
  void* optional_symbol(const char* name);

  // The function F of the library as its own type, or nullptr.
  template <typename F>
  F* function(const char* name) {
    return reinterpret_cast<F*>(symbol(name));
  }

  // Opens the library now, so that its first call pays nothing.
  void open();

  const char* soname() const { return soname_; }
  bool opened() const;

 private:
  friend void open_on_demand_libraries();
  const char* soname_;
  OnDemandLibrary* next_;  // the list of every such library
  void* handle_ = nullptr;
  bool tried_ = false;  // under the class's mutex
};

// One function of such a library, F its type (decltype of the header's
// declaration), resolved on its first call and kept.
template <typename F>
class OnDemandFunction {
 public:
  constexpr OnDemandFunction(OnDemandLibrary& library, const char* name) noexcept : library_(library), name_(name) {}
  F* operator()() {
    if (!resolved_.load(std::memory_order_acquire)) {
      // Two first calls at once resolve it twice, to the same address.
      function_.store(library_.function<F>(name_), std::memory_order_relaxed);
      resolved_.store(true, std::memory_order_release);
    }
    return function_.load(std::memory_order_relaxed);
  }

  // The function's answer, or `failed` (what the library answers when it
  // fails) when the library or the function is missing.
  template <typename Failed, typename... Args>
  auto call_or(Failed failed, Args... args) {
    using Answer = decltype((*this)()(args...));
    F* f = (*this)();
    return f ? f(args...) : static_cast<Answer>(failed);
  }

  // For a function that answers nothing.
  template <typename... Args>
  void call(Args... args) {
    if (F* f = (*this)()) f(args...);
  }

 private:
  OnDemandLibrary& library_;
  const char* name_;
  std::atomic<F*> function_{nullptr};
  std::atomic<bool> resolved_{false};
};

// Opens every on-demand library the program holds (for a thread with time to
// spare, once start-up has shown its window).
void open_on_demand_libraries();

}  // namespace orvane

// Declares the OnDemandLibrary VARIABLE for SONAME (a string literal), and
// keeps SONAME in the program's ".orvane.on_demand" section, where the
// licence list reads which libraries the program opens beside those it links.
#define ORVANE_ON_DEMAND_LIBRARY(variable, soname) \
  [[gnu::used, gnu::section(".orvane.on_demand")]] const char variable##_soname[] = soname; \
  ::orvane::OnDemandLibrary variable { variable##_soname }

// Declares the stand-in's resolver NAME_from_library for the library's
// function NAME.
#define ORVANE_ON_DEMAND_FUNCTION(library, name) \
  ::orvane::OnDemandFunction<decltype(name)> name##_from_library { library, #name }
