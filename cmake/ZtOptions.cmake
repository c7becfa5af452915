# Compiler settings shared by every target.
option(ZT_BUILD_TESTS "Build the test programs" ON)
option(ZT_BUILD_BENCH "Build the benchmarks" ON)
option(ZT_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(ZT_BUILD_GAMEDATA "Build the game data generator and make the game data" ON)
# CI turns warnings into errors so that the tree stays free of them; off by
# default, because another compiler's version may warn where this one does not.
option(ZT_WERROR "Treat compiler warnings as errors" OFF)
set(ZT_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address;undefined' or 'thread'")

# Line tables are enough for backtraces and sanitizer reports, and cost far
# less to compile than full debug information.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "" FORCE)

# Each test program compiles as one translation unit (a unity build): the
# test framework's headers are read and their templates made once per program
# instead of once per file, which takes a half to a quarter of the compile
# time. A test file whose file-local names clash with another file of its
# program compiles on its own (SKIP_UNITY_BUILD_INCLUSION beside the program).
# -DZT_UNITY_TESTS=OFF compiles tests file by file.
option(ZT_UNITY_TESTS "Compile each test program as one translation unit" ON)
# The libraries (platform, engine, game, tools) compile file by file, so that
# a change to one file recompiles that file alone. CI builds every tree once
# from scratch and turns ZT_UNITY_LIBS on: each library then compiles as one
# translation unit, its headers parsed once instead of once per file. The sources in ZT_UNITY_SKIP below
# compile on their own.
option(ZT_UNITY_LIBS "Compile each library as one translation unit" OFF)

# A test program's own code is mostly calls into the engine and the test
# framework's assertion templates, which the optimiser spent a third of the
# plain tree's test compile time on for nothing: in a tree without sanitizers
# test programs compile at -O0 (after the build type's level, so it wins),
# keeping its -g level. The engine libraries, the benchmarks and the fuzz
# targets keep the build type's level. The sanitized trees keep -O1 for their
# test programs: there -O0 saved 5% of their compile time, and instrumented
# unoptimised code runs slower. A program whose own code does heavy reference
# work (an oracle, a decoder of its own) ran clearly slower at -O0 and is named
# in ZT_OPTIMISED_TESTS: it keeps the build type's level.
# Under g++'s AddressSanitizer a test program's memory checks are calls into
# the sanitizer's runtime instead of inline code (g++ makes them calls by
# itself only in functions of more than 7,000 accesses): the same checks, far
# less code to optimise, which took 15% off the sanitized tree's test units'
# compile time; a test's own code is seldom hot, and the programs in
# ZT_OPTIMISED_TESTS keep the checks inline.
set(ZT_TEST_OPTIMISATION "")
if(NOT ZT_SANITIZE)
  set(ZT_TEST_OPTIMISATION "-O0")
elseif("address" IN_LIST ZT_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZT_TEST_OPTIMISATION "--param=asan-instrumentation-with-call-threshold=0")
endif()
set(ZT_OPTIMISED_TESTS gamedata_course_test gamedata_files_test model_collision_test raster_test)
function(zt_test_optimisation target)
  if(ZT_TEST_OPTIMISATION AND NOT target IN_LIST ZT_OPTIMISED_TESTS)
    target_compile_options(${target} PRIVATE ${ZT_TEST_OPTIMISATION})
  endif()
endfunction()

# zt_unity(target): compiles the target's C++ sources as one translation unit,
# once the calling folder is read (after any SKIP_UNITY_BUILD_INCLUSION set
# beside the target). CMake's own unity files include each source by its
# absolute path, so a fresh clone elsewhere missed ccache on every one of them;
# this one includes them by their path under the source tree (on the include
# path of every target here), and a second clone hits the cache.
function(zt_unity target)
  # A deferred call reads its arguments when it runs: the name goes in as text.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _zt_write_unity [[${target}]])")
endfunction()

function(_zt_write_unity target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(content "// Made by CMake (zt_unity): the sources of ${target} as one translation unit.\n")
  set(included "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc)$" OR source MATCHES "\\$<")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
    get_source_file_property(skip "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(generated "${path}" TARGET_DIRECTORY ${target} GENERATED)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
    foreach(pattern IN LISTS ZT_UNITY_SKIP)
      # A '*' in an entry stands for any part of one file name.
      string(REPLACE "." "\\." pattern "${pattern}")
      string(REPLACE "*" "[^/]*" pattern "${pattern}")
      if(relative MATCHES "^${pattern}$")
        set(skip ON)
      endif()
    endforeach()
    if(skip OR generated OR relative MATCHES "^\\.\\.")
      continue()
    endif()
    string(APPEND content "#include \"${relative}\"\n")
    list(APPEND included "${path}")
  endforeach()
  list(LENGTH included count)
  if(count LESS 2)
    return()
  endif()
  set_source_files_properties(${included} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  set(unity "${binary_dir}/${target}_unity.cpp")
  # Written only when it changes, so that configuring again rebuilds nothing.
  file(WRITE "${unity}.new" "${content}")
  configure_file("${unity}.new" "${unity}" COPYONLY)
  target_sources(${target} PRIVATE "${unity}")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# With ZT_UNITY_LIBS, every static library made in the given folders (and
# below) compiles as one translation unit, but for the sources listed in
# ZT_UNITY_SKIP (paths under the source tree, a * for any part of a file
# name), which compile on their own.
# Two sources of one library must not define the same file-local name: the
# compiler reports most clashes as redefinitions, but an overload of another
# source's helper can be chosen silently, so a new helper takes a name of its
# own.
set(ZT_UNITY_SKIP
  # X11's and libjpeg's headers define macros (None, Status, TRUE, FALSE...)
  # that the other sources of the library use as names.
  platform/window/window_manager.cpp
  tools/gamedata/canvas.cpp
  # File-local names shared with another source of the library.
  engine/graphics/graph_filter_ops.cpp
  engine/model_import/pmd_reader.cpp
  game/menus/car_select.cpp
  game/menus/course_select.cpp
  game/menus/menu_frame.cpp
  game/menus/mode_select.cpp
  game/presentation/hud.cpp
  game/presentation/race_drawing.cpp
  game/presentation/race_sounds.cpp
  game/race/autopilot.cpp
  game/race/car_catalogue.cpp
  game/race/car_physics.cpp
  game/race/car_placement.cpp
  game/race/rival_cars.cpp
  game/race_loop/race_loop.cpp
  tools/gamedata/course_scenery.cpp
)
# The rasteriser's loop instantiations (each holds every loop of one colour
# type and path) are, as one unit with the rest of their library, the longest
# compile of every tree: 512 s under the fuzz tree's clang, 139 s under TSan.
# The fuzz and TSan trees build little beside the libraries, so at -j2 that
# unit ran alone for 415 s and 72 s; there they compile on their own, two or
# three at a time. The plain and sanitized trees have test programs to
# compile beside it, and file by file costs them more compile time than it
# saves.
if(ZT_FUZZ OR ZT_SANITIZE STREQUAL "thread")
  list(APPEND ZT_UNITY_SKIP engine/raster/loops_*.cpp engine/raster/shape_loops_*.cpp)
endif()
# _zt_targets_below(out dirs...): the targets made in the given folders and
# every folder below them.
function(_zt_targets_below out)
  set(found)
  foreach(dir IN LISTS ARGN)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    if(subdirs)
      _zt_targets_below(below ${subdirs})
      list(APPEND found ${below})
    endif()
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND found ${targets})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(zt_unity_libraries)
  _zt_targets_below(targets ${ARGN})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      _zt_write_unity(${target})
    endif()
  endforeach()
endfunction()

# mold links a test program (each holds most of the engine) in about a
# quarter of the default linker's time; without mold the default linker links.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=mold" ZT_HAVE_MOLD)
if(ZT_HAVE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Float results must be the same on every build: no contraction into FMA,
# no fast-math, no host-specific instruction sets.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-strict-aliasing)
if(ZT_WERROR)
  add_compile_options(-Werror)
endif()

# The running system speaks cp932: narrow literals of the engine, the game and
# their tests are stored as cp932 bytes. libstdc++'s <chrono> and <format> hold
# a literal cp932 cannot encode, so such code does not include them; the
# platform stand-in has no texts of its own and keeps UTF-8. clang only knows
# UTF-8 here, so clang builds (the fuzzers) keep UTF-8 literals.
function(zt_use_cp932 target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fexec-charset=CP932>)
  endif()
endfunction()

# A function defined outside an anonymous namespace must have been declared
# first (by the file's own header): a definition whose signature drifted from
# its declaration then fails to compile instead of becoming a silent overload
# that fails only at link time.
function(zt_require_declarations target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror=missing-declarations>)
endfunction()

# zt_check_declarations(dirs...): every target compiled in the given folders
# (and below) must have called zt_require_declarations; configuring fails on
# one that has not, so a new library or program cannot leave the rule out.
function(zt_check_declarations)
  _zt_targets_below(targets ${ARGN})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT "${options}" MATCHES "-Werror=missing-declarations")
      message(FATAL_ERROR "${target} compiles without -Werror=missing-declarations: "
                          "call zt_require_declarations(${target}) beside it")
    endif()
  endforeach()
endfunction()

if(ZT_SANITIZE)
  # Sanitized builds run tests, not benchmarks: -O1 compiles faster and keeps
  # reports readable (no build here uses options that change float results).
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG" CACHE STRING "" FORCE)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG" CACHE STRING "" FORCE)
  string(REPLACE ";" "," _zt_san "${ZT_SANITIZE}")
  add_compile_options(-fsanitize=${_zt_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_zt_san})
endif()

# The fuzz build instruments every library for coverage, not only the targets.
if(ZT_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
