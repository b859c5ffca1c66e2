cmake_minimum_required(VERSION 3.25)
# The layer test itself, on small trees: each case is one foundation file
# with one line, beside an engine header and a foundation header; the check
# must fail exactly on the includes that run up a layer, in either form,
# and on the engine types named in code, included or not.
# Run: cmake -DKIV_CHECK_LAYERS=<CheckLayers.cmake> -DKIV_WORK=<dir> -P this
if(NOT KIV_CHECK_LAYERS OR NOT KIV_WORK)
  message(FATAL_ERROR "KIV_CHECK_LAYERS and KIV_WORK must be set")
endif()

# name | the line (@ for a semicolon) | whether the check passes | the
# names pending, if any
set(cases
  "quoted-up|#include \"pro/transfer/Engine.h\"|fail"
  "angle-up|#include <pro/transfer/Engine.h>|fail"
  "angle-up-spaced|#  include  <pro/transfer/Engine.h>|fail"
  "angle-up-dotted|#include <pro/common/../transfer/Engine.h>|fail"
  "quoted-same|#include \"Base.h\"|pass"
  "angle-same|#include <pro/common/Base.h>|pass"
  "angle-system|#include <string>|pass"
  "angle-folder|#include <pro/transfer>|pass"
  "angle-toolkit|#include <wx/string.h>|fail"
  "names-forward|namespace transfer { class Engine@ }|fail"
  "names-pointer|void Use(transfer::Engine* engine)@|fail"
  "names-template|template <typename T> class Engine@|fail"
  "names-alias|transfer::EngineCount count = 0@|fail"
  "names-in-code-after-comment|/* a note */ transfer::Engine* engine = nullptr@|fail"
  "names-comment|// an Engine is not named here|pass"
  "names-block-comment|/* the Engine\n   and its State */ int x = 0@|pass"
  "names-string|const char* text = \"Engine\"@|pass"
  "names-nested|struct State {}@|pass"
  "names-longer|int EngineCount2 = 0@|pass"
  "names-declared-below-too|transfer::Shared* shared = nullptr@|pass"
  "names-pending|transfer::Engine* engine = nullptr@|pass|pro/common/Uses.cpp:Engine"
  "names-pending-stale|int x = 0@|fail|pro/common/Uses.cpp:Engine")

set(failures)
foreach(entry ${cases})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 include)
  list(GET fields 2 expected)
  set(pending)
  list(LENGTH fields count)
  if(count GREATER 3)
    list(GET fields 3 pending)
  endif()
  set(shown "${include}")
  string(REPLACE "@" ";" include "${include}")
  set(root ${KIV_WORK}/${name})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/pro/transfer/Engine.h
    "#pragma once\nnamespace transfer {\n\nclass Engine {\npublic:\n    struct State {};\n};\n"
    "using EngineCount = int;\nclass Shared {};\n\n}  // namespace transfer\n")
  file(WRITE ${root}/pro/common/Base.h "#pragma once\nnamespace transfer {\nstruct Shared {\n};\n}\n")
  file(WRITE ${root}/pro/common/Uses.cpp "${include}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DKIV_SOURCE_ROOT=${root} -DKIV_LAYER_NAMES_PENDING=${pending}
    -P ${KIV_CHECK_LAYERS}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(got pass)
  else()
    set(got fail)
  endif()
  if(NOT got STREQUAL expected)
    list(APPEND failures "${name}: ${shown}: expected ${expected}, got ${got}\n${out}${err}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "The layer check reads both include forms and the types named")
