# Microsoft's WebView2 SDK, restored from NuGet with the dotnet CLI into the build tree at configure
# time. Nothing of it is committed: the version below is the one pin. Defines
#   WebView2::sdk     headers (WebView2.h as shipped) and the import of WebView2Loader.dll
#   WEBVIEW2_LOADER_DLL  the x64 loader DLL the executable needs beside it

set(CORLITH_WEBVIEW2_VERSION "1.0.4314.35" CACHE STRING "Microsoft.Web.WebView2 package version")

set(_wv2_root ${CMAKE_BINARY_DIR}/_deps/webview2)
set(_wv2_package ${_wv2_root}/packages/microsoft.web.webview2/${CORLITH_WEBVIEW2_VERSION})
set(_wv2_native ${_wv2_package}/build/native)

if(NOT EXISTS ${_wv2_native}/include/WebView2.h OR NOT EXISTS ${_wv2_native}/x64/WebView2Loader.dll)
  find_program(DOTNET_EXECUTABLE dotnet)
  if(NOT DOTNET_EXECUTABLE)
    message(FATAL_ERROR "The Windows build needs the dotnet CLI to restore the WebView2 SDK from NuGet")
  endif()
  # A download-only project for the SDK's own framework: nothing but the one package is fetched.
  file(WRITE ${_wv2_root}/restore/restore.csproj
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup><TargetFramework>net$(BundledNETCoreAppTargetFrameworkVersion)</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageDownload Include=\"Microsoft.Web.WebView2\" Version=\"[${CORLITH_WEBVIEW2_VERSION}]\" />
  </ItemGroup>
</Project>
")
  message(STATUS "Restoring Microsoft.Web.WebView2 ${CORLITH_WEBVIEW2_VERSION} from NuGet")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            ${DOTNET_EXECUTABLE} restore restore.csproj --packages ${_wv2_root}/packages
    WORKING_DIRECTORY ${_wv2_root}/restore
    RESULT_VARIABLE _wv2_result
    OUTPUT_VARIABLE _wv2_output
    ERROR_VARIABLE _wv2_output)
  if(NOT _wv2_result EQUAL 0 OR NOT EXISTS ${_wv2_native}/include/WebView2.h)
    message(FATAL_ERROR "Restoring Microsoft.Web.WebView2 ${CORLITH_WEBVIEW2_VERSION} failed:\n${_wv2_output}")
  endif()
endif()

# WebView2.h includes "EventToken.h"; MinGW ships that header in lower case, and its file system
# here is case-sensitive.
set(_wv2_shim ${_wv2_root}/shim)
file(WRITE ${_wv2_shim}/EventToken.h.in "#pragma once\n#include <eventtoken.h>\n")
configure_file(${_wv2_shim}/EventToken.h.in ${_wv2_shim}/EventToken.h COPYONLY)

set(WEBVIEW2_INCLUDE_DIR ${_wv2_native}/include CACHE INTERNAL "")
set(WEBVIEW2_LOADER_DLL ${_wv2_native}/x64/WebView2Loader.dll CACHE INTERNAL "")

add_library(corlith_webview2_sdk INTERFACE)
add_library(WebView2::sdk ALIAS corlith_webview2_sdk)
# System includes: the SDK's header is not ours to keep free of warnings.
target_include_directories(corlith_webview2_sdk SYSTEM INTERFACE ${WEBVIEW2_INCLUDE_DIR} ${_wv2_shim})
# The MSVC import library names the DLL's two exports; GNU ld reads it as it is.
target_link_libraries(corlith_webview2_sdk INTERFACE ${_wv2_native}/x64/WebView2Loader.dll.lib)

# Puts the loader DLL beside target's executable after each build: Windows refuses to start a
# program whose load-time import is missing.
function(corlith_place_webview2_loader target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${WEBVIEW2_LOADER_DLL} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
