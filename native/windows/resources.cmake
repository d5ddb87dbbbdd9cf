# Generates the executable's resource script: the icon group from the six PNG images in their fixed
# order, the version block, the manifest and the Event Log's message table.
set(CORLITH_ICON_SIZES 32 16 24 48 64 256)
set(CORLITH_ICON_IMAGES "")
set(CORLITH_ICON_GROUP "")
set(icon_id 0)
foreach(size IN LISTS CORLITH_ICON_SIZES)
  math(EXPR icon_id "${icon_id} + 1")
  set(image ${PROJECT_SOURCE_DIR}/native/icons/${size}x${size}.png)
  file(SIZE ${image} image_bytes)
  # A group entry stores 256 as 0: width and height are one byte each.
  math(EXPR dimension "${size} % 256")
  math(EXPR width_height "${dimension} + ${dimension} * 256" OUTPUT_FORMAT HEXADECIMAL)
  string(APPEND CORLITH_ICON_IMAGES "${icon_id} 3 \"${image}\"\n")
  if(NOT icon_id EQUAL 1)
    string(APPEND CORLITH_ICON_GROUP ",\n")
  endif()
  string(APPEND CORLITH_ICON_GROUP "  ${width_height}, 0x0000, 0x0001, 0x0020, ${image_bytes}L, ${icon_id}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${image})
endforeach()
list(LENGTH CORLITH_ICON_SIZES CORLITH_ICON_COUNT)
set(CORLITH_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/corlith-tessaly.manifest)
# The message table of the events written to the Event Log, compiled by MinGW's message compiler into
# one binary per language.
find_program(CORLITH_WINDMC NAMES ${CORLITH_MINGW_TRIPLET}-windmc windmc REQUIRED)
set(CORLITH_MESSAGES_DIR ${CMAKE_CURRENT_BINARY_DIR}/messages)
file(MAKE_DIRECTORY ${CORLITH_MESSAGES_DIR})
execute_process(
  COMMAND ${CORLITH_WINDMC} -U -h ${CORLITH_MESSAGES_DIR} -r ${CORLITH_MESSAGES_DIR}
          ${CMAKE_CURRENT_LIST_DIR}/messages.mc
  RESULT_VARIABLE windmc_result
  ERROR_VARIABLE windmc_errors)
if(NOT windmc_result EQUAL 0)
  message(FATAL_ERROR "windmc failed on messages.mc: ${windmc_errors}")
endif()
set(CORLITH_MESSAGE_TABLE ${CORLITH_MESSAGES_DIR}/MSG00409.bin)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/messages.mc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/corlith-tessaly.rc.in ${CMAKE_CURRENT_BINARY_DIR}/corlith-tessaly.rc @ONLY)
set(CORLITH_WINDOWS_RESOURCES ${CMAKE_CURRENT_BINARY_DIR}/corlith-tessaly.rc CACHE INTERNAL "")
set_source_files_properties(${CORLITH_WINDOWS_RESOURCES} PROPERTIES OBJECT_DEPENDS
                            "${CORLITH_MANIFEST};${CORLITH_MESSAGE_TABLE}")
