# The rooms that the programs are built from, lowest first: each a folder
# with a CMakeLists.txt of its own that makes its libraries, and
# tools/layers.txt says which may include and link which. Both builds take
# the rooms from here: the desktop's (CMakeLists.txt) every one, the page's
# (web/CMakeLists.txt) all but the desktop's host and the programs that run
# on the desktop alone.
set(MURMEX_ROOMS
  hostfs   # every host file system call
  pc       # the emulated PCjr and its DOS
  codec    # the 1-bit codec, the recording's detector, sound files
  desktop  # the Linux desktop host: window, console, sound driver
  screen   # drawing primitives
  sound    # the sound driver calls and the finder's search
  files    # the .MUR and .BIN layouts
  editor   # murmex
  player   # murplay
  conv)    # murconv

# The checkout, where every room's includes start.
get_filename_component(MURMEX_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# A static library of the .cpp files of the current folder, without its
# program entry (main.cpp) and the files that a build leaves out
# (MURMEX_LEFT_OUT, paths in the checkout), built against the checkout for
# includes.
function(add_folder_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(main|leak_suppressions)\\.cpp$")
  foreach(file IN LISTS MURMEX_LEFT_OUT)
    list(REMOVE_ITEM sources ${MURMEX_SOURCE_DIR}/${file})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${MURMEX_SOURCE_DIR})
endfunction()
