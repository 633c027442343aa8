# Lays out the programs shipped beside the program and writes their manifest.
# -DSOURCE=<a built whisper-server, may be absent> -DDEST=<folder>
# -DMANIFEST=<file: one line per program laid out, with size and time>
# The manifest is written only when it changes, so what depends on it (the
# front end's licence list) is made again only when a program comes, goes or
# changes.
if(EXISTS "${SOURCE}")
  file(MAKE_DIRECTORY "${DEST}")
  file(COPY_FILE "${SOURCE}" "${DEST}/whisper-server" ONLY_IF_DIFFERENT)
endif()
set(lines "")
file(GLOB shipped LIST_DIRECTORIES false "${DEST}/*")
list(SORT shipped)
foreach(program IN LISTS shipped)
  file(SIZE "${program}" size)
  file(TIMESTAMP "${program}" stamp "%s" UTC)
  string(APPEND lines "${program} ${size} ${stamp}\n")
endforeach()
set(old "")
if(EXISTS "${MANIFEST}")
  file(READ "${MANIFEST}" old)
endif()
if(NOT EXISTS "${MANIFEST}" OR NOT old STREQUAL lines)
  file(WRITE "${MANIFEST}" "${lines}")
endif()
