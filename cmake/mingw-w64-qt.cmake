# Qt for Windows and the programs built on it: as mingw-w64.cmake, but CMake packages are also
# looked for outside the target's root, where Qt's build finds the host's Qt tools of the same
# version (Qt6HostInfo) and the program finds the Qt that scripts/win-qt.sh built.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
