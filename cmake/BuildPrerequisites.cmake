# Finds the system libraries the core links against. When some are missing, the
# configuration stops with one message that names every missing library and the
# Debian package that provides it, instead of the first find module's own error.
set(pp_missing_prerequisites "")

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  list(APPEND pp_missing_prerequisites "pkg-config (pkg-config)")
endif()
find_package(TBB QUIET)
if(NOT TBB_FOUND)
  list(APPEND pp_missing_prerequisites "oneTBB (libtbb-dev)")
endif()
find_package(absl QUIET)
if(NOT absl_FOUND)
  list(APPEND pp_missing_prerequisites "Abseil (libabsl-dev)")
endif()
if(PKG_CONFIG_FOUND)
  pkg_check_modules(RE2 QUIET IMPORTED_TARGET re2)
  if(NOT RE2_FOUND)
    list(APPEND pp_missing_prerequisites "RE2 (libre2-dev)")
  endif()
  pkg_check_modules(XXHASH QUIET IMPORTED_TARGET libxxhash)
  if(NOT XXHASH_FOUND)
    list(APPEND pp_missing_prerequisites "xxHash (libxxhash-dev)")
  endif()
endif()

if(pp_missing_prerequisites)
  set(pp_debian_packages "")
  foreach(entry IN LISTS pp_missing_prerequisites)
    string(REGEX REPLACE ".*\\((.*)\\)" "\\1" package "${entry}")
    list(APPEND pp_debian_packages ${package})
  endforeach()
  list(JOIN pp_missing_prerequisites ", " pp_missing_text)
  list(JOIN pp_debian_packages " " pp_packages_text)
  message(FATAL_ERROR
    "Missing build prerequisites: ${pp_missing_text}.\n"
    "On Debian or Ubuntu install them with:\n"
    "    sudo apt-get install ${pp_packages_text}\n"
    "or run scripts/setup.sh, which also installs the compilers and CMake. "
    "Prebuilt wheels need none of these.")
endif()
