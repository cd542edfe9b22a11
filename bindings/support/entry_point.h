// The preamble every entry point of the modules shares, written once: match
// the call's arguments to the declared parameters, take the borrow of the
// instance, convert each argument to its native type, then run the body.
//
// An entry point declares its parameters and their native types and hands
// the rest to one call:
//
//   PyObject* clean(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
//     static constexpr Parameters<String> parameters{"NativeTextCleaner.clean", {"text"}};
//     return parameters.call_shared<TextCleaner>(self, {args, nargs, kwnames},
//                                                [](const TextCleaner& cleaner, String& text) { ... });
//   }
//
// The order of the checks is part of the module's behaviour, since it decides
// which of several faults a call reports: argument matching first (the
// messages of arguments.h), then the borrow ("Already borrowed" / "Already
// mutably borrowed"), then the conversions in parameter order, each refusal
// prefixed with its parameter's name (conversions.h), then the body. Every
// step after matching runs inside guarded(), so no C++ exception escapes.
//
// Nothing here allocates: the matched arguments and the converted values live
// on the stack of the call.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bindings/support/arguments.h"
#include "bindings/support/conversions.h"
#include "bindings/support/errors.h"
#include "bindings/support/instance.h"

namespace bindings {

// How a matched argument becomes the native value of type T: by default
// extract_argument() of conversions.h. Specialise it (before the first entry
// point that uses T) for an argument whose conversion is its own.
template <class T>
struct ArgumentConversion {
  static bool convert(const char* name, PyObject* object, T& out) { return extract_argument(name, object, out); }
};

// An optional parameter: left empty when the call omits it.
template <class T>
struct ArgumentConversion<std::optional<T>> {
  static bool convert(const char* name, PyObject* object, std::optional<T>& out) {
    if (object == nullptr) return true;
    return ArgumentConversion<T>::convert(name, object, out.emplace());
  }
};

// The argument object itself, borrowed for the call, for an entry point that
// checks or converts it at a point of its own.
template <>
struct ArgumentConversion<PyObject*> {
  static bool convert(const char*, PyObject* object, PyObject*& out) {
    out = object;
    return true;
  }
};

// The arguments of a METH_FASTCALL | METH_KEYWORDS call, as the interpreter
// passes them.
struct FastcallArguments {
  PyObject* const* args;
  Py_ssize_t nargs;
  PyObject* kwnames;
};

// The arguments of a constructor (tp_new): a tuple and a dict or null.
struct ConstructorArguments {
  PyObject* args;
  PyObject* kwargs;
};

namespace entry_point_detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

// The number of leading parameters without a default; the optional ones
// (std::optional) all come after them.
template <class... Arguments>
constexpr std::size_t required_count() {
  constexpr std::array<bool, sizeof...(Arguments) + 1> optional{is_optional<Arguments>..., true};
  std::size_t required = 0;
  while (!optional[required]) ++required;
  for (std::size_t i = required; i < sizeof...(Arguments); ++i) {
    if (!optional[i]) throw "a required parameter follows an optional one";
  }
  return required;
}

}  // namespace entry_point_detail

// The parameters of one callable: its name as messages show it, the name of
// each parameter, and (as the template arguments) the native type each
// argument converts to, std::optional<T> for a parameter with a default.
// Declared as a static constexpr local of its entry point, so that its
// signature is built once, at compile time.
template <class... Arguments>
class Parameters {
 public:
  static constexpr std::size_t kCount = sizeof...(Arguments);
  static constexpr std::size_t kRequired = entry_point_detail::required_count<Arguments...>();

  constexpr Parameters(const char* callable, std::array<const char*, kCount> names)
      : names_(names), signature_{callable, names_, kRequired} {}
  // The signature points into the object itself.
  Parameters(const Parameters&) = delete;
  Parameters& operator=(const Parameters&) = delete;

  // Matches, converts and runs `body(Arguments&...)`, for a function or a
  // static method.
  template <class Body>
  PyObject* call(const FastcallArguments& arguments, Body&& body) const {
    return call_unbound(arguments, body);
  }

  // The same for a constructor (tp_new), whose body captures its type.
  template <class Body>
  PyObject* construct(const ConstructorArguments& arguments, Body&& body) const {
    return call_unbound(arguments, body);
  }

  // The same for a method that reads the instance's core value:
  // `body(const Core&, Arguments&...)` under a shared borrow.
  template <class Core, class Body>
  PyObject* call_shared(PyObject* self, const FastcallArguments& arguments, Body&& body) const {
    return call_borrowed<Core>(self, Borrow::Kind::Shared, arguments, body);
  }

  // The same for a method that changes it: `body(Core&, Arguments&...)` under
  // an exclusive borrow.
  template <class Core, class Body>
  PyObject* call_exclusive(PyObject* self, const FastcallArguments& arguments, Body&& body) const {
    return call_borrowed<Core>(self, Borrow::Kind::Exclusive, arguments, body);
  }

 private:
  bool match(const FastcallArguments& arguments, std::array<PyObject*, kCount>& matched) const {
    return match_arguments(signature_, arguments.args, arguments.nargs, arguments.kwnames, matched);
  }
  bool match(const ConstructorArguments& arguments, std::array<PyObject*, kCount>& matched) const {
    return match_arguments(signature_, arguments.args, arguments.kwargs, matched);
  }

  template <class CallArguments, class Body>
  PyObject* call_unbound(const CallArguments& arguments, Body& body) const {
    std::array<PyObject*, kCount> matched;
    if (!match(arguments, matched)) return nullptr;
    return guarded([&]() -> PyObject* { return convert_and_run(matched, body); });
  }

  template <class Core, class Body>
  PyObject* call_borrowed(PyObject* self, Borrow::Kind kind, const FastcallArguments& arguments, Body& body) const {
    std::array<PyObject*, kCount> matched;
    if (!match(arguments, matched)) return nullptr;
    return with_borrow<Core>(self, kind, [&](Core& core) -> PyObject* {
      return convert_and_run(matched, [&](Arguments&... values) { return body(core, values...); });
    });
  }

  template <class Body>
  PyObject* convert_and_run(const std::array<PyObject*, kCount>& matched, Body&& body) const {
    return convert_and_run(matched, body, std::index_sequence_for<Arguments...>());
  }

  template <class Body, std::size_t... Index>
  PyObject* convert_and_run(const std::array<PyObject*, kCount>& matched, Body& body,
                            std::index_sequence<Index...>) const {
    std::tuple<Arguments...> values;
    // The fold stops at the first refusal, so conversions run in parameter order.
    if (!(ArgumentConversion<Arguments>::convert(names_[Index], matched[Index], std::get<Index>(values)) && ...)) {
      return nullptr;
    }
    return body(std::get<Index>(values)...);
  }

  std::array<const char*, kCount> names_;
  CallableSignature signature_;
};

}  // namespace bindings
