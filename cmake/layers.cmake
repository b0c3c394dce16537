# The library's layers, each a static library built from one folder of src/:
#
#   image  <-  dir  <-  commands  <-  shell        (vaultix)
#   image  <-  dir  <-  check                      (vaultix-check)
#   image  <-  dir  <-  mount                      (vaultix-mount)
#   image  <-  dir  <-  copy                       (vaultix-copy)
#
# A layer sees its own headers and those of the layers it is built on, and
# nothing else: each folder is exposed through an include root of its own
# (build/layers/NAME/NAME, a link to src/NAME), and a layer's include path
# holds only the roots of the layers below it. An #include "dir/..." in
# src/image therefore fails to compile rather than waiting for a review.
#
# vaultix_layer(TARGET FOLDER [SUFFIX s] [BELOW layer...] [PUBLIC_BELOW layer...]
#               [EXCLUDE file...])
#   TARGET        the library's name (the SUFFIX is appended, as to every
#                 layer it names, so a second set of layers can be built
#                 with other flags, as the fuzz targets do)
#   FOLDER        the folder under src/; every .cc in it belongs to the layer
#   PUBLIC_BELOW  layers its headers include (their users see them too)
#   BELOW         layers only its sources include
#   EXCLUDE       sources of the folder that are not part of the library
#                 (a program's main)
#
# A source that serves one host only is listed below; the other host's
# build leaves it out, so shared code never asks which host it runs on.

set(VAULTIX_POSIX_SOURCES
    image/posix_env.cc            # the POSIX Env
    image/mapped_view.cc          # mmap
    image/standard_streams.cc
    shell/line_editor.cc          # libedit
    shell/completion.cc           # libedit
    shell/pipe_output.cc)         # fopencookie, poll
set(VAULTIX_WINDOWS_SOURCES
    image/win_env.cc              # the Windows Env
    image/mapped_view_windows.cc  # no view: metadata is read with read_at
    image/standard_streams_windows.cc
    shell/console_reader.cc
    shell/pipe_output_windows.cc)
if(WIN32)
  set(VAULTIX_OTHER_HOST_SOURCES ${VAULTIX_POSIX_SOURCES})
else()
  set(VAULTIX_OTHER_HOST_SOURCES ${VAULTIX_WINDOWS_SOURCES})
endif()

function(vaultix_layer_root folder)
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
endfunction()

function(vaultix_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 L "" "SUFFIX" "BELOW;PUBLIC_BELOW;EXCLUDE")
  vaultix_layer_root(${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cc)
  foreach(excluded IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${folder}/${excluded})
  endforeach()
  foreach(other IN LISTS VAULTIX_OTHER_HOST_SOURCES)
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${other})
  endforeach()
  set(name ${target}${L_SUFFIX})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_BINARY_DIR}/layers/${folder})
  foreach(below IN LISTS L_PUBLIC_BELOW)
    target_link_libraries(${name} PUBLIC ${below}${L_SUFFIX})
  endforeach()
  foreach(below IN LISTS L_BELOW)
    target_link_libraries(${name} PRIVATE ${below}${L_SUFFIX})
  endforeach()
endfunction()

# Every layer of the project, with SUFFIX appended to each name.
function(vaultix_layers)
  cmake_parse_arguments(PARSE_ARGV 0 L "" "SUFFIX" "")
  vaultix_layer(vaultix_image image SUFFIX "${L_SUFFIX}")
  target_include_directories(vaultix_image${L_SUFFIX} PUBLIC ${PROJECT_BINARY_DIR}/generated)
  vaultix_layer(vaultix_dir dir SUFFIX "${L_SUFFIX}" PUBLIC_BELOW vaultix_image)
  find_package(Threads REQUIRED)  # tree imports read small host files ahead of themselves
  target_link_libraries(vaultix_dir${L_SUFFIX} PRIVATE Threads::Threads)
  vaultix_layer(vaultix_commands commands SUFFIX "${L_SUFFIX}" PUBLIC_BELOW vaultix_image BELOW vaultix_dir)
  vaultix_layer(vaultix_shell shell SUFFIX "${L_SUFFIX}" PUBLIC_BELOW vaultix_image vaultix_commands
                BELOW vaultix_dir EXCLUDE main.cc)
  vaultix_layer(vaultix_check check SUFFIX "${L_SUFFIX}" PUBLIC_BELOW vaultix_image BELOW vaultix_dir
                EXCLUDE main.cc)
endfunction()
