cmake_minimum_required(VERSION 3.25)
# The layer test: every file of pro/, facade/ and src/ is in exactly one
# layer, and its includes and the types it names reach only the layers it
# may use; nothing below the window includes the toolkit.
# Run: cmake -DKIV_SOURCE_ROOT=<repo> -P CheckLayers.cmake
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

# Names across layers: a file names no type that only layers it may not
# use declare, even without including them (a forward declaration ties it
# to that layer all the same). A layer's types are the classes, structs,
# unions and enums its headers define at namespace scope (at the start of a
# line) and the aliases declared there; nested types stay out, their short
# names are too common to tell apart. Comments and string literals are not
# code and are read without.
macro(kiv_code_of path out)
  file(READ ${KIV_SOURCE_ROOT}/${path} ${out})
  # Semicolons and brackets would split or group the text as a list.
  string(REPLACE ";" "," ${out} "${${out}}")
  string(REPLACE "[" " " ${out} "${${out}}")
  string(REPLACE "]" " " ${out} "${${out}}")
  string(REGEX REPLACE "\"([^\"\\\n]|\\\\.)*\"" "\"\"" ${out} "${${out}}")
  string(REGEX REPLACE "//[^\n]*" "" ${out} "${${out}}")
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " ${out} "${${out}}")
endmacro()

foreach(layer ${KIV_LAYERS})
  set(types_of_${layer})
  foreach(f ${files_of_${layer}})
    kiv_code_of(${f} code)
    set(code_of_${f} "${code}")
    if(NOT f MATCHES "\\.h$")
      continue()
    endif()
    # A definition, not a declaration: a base list, a body or the line's
    # end follows the name.
    string(REGEX MATCHALL
      "(^|\n)(template[ \t]*<[^>\n]*>[ \t\n]*)?(class|struct|union|enum)([ \t]+(class|struct))?[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*(final[ \t]*)?[:{\n]"
      found "${code}")
    string(REGEX MATCHALL "(^|\n)using[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*=" aliases "${code}")
    foreach(decl ${found} ${aliases})
      string(REGEX REPLACE "(final)?[ \t]*[:{=\n]$" "" decl "${decl}")
      string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*$" name "${decl}")
      list(APPEND types_of_${layer} ${name})
      list(APPEND layers_of_type_${name} ${layer})
      set(where_of_type_${name}_${layer} ${f})
    endforeach()
  endforeach()
endforeach()

# Names still pending (KIV_LAYER_NAMES_PENDING) are let through, and one
# that no longer holds is a problem of its own.
set(pending_left ${KIV_LAYER_NAMES_PENDING})
set(across 0)
foreach(layer ${KIV_LAYERS})
  # The names only layers it may not use declare; a name that a layer it
  # may use declares too may be that one.
  set(own)
  set(foreign)
  foreach(to ${KIV_LAYERS})
    if(to IN_LIST KIV_LAYER_${layer}_USES)
      list(APPEND own ${types_of_${to}})
    else()
      list(APPEND foreign ${types_of_${to}})
    endif()
  endforeach()
  if(own AND foreign)
    list(REMOVE_ITEM foreign ${own})
  endif()
  if(NOT foreign)
    continue()
  endif()
  list(REMOVE_DUPLICATES foreign)
  list(JOIN foreign "|" alternatives)
  foreach(f ${files_of_${layer}})
    # Each file's distinct identifiers, filtered in one step.
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${code_of_${f}}")
    list(REMOVE_DUPLICATES names)
    list(FILTER names INCLUDE REGEX "^(${alternatives})$")
    foreach(name ${names})
      if("${f}:${name}" IN_LIST KIV_LAYER_NAMES_PENDING)
        list(REMOVE_ITEM pending_left "${f}:${name}")
        continue()
      endif()
      foreach(to ${layers_of_type_${name}})
        if(NOT to IN_LIST KIV_LAYER_${layer}_USES)
          list(APPEND problems "${f} (${layer}) names ${name} of ${where_of_type_${name}_${to}} (${to})")
        endif()
      endforeach()
      math(EXPR across "${across} + 1")
    endforeach()
  endforeach()
endforeach()
foreach(entry ${pending_left})
  list(APPEND problems "${entry}: pending in cmake/Layers.cmake, but named no more (take it out)")
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR
    "Layer map broken (${upward} includes and ${across} names across layers):\n  ${text}")
endif()
message(STATUS "Every include and every type named stays within its layer or goes down")
