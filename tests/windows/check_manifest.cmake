# Fails unless the program PROGRAM carries the application manifest with longPathAware set.
# Resources are stored as they are, so the manifest's text is in the file whole.
if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "no program at ${PROGRAM}")
endif()
file(STRINGS "${PROGRAM}" found REGEX "<ws2:longPathAware>true</ws2:longPathAware>")
file(STRINGS "${PROGRAM}" schemes REGEX "http://schemas.microsoft.com/SMI/2016/WindowsSettings")
if(NOT found OR NOT schemes)
  message(FATAL_ERROR "${PROGRAM} has no manifest that sets longPathAware")
endif()
message(STATUS "${PROGRAM}: longPathAware manifest present")
