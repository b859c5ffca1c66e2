cmake_minimum_required(VERSION 3.25)
# The layer test: every file of pro/, facade/ and src/ is in exactly one
# layer, and its includes reach only the layers it may use; nothing below
# the window includes the toolkit. Run: cmake -DKIV_SOURCE_ROOT=<repo> -P CheckLayers.cmake
if(NOT KIV_SOURCE_ROOT)
  message(FATAL_ERROR "KIV_SOURCE_ROOT is not set")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

set(problems)
foreach(layer ${KIV_LAYERS})
  kiv_layer_files(${layer} files h cpp)
  foreach(f ${files})
    if(DEFINED layer_of_${f})
      list(APPEND problems "${f}: in two layers (${layer_of_${f}}, ${layer})")
    endif()
    set(layer_of_${f} ${layer})
  endforeach()
  set(files_of_${layer} ${files})
endforeach()

file(GLOB_RECURSE all RELATIVE ${KIV_SOURCE_ROOT}
  ${KIV_SOURCE_ROOT}/pro/*.h ${KIV_SOURCE_ROOT}/pro/*.cpp
  ${KIV_SOURCE_ROOT}/facade/*.h ${KIV_SOURCE_ROOT}/facade/*.cpp
  ${KIV_SOURCE_ROOT}/src/*.h ${KIV_SOURCE_ROOT}/src/*.cpp)
foreach(f ${all})
  if(NOT DEFINED layer_of_${f})
    list(APPEND problems "${f}: in no layer (name it in cmake/Layers.cmake)")
  endif()
endforeach()

set(upward 0)
foreach(layer ${KIV_LAYERS})
  foreach(f ${files_of_${layer}})
    get_filename_component(dir ${f} DIRECTORY)
    file(STRINGS ${KIV_SOURCE_ROOT}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${lines})
      if(line MATCHES "#[ \t]*include[ \t]*<wx/")
        if(NOT layer STREQUAL "window")
          list(APPEND problems "${f} (${layer}) includes the toolkit")
        endif()
      # Both forms: the source root is a public include folder, so an
      # angle include of a file of the tree finds it as a quoted one does.
      elseif(line MATCHES "#[ \t]*include[ \t]*(\"([^\"]+)\"|<([^>]+)>)")
        set(inc ${CMAKE_MATCH_2}${CMAKE_MATCH_3})
        set(target)
        if(CMAKE_MATCH_2 AND EXISTS ${KIV_SOURCE_ROOT}/${dir}/${inc})
          file(RELATIVE_PATH target ${KIV_SOURCE_ROOT} ${KIV_SOURCE_ROOT}/${dir}/${inc})
        elseif(EXISTS ${KIV_SOURCE_ROOT}/${inc} AND NOT IS_DIRECTORY ${KIV_SOURCE_ROOT}/${inc})
          file(RELATIVE_PATH target ${KIV_SOURCE_ROOT} ${KIV_SOURCE_ROOT}/${inc})
        endif()
        # Generated headers (settings defaults, pictures) are not in the tree.
        if(target AND DEFINED layer_of_${target})
          set(to ${layer_of_${target}})
          if(NOT to IN_LIST KIV_LAYER_${layer}_USES)
            list(APPEND problems "${f} (${layer}) includes ${target} (${to})")
            math(EXPR upward "${upward} + 1")
          endif()
        elseif(target AND NOT target MATCHES "^(tests|bench|tools)/")
          # Outside pro/, facade/ and src/: fine only for generated files.
        elseif(target)
          list(APPEND problems "${f} (${layer}) includes ${target} (tests, benchmarks or tools)")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Layer map broken (${upward} includes across layers):\n  ${text}")
endif()
message(STATUS "Every include stays within its layer or goes down")
