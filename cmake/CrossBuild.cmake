# A cross-build's programs run on this machine through an emulator: for Windows, Wine, in a prefix of
# the build folder's own. And what find_package finds on the build machine, made for the target
# instead: GoogleTest built from Debian's googletest source package with the cross compiler, and the
# header-only nlohmann-json, whose headers alone are taken from the build machine.

if(WIN32)
  find_program(VIMBROLA_WINE wine REQUIRED)
  find_program(VIMBROLA_WINESERVER wineserver REQUIRED)
  set(VIMBROLA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # Test discovery and ctest run every test program through it.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  # Wine's drive Z: is this machine's root: the tests' paths into the source tree start there.
  set(VIMBROLA_HOST_ROOT "Z:")
endif()

if(VIMBROLA_TESTS AND NOT TARGET GTest::gtest)
  set(VIMBROLA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest)")
  if(NOT EXISTS ${VIMBROLA_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's sources are missing (apt-get install googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VIMBROLA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Not our code: its warnings are not ours to fail on.
  set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
endif()

if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(VIMBROLA_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VIMBROLA_NLOHMANN_JSON_INCLUDE)
    message(FATAL_ERROR "nlohmann/json.hpp is missing (apt-get install nlohmann-json3-dev)")
  endif()
  # Only the nlohmann folder is exposed: the build machine's other headers must not reach the target's compiles.
  set(nlohmann_include ${CMAKE_BINARY_DIR}/nlohmann-json-include)
  file(MAKE_DIRECTORY ${nlohmann_include})
  file(CREATE_LINK ${VIMBROLA_NLOHMANN_JSON_INCLUDE}/nlohmann ${nlohmann_include}/nlohmann SYMBOLIC)
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${nlohmann_include})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
endif()
