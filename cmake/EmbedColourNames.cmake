# Embeds the published colour-names table into the library: the text file (32,768 rows of ten
# floats) becomes an include file of initialiser rows in the build tree, which
# toolkit/cn_data.cpp compiles. The table is data, not source: it is never copied into the project.

set(ZORVI_COLOUR_NAMES_FILE "${ZORVI_DATA_DIR}/colour-names-10d.txt" CACHE FILEPATH
    "The ten-dimensional colour-names table (32768 rows of ten floats) compiled into the library")

function(zorvi_embed_colour_names target)
  set(table "${ZORVI_COLOUR_NAMES_FILE}")
  if(NOT EXISTS "${table}")
    message(FATAL_ERROR
      "The colour-names table was not found at '${table}'. The library embeds it at build time: "
      "put colour-names-10d.txt there or set ZORVI_COLOUR_NAMES_FILE to its path.")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table}")

  set(generated_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  set(rows_file "${generated_dir}/toolkit/cn_data_rows.inc")
  # Regenerate only when the table or this script is newer than the rows, or the path changed.
  set(stamp_file "${rows_file}.source")
  set(previous_source "")
  if(EXISTS "${stamp_file}")
    file(READ "${stamp_file}" previous_source)
  endif()
  if(NOT previous_source STREQUAL table
     OR "${table}" IS_NEWER_THAN "${rows_file}"
     OR "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" IS_NEWER_THAN "${rows_file}")
    file(STRINGS "${table}" rows)
    list(LENGTH rows row_count)
    if(NOT row_count EQUAL 32768)
      message(FATAL_ERROR "The colour-names table '${table}' has ${row_count} rows; 32768 are expected.")
    endif()
    list(JOIN rows "),\nZORVI_CN_ROW(" body)
    string(STRIP "${body}" body)
    string(REGEX REPLACE "[ \t]+" ", " body "${body}")
    file(WRITE "${rows_file}" "ZORVI_CN_ROW(${body})\n")
    file(WRITE "${stamp_file}" "${table}")
  endif()
  target_include_directories(${target} PRIVATE "${generated_dir}")
endfunction()
