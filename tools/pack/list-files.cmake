# Writes the files under DATA_DIR with their sizes and modification times to LIST, and leaves LIST
# untouched when that text has not changed, so that what depends on LIST is rebuilt only when a
# file of the folder was added, removed or rewritten.
file(GLOB_RECURSE files LIST_DIRECTORIES false ${DATA_DIR}/*)
list(SORT files)
set(text "")
foreach(file ${files})
  file(SIZE ${file} size)
  file(TIMESTAMP ${file} time "%s")
  string(APPEND text "${file} ${size} ${time}\n")
endforeach()
if(EXISTS ${LIST})
  file(READ ${LIST} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${LIST} "${text}")
