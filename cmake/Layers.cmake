# The layers of the client and the files of each, in one place.
#
# | layer      | library      | what it is                                         | may include     |
# |------------|--------------|----------------------------------------------------|-----------------|
# | foundation | kiv_common   | text, paths, INI and record stores, digests,       | -               |
# |            |              | ciphers, zip packer, error texts, settings         |                 |
# | service    | kiv_service  | sockets, HTTP/1.1, the client that moves file      | foundation      |
# |            |              | bytes, request framework, session, sign-in         |                 |
# | engine     | kiv_transfer | transfer engine: tasks, uploads, downloads, the    | service and     |
# |            |              | transfer requests, the byte client's task adapters | below           |
# | webapi     | kiv_webapi   | every other request, response and model            | service and     |
# |            |              |                                                    | below           |
# | facade     | kiv_facade   | the engine's face to the window (no toolkit)       | engine and      |
# |            |              |                                                    | below           |
# | window     | kiv_gui      | the desktop window (the only layer on wxWidgets)   | facade and      |
# |            |              |                                                    | below           |
#
# A folder that belongs to one layer is named whole; files of the mixed
# folders (pro/, pro/http/, pro/model/) are named one by one, headers with
# their sources. The layer test (cmake/CheckLayers.cmake, run as
# LayerMap.IncludesOnlyGoDown) reads this file too and fails on an include
# that runs up a layer or sideways between engine and webapi, and on a
# file that names a type only such a layer declares, included or not.
# Build tools (tools/) are in no layer.

set(KIV_LAYERS foundation service engine webapi facade window)

# Whole folders of a layer (not their subfolders), less the files that are
# named singly for another layer.
set(KIV_LAYER_foundation_DIRS pro/common pro/common/algorithm pro/common/thread)
set(KIV_LAYER_service_DIRS pro/http/sockets pro/login)
set(KIV_LAYER_engine_DIRS pro/transfer pro/transfer/task pro/transfer/upload pro/transfer/download)
# Everything in pro/ and pro/model/ not named below.
set(KIV_LAYER_webapi_DIRS pro pro/model)
set(KIV_LAYER_facade_DIRS facade)
set(KIV_LAYER_window_DIRS src)

# Single files (without extension: the .h and the .cpp of that name).
set(KIV_LAYER_foundation_FILES)
set(KIV_LAYER_service_FILES
  pro/HttpRequest pro/HttpResponse pro/SessionManager pro/UserLoginRequest
  pro/http/XPHttpClient pro/http/XPHttpClientEx pro/http/XPHttpClientExDownload
  pro/model/UserModel pro/model/SpaceModel)
set(KIV_LAYER_engine_FILES
  pro/UploadRequest pro/UploadResponse pro/TransferRequest
  pro/PickCodeScheme pro/PickCodeRequest pro/PickCodeResponse)
set(KIV_LAYER_webapi_FILES)
set(KIV_LAYER_facade_FILES)
set(KIV_LAYER_window_FILES)

# Types a file still names across layers until it is reworked, as
# <file>:<type>. The layer test fails on an entry that no longer holds, so
# each goes with its cause. (A test of the check sets its own.)
if(NOT DEFINED KIV_LAYER_NAMES_PENDING)
  set(KIV_LAYER_NAMES_PENDING)
endif()

# Which layers each layer may include (itself included).
set(KIV_LAYER_foundation_USES foundation)
set(KIV_LAYER_service_USES foundation service)
set(KIV_LAYER_engine_USES foundation service engine)
set(KIV_LAYER_webapi_USES foundation service webapi)
set(KIV_LAYER_facade_USES foundation service engine facade)
set(KIV_LAYER_window_USES foundation service engine facade window)

# kiv_layer_files(<layer> <out-var> <extensions...>): the files of a layer,
# repository-relative, with one of the given extensions.
# A build reglobs when a file is added; the layer test runs as a script.
if(CMAKE_SCRIPT_MODE_FILE)
  set(KIV_LAYER_GLOB_FLAGS)
else()
  set(KIV_LAYER_GLOB_FLAGS CONFIGURE_DEPENDS)
endif()

function(kiv_layer_files layer out)
  set(exts ${ARGN})
  set(result)
  # Files named singly anywhere, so that a folder rule skips them.
  set(named)
  foreach(other ${KIV_LAYERS})
    foreach(stem ${KIV_LAYER_${other}_FILES})
      foreach(ext ${exts})
        list(APPEND named ${stem}.${ext})
      endforeach()
    endforeach()
  endforeach()
  foreach(dir ${KIV_LAYER_${layer}_DIRS})
    foreach(ext ${exts})
      file(GLOB found RELATIVE ${KIV_SOURCE_ROOT} ${KIV_LAYER_GLOB_FLAGS} ${KIV_SOURCE_ROOT}/${dir}/*.${ext})
      foreach(f ${found})
        if(NOT f IN_LIST named)
          list(APPEND result ${f})
        endif()
      endforeach()
    endforeach()
  endforeach()
  foreach(stem ${KIV_LAYER_${layer}_FILES})
    foreach(ext ${exts})
      if(EXISTS ${KIV_SOURCE_ROOT}/${stem}.${ext})
        list(APPEND result ${stem}.${ext})
      endif()
    endforeach()
  endforeach()
  list(SORT result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()
