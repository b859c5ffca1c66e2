cmake_minimum_required(VERSION 3.25)
# The layer test itself, on small trees: each case is one foundation file
# with one include, beside an engine header and a foundation header; the
# check must fail exactly on the includes that run up a layer, in either
# form. Run: cmake -DKIV_CHECK_LAYERS=<CheckLayers.cmake> -DKIV_WORK=<dir> -P this
if(NOT KIV_CHECK_LAYERS OR NOT KIV_WORK)
  message(FATAL_ERROR "KIV_CHECK_LAYERS and KIV_WORK must be set")
endif()

# name | the include line | whether the check passes
set(cases
  "quoted-up|#include \"pro/transfer/Engine.h\"|fail"
  "angle-up|#include <pro/transfer/Engine.h>|fail"
  "angle-up-spaced|#  include  <pro/transfer/Engine.h>|fail"
  "angle-up-dotted|#include <pro/common/../transfer/Engine.h>|fail"
  "quoted-same|#include \"Base.h\"|pass"
  "angle-same|#include <pro/common/Base.h>|pass"
  "angle-system|#include <string>|pass"
  "angle-folder|#include <pro/transfer>|pass"
  "angle-toolkit|#include <wx/string.h>|fail")

set(failures)
foreach(entry ${cases})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 include)
  list(GET fields 2 expected)
  set(root ${KIV_WORK}/${name})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/pro/transfer/Engine.h "#pragma once\n")
  file(WRITE ${root}/pro/common/Base.h "#pragma once\n")
  file(WRITE ${root}/pro/common/Uses.cpp "${include}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DKIV_SOURCE_ROOT=${root} -P ${KIV_CHECK_LAYERS}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(got pass)
  else()
    set(got fail)
  endif()
  if(NOT got STREQUAL expected)
    list(APPEND failures "${name}: ${include}: expected ${expected}, got ${got}\n${out}${err}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "The layer check reads both include forms")
