# What a Windows cross-build needs besides the compiler: the build-time tools built for the build
# machine, the header-only JSON library, and the two C libraries of the portable core.

enable_language(RC)
include(ExternalProject)

# The build-time tools, built with the build machine's compiler in a tree of their own and rebuilt
# whenever their sources change.
set(CORLITH_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
ExternalProject_Add(corlith_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CORLITH_HOST_TOOLS_DIR}
  CMAKE_ARGS -DCORLITH_HOST_TOOLS_ONLY=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
             -DCMAKE_TOOLCHAIN_FILE= -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target pack-assets icon-pixels
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${CORLITH_HOST_TOOLS_DIR}/tools/pack-assets/pack-assets
                   ${CORLITH_HOST_TOOLS_DIR}/tools/icon-pixels/icon-pixels)
foreach(tool pack-assets icon-pixels)
  add_executable(${tool} IMPORTED GLOBAL)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${CORLITH_HOST_TOOLS_DIR}/tools/${tool}/${tool})
  add_dependencies(${tool} corlith_host_tools)
endforeach()

# nlohmann/json is header-only: the build machine's copy serves, from a folder that holds nothing else,
# so no other header of the build machine reaches the cross-compiler.
find_path(CORLITH_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${CORLITH_NLOHMANN_JSON_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/host-headers)

# Brotli and uriparser have no MinGW build among the packages this project may install: small
# stand-ins of our own provide the part of their interface the portable core uses.
add_subdirectory(${PROJECT_SOURCE_DIR}/compat ${CMAKE_BINARY_DIR}/compat)
add_library(PkgConfig::BROTLI INTERFACE IMPORTED)
target_link_libraries(PkgConfig::BROTLI INTERFACE corlith::compat_shims)
add_library(PkgConfig::URIPARSER INTERFACE IMPORTED)
target_link_libraries(PkgConfig::URIPARSER INTERFACE corlith::compat_shims)

find_package(Threads REQUIRED)
