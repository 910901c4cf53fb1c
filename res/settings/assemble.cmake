# Joins the settings fragments (FRAGMENTS, already in name order) into OUTPUT, each fragment
# ending with a line break so that sections never run into each other.
set(contents "")
foreach(fragment IN LISTS FRAGMENTS)
  file(READ ${fragment} text)
  string(APPEND contents "${text}")
  if(NOT text MATCHES "\n$")
    string(APPEND contents "\n")
  endif()
endforeach()
file(WRITE ${OUTPUT}.tmp "${contents}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
